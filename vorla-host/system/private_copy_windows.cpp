// vorla-host on Windows: edit's private copy, behind system/private_copy.h.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "loader.h"
#include "system/access_windows.h"
#include "system/files.h"
#include "system/private_copy.h"
#include "system/windows_support.h"

namespace {

// named_from are the paths of the entries in folder whose names start with
// start.
std::vector<std::string> named_from(const std::string& folder, const std::string& start) {
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry;
  HANDLE h = FindFirstFileW(wide(folder + "\\" + start + "*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return found;
  do {
    std::string name;
    if (utf8_from_wide(entry.cFileName, &name)) found.push_back(folder + "\\" + name);
  } while (FindNextFileW(h, &entry));
  FindClose(h);
  return found;
}

}  // namespace

// No memory file system to be had: the copy goes beside the file.
std::vector<memory_folder> memory_folders() { return {}; }

folder_facts facts_of_folder(const std::string& path) {
  const DWORD a = GetFileAttributesW(wide(path).c_str());
  const bool folder = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
  // Whose it is and its access list are not asked: the folder made in it
  // has an access list of its own.
  return folder_facts{folder, true, true, folder, false};
}

failure make_private_in(const std::string& base, const std::string& tag, private_copy* copy) {
  // A folder whose access list names this user alone, not the one it would
  // inherit (which may let others read).
  owner_only access;
  if (!make_owner_only(&access)) {
    return fail(failure_file, "cannot make an access list for this user alone", windows_error(GetLastError()));
  }
  DWORD code = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    copy->folder = base + "\\.vorla-edit-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(attempt);
    if (CreateDirectoryW(wide(copy->folder).c_str(), &access.attributes)) {
      // Kept out of the search index, whose store would hold a copy of the
      // texts; what is made in it inherits that.
      SetFileAttributesW(wide(copy->folder).c_str(), FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      return succeeded();
    }
    if ((code = GetLastError()) != ERROR_ALREADY_EXISTS) break;
  }
  copy->folder.clear();
  return fail(failure_file, "cannot make a private folder for the copy in " + base, windows_error(code));
}

std::vector<left_folder> left_private_in(const std::string& base, const std::string& tag) {
  // A folder that is no reparse point; whose it is and its access list are
  // not asked here.
  std::vector<left_folder> found;
  for (const std::string& path : named_from(base, ".vorla-edit-" + tag + "-")) {
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    const bool folder = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
    found.push_back({path, folder, true, true});
  }
  return found;
}

namespace {

uint64_t index_of(const BY_HANDLE_FILE_INFORMATION& about) {
  return uint64_t(about.nFileIndexHigh) << 32 | about.nFileIndexLow;
}

// resolved_folder is the name of the folder at path as the system resolves
// it, links on the way followed; empty where it cannot say.
std::wstring resolved_folder(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return L"";
  std::wstring name = final_name(h);
  CloseHandle(h);
  return name;
}

// resolves_in says whether what is open at h is in folder (a resolved
// name), as the system resolves its name: false for what a link leads to.
// Where the folder's own name cannot be resolved, the system resolves none
// here, and the attributes alone tell a link.
bool resolves_in(HANDLE h, const std::wstring& folder) {
  if (folder.empty()) return true;
  const std::wstring name = final_name(h);
  const size_t slash = name.find_last_of(L'\\');
  return slash != std::wstring::npos && same_name(name.substr(0, slash), folder);
}

// open_entry opens the entry at path itself, a link or reparse point too,
// never what it leads to.
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// same_file says whether h is open on the entry looked at.
bool same_file(HANDLE h, const private_entry& entry) {
  BY_HANDLE_FILE_INFORMATION now;
  return GetFileInformationByHandle(h, &now) && now.dwVolumeSerialNumber == entry.device &&
         index_of(now) == entry.number;
}

// A name as the system gives it is its UTF-16 units, held as bytes: a name
// with no UTF-8 form (a lone surrogate) is reached all the same.
std::string units_of(const std::wstring& name) {
  return std::string(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t));
}

std::wstring wide_of(const std::string& units) {
  std::wstring name(units.size() / sizeof(wchar_t), L'\0');
  if (!name.empty()) memcpy(&name[0], units.data(), name.size() * sizeof(wchar_t));
  return name;
}

// entry_path is the wide path of entry in the folder at place.
std::wstring entry_path(const private_place& place, const private_entry& entry) {
  return wide_of(place.name) + L"\\" + wide_of(entry.name);
}

// facts_of is what the entry open at h, about it, is in the folder whose
// resolved name is folder.
void facts_of(HANDLE h, const BY_HANDLE_FILE_INFORMATION& about, const std::wstring& folder, private_entry* e) {
  const bool link = (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  e->kind = link ? entry_link : (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? entry_folder : entry_file;
  e->elsewhere = !link && !resolves_in(h, folder);
  // The access list of the private folder is this user's alone.
  e->ours = true;
  e->closed = (about.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  e->device = about.dwVolumeSerialNumber;
  e->number = index_of(about);
  e->links = about.nNumberOfLinks;
}

}  // namespace

failure write_private(private_copy* copy, const std::string& bytes) {
  owner_only access;
  HANDLE h = make_owner_only(&access)
                 ? CreateFileW(wide(copy->file).c_str(), GENERIC_WRITE, 0, &access.attributes, CREATE_NEW,
                               // Out of the index, and kept in memory where it can be.
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY, nullptr)
                 : INVALID_HANDLE_VALUE;
  DWORD code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  for (size_t done = 0; code == 0 && done < bytes.size();) {
    const DWORD piece = bytes.size() - done > (1u << 20) ? (1u << 20) : DWORD(bytes.size() - done);
    DWORD put = 0;
    if (!WriteFile(h, bytes.data() + done, piece, &put, nullptr) || put == 0) {
      code = GetLastError();
      if (code == 0) code = ERROR_WRITE_FAULT;
    }
    done += put;
  }
  BY_HANDLE_FILE_INFORMATION about;
  if (h != INVALID_HANDLE_VALUE && code == 0 && GetFileInformationByHandle(h, &about)) {
    copy->device = about.dwVolumeSerialNumber;
    copy->number = index_of(about);
  }
  if (h != INVALID_HANDLE_VALUE && !FlushFileBuffers(h) && code == 0) code = GetLastError();
  if (h != INVALID_HANDLE_VALUE && !CloseHandle(h) && code == 0) code = GetLastError();
  if (code != 0) return fail(failure_file, "cannot write the copy " + copy->file, windows_error(code));
  return succeeded();
}

bool open_place(const std::string& path, const private_place* within, const private_entry* entry,
                private_place* place) {
  // A folder is listed with no handle of ours open on it that may delete
  // it: the listing shares no deletion.
  place->path = path;
  place->name = within != nullptr ? units_of(entry_path(*within, *entry)) : units_of(wide(path));
  return true;
}

void close_place(private_place*) {}

std::vector<private_entry> entries_of(const private_place& place) {
  const std::wstring path = wide_of(place.name);
  const std::wstring folder = resolved_folder(path);
  // The names first: entries removed while listing may be seen twice.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found) != 0) {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  std::vector<private_entry> entries;
  for (const std::wstring& name : names) {
    private_entry e;
    e.name = units_of(name);
    if (!utf8_from_wide((path + L"\\" + name).c_str(), &e.shown)) {
      e.shown = place.path + "\\(a name with no UTF-8 form)";
    }
    HANDLE h = open_entry(path + L"\\" + name, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION about;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &about)) facts_of(h, about, folder, &e);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    entries.push_back(e);
  }
  return entries;
}

void open_to_owner(const private_place& place, const private_entry& entry) {
  HANDLE h = open_entry(entry_path(place, entry), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return;
  if (same_file(h, entry)) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  CloseHandle(h);
}

void wipe_entry(const private_place& place, const private_entry& entry) {
  HANDLE h = CreateFileW(entry_path(place, entry).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION now;
  if (same_file(h, entry) && GetFileInformationByHandle(h, &now)) {
    static const char zeros[65536] = {};
    for (uint64_t size = uint64_t(now.nFileSizeHigh) << 32 | now.nFileSizeLow; size > 0;) {
      DWORD put = 0;
      const DWORD piece = size < sizeof zeros ? DWORD(size) : DWORD(sizeof zeros);
      if (!WriteFile(h, zeros, piece, &put, nullptr) || put == 0) break;
      size -= put;
    }
    FlushFileBuffers(h);
  }
  CloseHandle(h);
}

bool remove_entry(const private_place& place, const private_entry& entry) {
  // An entry the system told nothing of (on Windows every entry is a file,
  // a folder or a reparse point) has no identity to check.
  if (entry.kind == entry_other) return false;
  HANDLE h = open_entry(entry_path(place, entry), DELETE | FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO remove{TRUE};
  const bool gone = same_file(h, entry) && SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
  CloseHandle(h);
  return gone;
}

bool remove_folder(const std::string& path) { return RemoveDirectoryW(wide(path).c_str()) != 0; }

failure open_edited(const std::string& path, FILE** file, private_entry* facts) {
  *file = nullptr;
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(failure_file, "cannot read the edited copy " + path, windows_error(GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(h, &about)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return fail(failure_file, "cannot read the edited copy " + path, windows_error(code));
  }
  facts->shown = path;
  facts_of(h, about, resolved_folder(wide(folder_of(path))), facts);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  *file = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
  if (*file == nullptr) {
    const int error = errno;
    if (fd >= 0) _close(fd); else CloseHandle(h);
    return fail(failure_file, "cannot read the edited copy " + path, errno_cause(error));
  }
  return succeeded();
}

std::string name_as_compared(const std::string& path) {
  std::wstring w = wide(path);
  if (w.empty()) return path;
  // As NTFS compares names: each character upper-cased, the length kept.
  CharUpperBuffW(&w[0], DWORD(w.size()));
  std::string folded;
  return utf8_from_wide(w.c_str(), &folded) ? folded : path;
}
