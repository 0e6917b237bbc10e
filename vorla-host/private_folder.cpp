// Where edit's private copy goes, as private_folder.h tells.
#include "private_folder.h"

#include "files.h"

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
