// vorla-host on Windows: files, their rewrite and the stop events, behind
// system/files.h and system/stop.h.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <signal.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "loader.h"
#include "system/access_windows.h"
#include "system/files.h"
#include "system/stop.h"
#include "system/windows_support.h"

const char* path_separators() { return "\\/"; }

// Files.

namespace {

// windows_error_text is the system's words for code, as a cause in the
// middle of a message: no full stop.
std::string windows_error_text(DWORD code) {
  std::string reason = system_reason(code);
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

int64_t ticks(const FILETIME& t) { return int64_t(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime); }

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      note_stop(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns; the work stops meanwhile.
      note_stop(1);  // SIGHUP
      Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

// Every vorla-host locks this one byte, far past the end of any file it
// takes, and no other: Windows keeps a locked range from being read by
// anyone else, so a lock on the content would keep the application from
// its own configuration while a run or an edit holds it. Runs exclude each
// other alone; a lock another program holds on the whole file still stops
// them.
constexpr DWORD lock_offset_high = 0x40000000;  // byte 2^62

bool lock_marker(HANDLE h, bool exclusive) {
  OVERLAPPED at{};
  at.OffsetHigh = lock_offset_high;
  return LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0, 1, 0, &at) != 0;
}

void unlock_marker(HANDLE h) {
  OVERLAPPED at{};
  at.OffsetHigh = lock_offset_high;
  UnlockFileEx(h, 0, 1, 0, &at);
}

// The attributes a replacement takes; read-only is refused before.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// rename_over gives the file open at from the name of its folder's file
// called name, through its handle, where the system can replace a file that
// is still open (Windows 10 on NTFS: POSIX semantics), so that the old file
// keeps its lock through the rename. Elsewhere it fails and changes nothing.
bool rename_over(HANDLE from, const std::wstring& name) {
  // FILE_RENAME_INFO with its flags, which older headers lack.
  struct rename_info {
    DWORD flags;
    HANDLE root;
    DWORD length;
    WCHAR name[1];
  };
  std::vector<unsigned char> block(sizeof(rename_info) + name.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<rename_info*>(block.data());
  constexpr DWORD replace_if_exists = 0x1, posix_semantics = 0x2;
  info->flags = replace_if_exists | posix_semantics;
  info->root = nullptr;
  info->length = DWORD(name.size() * sizeof(WCHAR));
  memcpy(info->name, name.data(), info->length);
  constexpr auto rename_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  return SetFileInformationByHandle(from, rename_ex, info, DWORD(block.size())) != 0;
}

// full_name is path made full as Windows resolves it: a drive's current
// folder for "Z:name", trailing dots and spaces dropped.
std::wstring full_name(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
  if (got == 0 || got >= length) return path;
  full.resize(got);
  return full;
}

// file_target is the file to rewrite for path, open at h: the file itself,
// where a symbolic link or junction leads (so the link stays a link and its
// file takes the new content), named in full so that every name made from
// it lands in the file's own folder. False where h is a link whose file the
// system cannot name.
bool file_target(HANDLE h, const std::string& path, std::string* target) {
  const std::wstring full = full_name(wide(path));
  std::wstring file = final_name(h);
  if (file.empty()) {
    // Where no final name is to be had, only a name that is no link is used.
    const DWORD a = GetFileAttributesW(full.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    file = full;
  } else if (same_name(file, full)) {
    file = full;  // as the user spelled it
  }
  return utf8_from_wide(file.c_str(), target);
}

}  // namespace

std::string cause_text(system_cause cause) {
  return cause.windows ? windows_error_text(DWORD(cause.number)) : strerror(cause.number);
}

bool file_readable(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

failure identify(const std::string& path, file_identity* id) {
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(failure_file, "cannot open", windows_error(GetLastError()));
  BY_HANDLE_FILE_INFORMATION about;
  failure f;
  if (!GetFileInformationByHandle(h, &about)) {
    f = fail(failure_file, "cannot read what it is", windows_error(GetLastError()));
  }
  CloseHandle(h);
  *id = {about.dwVolumeSerialNumber, uint64_t(about.nFileIndexHigh) << 32 | about.nFileIndexLow};
  return f;
}

namespace {

file_kind kind_of(DWORD type, DWORD attributes) {
  if (type == FILE_TYPE_CHAR) return kind_character_device;
  if (type == FILE_TYPE_PIPE) return kind_pipe;
  if (type != FILE_TYPE_DISK) return kind_other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kind_folder : kind_regular;
}

}  // namespace

// All a Windows file tells is cheap to ask: the use changes nothing here.
failure open_file(const std::string& path, source_use, source_file* file, file_facts* facts) {
  *file = source_file{};
  file->fd = -1;
  file->path = path;
  file->target = path;
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
               ? no_such_file()
               : fail(failure_file, "cannot open", windows_error(code));
  }
  // A device (NUL, CON) or a pipe has no file information to read: it is
  // told by its type first, as Linux tells it.
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION about{};
  if (type == FILE_TYPE_DISK && !GetFileInformationByHandle(h, &about)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return fail(failure_file, "cannot read what it is", windows_error(code));
  }
  facts->kind = kind_of(type, about.dwFileAttributes);
  if (facts->kind == kind_regular) {
    facts->names = about.nNumberOfLinks;
    facts->read_only = (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts->unnamed_link = !file_target(h, path, &file->target);
    if (facts->unnamed_link) file->target = path;
  }
  file->fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (file->fd < 0) {
    const int error = errno;
    CloseHandle(h);
    return fail(failure_file, "cannot open", errno_cause(error));
  }
  file->handle = h;
  const int64_t written = ticks(about.ftLastWriteTime);
  file->state = {{about.dwVolumeSerialNumber, uint64_t(about.nFileIndexHigh) << 32 | about.nFileIndexLow},
                 uint64_t(about.nFileSizeHigh) << 32 | about.nFileSizeLow, written, written};
  file->metadata = {0, 0, 0, about.dwFileAttributes};
  return succeeded();
}

failure lock_file(source_file* file, bool exclusive) {
  if (!lock_marker(static_cast<HANDLE>(file->handle), exclusive)) {
    const DWORD code = GetLastError();
    failure f = fail(failure_file, "cannot lock", windows_error(code));
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) f.reason = reason_locked;
    return f;
  }
  file->locked = true;
  return succeeded();
}

failure read_source(void* source, char* to, size_t n, size_t* got) {
  *got = 0;
  if (stop_signal() != 0) return fail(failure_input, "cannot read", errno_cause(EINTR));
  const long k = _read(static_cast<source_file*>(source)->fd, to, static_cast<unsigned>(n));
  if (k < 0) return fail(failure_input, "cannot read", errno_cause(errno));
  *got = size_t(k);
  return succeeded();
}

failure read_source_at(source_file* file, uint64_t offset, char* to, size_t n) {
  HANDLE h = static_cast<HANDLE>(file->handle);
  // A read at an offset moves the handle's position, from which the reading
  // in order goes on: it is put back after.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(h, zero, &position, FILE_CURRENT)) {
    return fail(failure_file, "cannot read", windows_error(GetLastError()));
  }
  struct restore_position {
    HANDLE h;
    LARGE_INTEGER at;
    ~restore_position() { SetFilePointerEx(h, at, nullptr, FILE_BEGIN); }
  } restore{h, position};
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    DWORD piece = n > (1u << 20) ? (1u << 20) : DWORD(n);
    if (!ReadFile(h, to, piece, &got, &at) || got == 0) {
      return fail(failure_file, "cannot read", windows_error(GetLastError()));
    }
    to += got;
    offset += got;
    n -= got;
  }
  return succeeded();
}

void close_source(source_file* file) {
  if (file->locked) {
    unlock_marker(static_cast<HANDLE>(file->handle));
    file->locked = false;
  }
  if (file->fd >= 0) _close(file->fd);  // closes the handle too
  file->fd = -1;
  file->handle = nullptr;
}

failure begin_replacement(const source_file& source, replacement* r) {
  r->handle = nullptr;
  const std::string folder = folder_of(source.target);
  const std::string prefix = folder + "\\" + temporary_prefix(source.target);
  // A name no other run has: this process's number and a count. The new
  // content is locked from its making: once it has the file's name, no
  // other run takes it before this one is done.
  static unsigned serial = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    r->temporary = prefix + std::to_string(_getpid()) + "-" + std::to_string(++serial);
    h = CreateFileW(wide(r->temporary).c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    code = GetLastError();
    if (h != INVALID_HANDLE_VALUE || (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    r->temporary.clear();
    return fail(failure_file, "cannot create a temporary file in " + folder, windows_error(code));
  }
  r->fd = lock_marker(h, true) ? _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY) : -1;
  if (r->fd < 0) {
    failure f = fail(failure_file, "cannot lock the temporary file " + r->temporary);
    CloseHandle(h);
    DeleteFileW(wide(r->temporary).c_str());
    r->temporary.clear();
    return f;
  }
  r->handle = h;
  return succeeded();
}

// take_metadata gives the temporary file what the source is: its
// attributes, owner, group and DACL.
failure take_metadata(const source_file& source, const replacement& r) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (source.metadata.attributes & kept_attributes) | FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(static_cast<HANDLE>(r.handle), FileBasicInfo, &basic, sizeof basic)) {
    return fail(failure_file, "cannot give " + r.temporary + " the file's attributes", windows_error(GetLastError()));
  }
  return keep_security(static_cast<HANDLE>(source.handle), static_cast<HANDLE>(r.handle));
}

failure flush_replacement(replacement* r) {
  if (_commit(r->fd) != 0) return fail(failure_file, "cannot write " + r->temporary, errno_cause(errno));
  return succeeded();
}

std::vector<failure> flush_replacements(const std::vector<replacement*>& all) {
  std::vector<failure> results;
  for (replacement* r : all) results.push_back(flush_replacement(r));
  return results;
}

bool source_unchanged(const source_file& source) {
  // The same file under the name, of the same size and time of writing.
  BY_HANDLE_FILE_INFORMATION now;
  file_identity id;
  const source_state& was = source.state;
  return GetFileInformationByHandle(static_cast<HANDLE>(source.handle), &now) &&
         !failed(identify(source.target, &id)) && id == was.id &&
         (uint64_t(now.nFileSizeHigh) << 32 | now.nFileSizeLow) == was.size &&
         ticks(now.ftLastWriteTime) == was.modified_ns;
}

failure put_in_place(replacement* r, source_file* source) {
  const std::wstring target = wide(source->target);
  const size_t slash = target.find_last_of(L"\\/");
  const bool renamed = rename_over(static_cast<HANDLE>(r->handle),
                                   slash == std::wstring::npos ? target : target.substr(slash + 1));
  // Once the new content has the name, the handle that renamed it goes at
  // once: it holds the right to delete, and while it is open every program
  // that opens the file without sharing that (fopen, .NET's File.ReadAllText)
  // is refused with a sharing violation.
  if (renamed) close_replacement(r);
  // Elsewhere the old file's handle must close for the rename, and with it
  // its lock, for that instant; the new content keeps its own. A program
  // that opens the old file meanwhile makes the rename fail.
  close_source(source);
  if (!renamed && !MoveFileExW(wide(r->temporary).c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    // What else refuses the rename (the folder, a read-only file) was tried
    // before: a program that has the file open is what is left, in edit's words.
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    return fail(failure_file, held ? "cannot replace the file, which another program holds open (close it there first)"
                                   : "cannot replace the file",
                windows_error(code));
  }
  close_replacement(r);  // the handle, and with it the lock
  return succeeded();
}

// MoveFileExW wrote the rename through already.
void sync_renamed_folders() {}

bool held_elsewhere(const source_file& source) {
  // The rename asks for the right to delete the file, which a program that
  // opened it without sharing that refuses.
  HANDLE h = CreateFileW(wide(source.target).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

failure rename_aside(replacement* r, const std::string& name) {
  if (!MoveFileExW(wide(r->temporary).c_str(), wide(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    failure f = fail(failure_file, "cannot name the new content " + name, windows_error(code));
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) f.reason = reason_name_taken;
    return f;
  }
  r->temporary = name;
  return succeeded();
}

void close_replacement(replacement* r) {
  if (r->fd >= 0) _close(r->fd);  // the handle too, and its lock
  r->fd = -1;
  r->handle = nullptr;
  r->temporary.clear();
}

void abandon_replacement(replacement* r) {
  if (r->fd >= 0) _close(r->fd);
  r->fd = -1;
  r->handle = nullptr;
  if (!r->temporary.empty()) DeleteFileW(wide(r->temporary).c_str());
  r->temporary.clear();
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE h = FindFirstFileW(wide(folder + "\\.*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name;
    if (utf8_from_wide(entry.cFileName, &name)) names.push_back(name);
  } while (FindNextFileW(h, &entry));
  FindClose(h);
  return names;
}

bool is_temporary_of(const std::string& name, const std::string& prefix) {
  // The process's number and a count follow the prefix; Windows compares
  // names without case, as a search for the prefix would.
  const std::wstring n = wide(name), p = wide(prefix);
  return n.size() > p.size() &&
         CompareStringOrdinal(n.data(), int(p.size()), p.data(), int(p.size()), TRUE) == CSTR_EQUAL;
}

void catch_stop_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

// The C runtime's table of descriptors, which each open file takes one of.
size_t open_files_most() { return 2048; }

long write_some(int fd, const char* bytes, size_t n, system_cause* cause) {
  const long put = _write(fd, bytes, static_cast<unsigned>(n));
  if (put < 0) *cause = errno_cause(errno);
  return put;
}
