// Where edit's private copy goes, as private_folder.h tells.
#include "private_folder.h"

#include "system/files.h"

std::vector<std::string> private_bases(const std::string& beside) {
  std::vector<std::string> bases;
  for (const memory_folder& offered : memory_folders()) {
    const folder_facts f = facts_of_folder(offered.path);
    if (f.folder && f.writable && f.in_memory && (!offered.must_be_own || (f.own && f.closed))) {
      bases.push_back(offered.path);
    }
  }
  bases.push_back(folder_of(beside));
  return bases;
}

failure make_private(const std::string& beside, const std::string& tag, private_copy* copy) {
  const std::vector<std::string> bases = private_bases(beside);
  copy->on_disk = bases.size() == 1;
  return make_private_in(bases[0], tag, copy);
}

std::vector<left_folder> left_private(const std::string& beside, const std::string& tag) {
  std::vector<left_folder> found;
  for (const std::string& base : private_bases(beside)) {
    for (const left_folder& left : left_private_in(base, tag)) found.push_back(left);
  }
  return found;
}

bool own_file(const private_entry& entry, const private_copy& copy) {
  if (entry.kind != entry_file || entry.elsewhere) return false;
  return (entry.device == copy.device && entry.number == copy.number) || entry.links == 1;
}

failure open_private(const private_copy& copy, FILE** file) {
  private_entry facts;
  failure f = open_edited(copy.file, file, &facts);
  if (failed(f)) return f;
  if (*file != nullptr && own_file(facts, copy)) return f;
  if (*file != nullptr) fclose(*file);
  *file = nullptr;
  return fail(failure_file,
              "the edited copy " + copy.file + " was replaced by a link or by no file of its own: it is not read");
}

namespace {

// empty_place removes what the open folder holds, as deep as it goes, and
// adds to left what stays.
void empty_place(const private_place& place, const private_copy& copy, std::vector<std::string>* left) {
  for (const private_entry& e : entries_of(place)) {
    const size_t named = left->size();
    if (e.elsewhere) {
      left->push_back(e.shown);
      continue;
    }
    const bool own = own_file(e, copy);
    // What the editor closed to its own user is opened to it again; a link
    // keeps what it has, and so does a second name of another file.
    if (e.closed && e.ours && (own || e.kind == entry_folder)) open_to_owner(place, e);
    if (e.kind == entry_folder) {
      private_place inner;
      if (open_place(e.shown, &place, &e, &inner)) {
        empty_place(inner, copy, left);
        close_place(&inner);
      }
    }
    if (own) wipe_entry(place, e);
    if (!remove_entry(place, e) && left->size() == named) left->push_back(e.shown);
  }
}

}  // namespace

std::vector<std::string> remove_private(const private_copy& copy) {
  std::vector<std::string> left;
  if (copy.folder.empty()) return left;
  private_place top;
  if (open_place(copy.folder, nullptr, nullptr, &top)) {
    empty_place(top, copy, &left);
    close_place(&top);
  }
  if (!remove_folder(copy.folder) && left.empty()) left.push_back(copy.folder);
  return left;
}
