// vorla-host on Windows: edit's private copy, behind system/editor.h.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "files.h"
#include "loader.h"
#include "system/editor.h"
#include "system/access_windows.h"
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
    if (CreateDirectoryW(wide(copy->folder).c_str(), &access.attributes)) return succeeded();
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

// own_file is whether the file open at h, about it, is one the private
// folder (resolved: its resolved name) may read as the editor's text and
// overwrite: a file of the folder itself, no link or reparse point (Wine
// shows a Unix link as a file; its resolved name is elsewhere), and the copy
// write_private made or a file of one name the editor saved in its place,
// never a second name of some other file.
bool own_file(HANDLE h, const BY_HANDLE_FILE_INFORMATION& about, const private_copy& copy,
              const std::wstring& folder) {
  if (about.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (!resolves_in(h, folder)) return false;
  return (about.dwVolumeSerialNumber == copy.device && index_of(about) == copy.number) || about.nNumberOfLinks == 1;
}

// wipe_private overwrites the file at path with zeros and flushes it,
// through a handle of its own that must be the file open at h.
void wipe_private(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& about) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION now;
  if (GetFileInformationByHandle(h, &now) && now.dwVolumeSerialNumber == about.dwVolumeSerialNumber &&
      index_of(now) == index_of(about)) {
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

// open_entry opens the entry at path itself, a link or reparse point too,
// never what it leads to.
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// empty_private removes all that the folder at path holds, as deep as it
// goes, adding to left what stays: attributes cleared first (a read-only
// file refuses its wipe and removal), each file of the folder's own wiped,
// a link or reparse point removed as a name, never followed.
void empty_private(const std::wstring& path, const private_copy& copy, std::vector<std::string>* left) {
  const std::wstring folder = resolved_folder(path);
  // The names first: entries removed while listing may be seen twice.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found) != 0) {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  for (const std::wstring& name : names) {
    const std::wstring inner = path + L"\\" + name;
    const size_t named = left->size();
    BY_HANDLE_FILE_INFORMATION about;
    bool gone = false;
    HANDLE h = open_entry(inner, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    // What resolves outside the folder but is no reparse point is a link
    // the system does not show as one (Wine: a Unix link): a removal
    // through it would remove the file it leads to, so it is left, named.
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &about) &&
        ((about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || resolves_in(h, folder))) {
      const bool link = (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      const bool subfolder = !link && (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      const bool own = !link && !subfolder && own_file(h, about, copy, folder);
      // A link keeps its attributes, and a second name of another file.
      if ((own || subfolder) &&
          (about.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
      }
      CloseHandle(h);
      // A folder is listed with no handle of ours open on it that may
      // delete it: the listing shares no deletion.
      if (subfolder) empty_private(inner, copy, left);
      if (own) wipe_private(inner, about);
      h = open_entry(inner, DELETE | FILE_READ_ATTRIBUTES);
      BY_HANDLE_FILE_INFORMATION now;
      FILE_DISPOSITION_INFO remove{TRUE};
      gone = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &now) &&
             now.dwVolumeSerialNumber == about.dwVolumeSerialNumber && index_of(now) == index_of(about) &&
             SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    std::string shown;
    if (!gone && left->size() == named && utf8_from_wide(inner.c_str(), &shown)) left->push_back(shown);
  }
}

}  // namespace

failure write_private(private_copy* copy, const std::string& bytes) {
  owner_only access;
  HANDLE h = make_owner_only(&access)
                 ? CreateFileW(wide(copy->file).c_str(), GENERIC_WRITE, 0, &access.attributes, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr)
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

failure open_private(const private_copy& copy, FILE** file) {
  HANDLE h = CreateFileW(wide(copy.file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(failure_file, "cannot read the edited copy " + copy.file, windows_error(GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(h, &about) || !own_file(h, about, copy, resolved_folder(wide(copy.folder)))) {
    CloseHandle(h);
    return fail(failure_file,
                "the edited copy " + copy.file + " was replaced by a link or by no file of its own: it is not read");
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  *file = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
  if (*file == nullptr) {
    const int error = errno;
    if (fd >= 0) _close(fd); else CloseHandle(h);
    return fail(failure_file, "cannot read the edited copy " + copy.file, errno_cause(error));
  }
  return succeeded();
}

std::vector<std::string> remove_private(const private_copy& copy) {
  std::vector<std::string> left;
  if (copy.folder.empty()) return left;
  empty_private(wide(copy.folder), copy, &left);
  if (!RemoveDirectoryW(wide(copy.folder).c_str()) && left.empty()) left.push_back(copy.folder);
  return left;
}

