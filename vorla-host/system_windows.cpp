// vorla-host on Windows: every call that differs from POSIX systems, behind
// files.h, system.h and prompt.h.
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

#include "commands.h"
#include "files.h"
#include "streams.h"
#include "loader.h"
#include "prompt.h"
#include "system.h"

const char* path_separators() { return "\\/"; }

long write_some(int fd, const char* bytes, size_t n) { return _write(fd, bytes, static_cast<unsigned>(n)); }

// Standard streams.

namespace {

// windows_cause turns the C runtime's EINVAL for a stream into the cause a
// user can act on, as Linux names it. The runtime says EINVAL for a pipe
// whose reader has gone and for a folder given as standard input; the
// system's own code, which it keeps in _doserrno, tells them apart.
int windows_cause(int error) {
  if (error != EINVAL) return error;
  switch (_doserrno) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_INVALID_FUNCTION:  // ReadFile of a folder's handle
      return EISDIR;
    default:
      return error;
  }
}

HANDLE standard_handle(int stream) {
  const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  return GetStdHandle(handles[stream]);
}

// is_console asks the system once per stream: the standard handles stay
// what they are for the run, and every write would ask again.
bool is_console(int stream) {
  static int known[3] = {-1, -1, -1};
  if (known[stream] < 0) {
    DWORD mode;
    known[stream] = GetConsoleMode(standard_handle(stream), &mode) != 0;
  }
  return known[stream] != 0;
}

// What was typed at the console, as UTF-8 not yet handed out, and a high
// surrogate whose low half the next read brings.
std::string typed;
size_t typed_at = 0;
wchar_t pending_high = 0;
bool typed_ended = false;
bool typed_line_start = true;  // what was read so far ended a line

// read_console reads what is typed, UTF-16, as UTF-8: the code page of the
// C runtime's read would make "?" of every character it lacks.
long read_console(char* to, size_t n) {
  while (typed_at == typed.size() && !typed_ended) {
    wchar_t piece[1024];
    size_t have = 0;
    if (pending_high != 0) piece[have++] = pending_high;
    pending_high = 0;
    DWORD got = 0;
    if (!ReadConsoleW(standard_handle(0), piece + have, DWORD(1024 - have), &got, nullptr)) {
      errno = stop_signal() != 0 ? EINTR : EIO;
      return -1;
    }
    have += got;
    if (got == 0) typed_ended = true;
    // A read may bring more than one line, or the rest of one.
    have = console_typed_end(reinterpret_cast<const uint16_t*>(piece), have, typed_line_start, &typed_ended);
    if (have > 0) typed_line_start = piece[have - 1] == L'\n';
    if (have > 0 && piece[have - 1] >= 0xd800 && piece[have - 1] < 0xdc00) pending_high = piece[--have];
    if (have == 0) continue;
    const std::wstring wide(piece, have);
    if (!utf8_from_wide(wide.c_str(), &typed)) {
      // A lone surrogate has no UTF-8: refused, never replaced.
      typed.clear();
      errno = EILSEQ;
      return -1;
    }
    typed_at = 0;
  }
  const size_t k = typed.size() - typed_at < n ? typed.size() - typed_at : n;
  memcpy(to, typed.data() + typed_at, k);
  typed_at += k;
  return long(k);
}

// The start of a UTF-8 sequence that a write to the console left for the
// next one, per stream.
std::string unwritten[3];

// complete_length is how much of bytes is whole UTF-8 sequences (or bytes
// that are none, which the conversion replaces), leaving a sequence cut at
// the end for the next write.
size_t complete_length(const std::string& bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; back++) {
    const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xc0) == 0x80) continue;  // a continuation byte
    const size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

bool write_console(int stream, const char* bytes, size_t n) {
  std::string text = unwritten[stream] + std::string(bytes, n);
  const size_t whole = complete_length(text);
  unwritten[stream] = text.substr(whole);
  text.resize(whole);
  if (text.empty()) return true;
  // Bytes that are no UTF-8 show as U+FFFD: a console shows only text.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], length);
  for (size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = DWORD(wide.size() - at < 8192 ? wide.size() - at : 8192);
    if (!WriteConsoleW(standard_handle(stream), wide.data() + at, chunk, &written, nullptr) || written == 0) {
      errno = EIO;
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace

long read_standard_input(void*, char* to, size_t n) {
  if (is_console(0)) return read_console(to, n);
  int got = _read(0, to, static_cast<unsigned>(n));
  if (got < 0) errno = windows_cause(errno);
  return got;
}

bool write_stream(int stream, const char* bytes, size_t n) {
  if (is_console(stream)) return write_console(stream, bytes, n);
  FILE* f = stream == 1 ? stdout : stderr;
  return fwrite(bytes, 1, n, f) == n && fflush(f) == 0;
}

void streams_ready() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// The NUL device is a character device too; only a console has a mode.
bool stream_is_terminal(int stream) { return is_console(stream); }

int stream_cause(int error) { return windows_cause(error); }

// Memory that may not be read.

bool readable_piece(const void* address, void* out, size_t n) {
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, out, n, &got) && got == n;
}


// Files.

namespace {

std::wstring wide(const std::string& path) {
  std::wstring w;
  // A path that is not UTF-8 becomes a name no file has, so opening it fails.
  if (!wide_from_utf8(path, &w)) w = L"<";
  return w;
}

// windows_error is a Windows system error code as a cause.
system_cause windows_error(DWORD code) { return system_cause{int(code), true}; }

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

// owner_only is a security descriptor whose DACL lets this process's user
// alone in, nothing inherited from the folder above; it passes itself on to
// what is made inside. Its storage lives as long as it does.
struct owner_only {
  std::vector<unsigned char> user;  // the user's SID
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
};

bool make_owner_only(owner_only* o) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size ? size : 1);
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!ok) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  o->user.assign(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + GetLengthSid(sid));
  o->acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + o->user.size());
  PACL acl = reinterpret_cast<PACL>(o->acl.data());
  return InitializeAcl(acl, DWORD(o->acl.size()), ACL_REVISION) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                               o->user.data()) &&
         InitializeSecurityDescriptor(&o->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&o->descriptor, TRUE, acl, FALSE) &&
         SetSecurityDescriptorControl(&o->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
         (o->attributes = {sizeof(SECURITY_ATTRIBUTES), &o->descriptor, FALSE}, true);
}

// security is what GetSecurityInfo gives of a file: owner, group, DACL,
// and whether the DACL is its own or inherited from the folder.
struct security {
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  bool protected_dacl = false;
  PSECURITY_DESCRIPTOR held = nullptr;
  ~security() { LocalFree(held); }
};

DWORD read_security(HANDLE file, security* s) {
  DWORD code = GetSecurityInfo(file, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                               &s->owner, &s->group, &s->dacl, nullptr, &s->held);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (code != ERROR_SUCCESS) return code;
  // A DACL of which nothing comes from the folder is the file's own, as if
  // protected: set again unprotected, the folder's inheritable entries
  // would join it.
  bool inherits = false;
  for (DWORD i = 0; s->dacl != nullptr && i < s->dacl->AceCount; i++) {
    void* ace = nullptr;
    if (GetAce(s->dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE)) inherits = true;
  }
  s->protected_dacl = !inherits || (GetSecurityDescriptorControl(s->held, &control, &revision) &&
                                    (control & SE_DACL_PROTECTED) != 0);
  return code;
}

bool same_sid(PSID a, PSID b) { return a != nullptr && b != nullptr && EqualSid(a, b); }

bool same_dacl(const security& a, const security& b) {
  if (a.protected_dacl != b.protected_dacl || (a.dacl == nullptr) != (b.dacl == nullptr)) return false;
  return a.dacl == nullptr || (a.dacl->AclSize == b.dacl->AclSize && memcmp(a.dacl, b.dacl, a.dacl->AclSize) == 0);
}

// keep_security gives the file behind to the owner, group and DACL of the
// file behind from: entries of its own stay its own, those inherited from
// the folder are inherited again (the folder is the same). What is already the
// same is not set again (Wine maps each DACL set to Unix mode bits, and not
// exactly back). An owner other than this user needs the restore privilege;
// without it the file is not replaced.
failure keep_security(HANDLE from, HANDLE to) {
  security was, is;
  DWORD code = read_security(from, &was);
  if (code == ERROR_SUCCESS) code = read_security(to, &is);
  if (code != ERROR_SUCCESS) {
    return fail(failure_file, "cannot read the file's owner and access list", windows_error(code));
  }
  if (!same_dacl(was, is)) {
    const SECURITY_INFORMATION protection =
        was.protected_dacl ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    code = SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr, nullptr, was.dacl,
                           nullptr);
    if (code != ERROR_SUCCESS) {
      return fail(failure_file, "cannot give the new content the file's access list", windows_error(code));
    }
  }
  if (!same_sid(was.owner, is.owner) || !same_sid(was.group, is.group)) {
    code = SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, was.owner,
                           was.group, nullptr, nullptr);
    if (code != ERROR_SUCCESS) {
      return fail(failure_file, "cannot keep the file's owner and group", windows_error(code),
                  " (run as its owner, or as an administrator)");
    }
  }
  return succeeded();
}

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

// user_form is a path the system gave in its "\\?\" form as a user types
// it, where that names the same file: shorter than MAX_PATH, no name in it
// ending in a dot or a space (which Windows would drop). Else as it is.
std::wstring user_form(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") != 0) return path;
  std::wstring plain;
  if (path.compare(4, 4, L"UNC\\") == 0) {
    plain = L"\\\\" + path.substr(8);
  } else if (path.size() >= 7 && path[5] == L':' && path[6] == L'\\') {
    plain = path.substr(4);
  } else {
    return path;
  }
  if (plain.size() >= MAX_PATH) return path;
  for (size_t at = plain.find(L'\\'); at != std::wstring::npos; at = plain.find(L'\\', at + 1)) {
    if (at > 0 && (plain[at - 1] == L'.' || plain[at - 1] == L' ')) return path;
  }
  if (plain.back() == L'.' || plain.back() == L' ') return path;
  return plain;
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

// final_name is the name the open file has, links and junctions on the way
// resolved; empty where the system cannot say.
std::wstring final_name(HANDLE h) {
  const DWORD length = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) return L"";
  std::wstring name(length, L'\0');
  const DWORD got = GetFinalPathNameByHandleW(h, &name[0], length, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= length) return L"";
  name.resize(got);
  return user_form(name);
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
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

failure open_source(const std::string& path, source_use use, source_file* file) {
  *file = source_file{};
  file->fd = -1;
  file->path = path;
  file->target = path;
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
               ? fail(failure_file, no_such_file)
               : fail(failure_file, "cannot open", windows_error(code));
  }
  // A device (NUL, CON) or a pipe has no file information to read: it is
  // told by its type first, as Linux tells it.
  const DWORD type = GetFileType(h);
  const char* refusal = nullptr;
  if (type == FILE_TYPE_CHAR) {
    refusal = "is a character device, not a regular file: only regular files are taken ('-' reads standard input)";
  } else if (type == FILE_TYPE_PIPE) {
    refusal = "is a pipe, not a regular file: only regular files are taken ('-' reads standard input)";
  }
  BY_HANDLE_FILE_INFORMATION about;
  if (refusal == nullptr && !GetFileInformationByHandle(h, &about)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return fail(failure_file, "cannot read what it is", windows_error(code));
  }
  if (refusal == nullptr && (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    refusal = "is a folder, not a regular file: only regular files are taken";
  } else if (refusal == nullptr && type != FILE_TYPE_DISK) {
    refusal = "is not a regular file: only regular files are taken ('-' reads standard input)";
  }
  const bool named = refusal == nullptr && file_target(h, path, &file->target);
  if (!named) file->target = path;
  failure f;
  if (refusal != nullptr) {
    f = fail(failure_file, refusal);
  } else if (!named && use != use_to_read) {
    f = fail(failure_file, "is a link to a file whose name Windows does not give: it is not rewritten");
  } else if (about.nNumberOfLinks > 1) {
    f = fail(failure_file, "has " + std::to_string(about.nNumberOfLinks) +
                               " names (hard links): a new file under this one would leave the old tokens under "
                               "the others");
  } else if (use != use_to_read && (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    f = read_only("clear its read-only attribute");
  }
  if (!failed(f) && !lock_marker(h, use == use_to_rewrite)) {
    f = fail(failure_file, "is locked by another process (another vorla-host at work on it?)");
  }
  if (failed(f)) {
    CloseHandle(h);
    return f;
  }
  file->locked = true;
  file->fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (file->fd < 0) {
    f = fail(failure_file, "cannot open", errno_cause(errno));
    unlock_marker(h);
    CloseHandle(h);
    return f;
  }
  file->handle = h;
  const int64_t written = ticks(about.ftLastWriteTime);
  file->state = {{about.dwVolumeSerialNumber, uint64_t(about.nFileIndexHigh) << 32 | about.nFileIndexLow},
                 uint64_t(about.nFileSizeHigh) << 32 | about.nFileSizeLow, written, written};
  file->identity = {0, 0, 0, about.dwFileAttributes};
  return succeeded();
}

long read_source(void* source, char* to, size_t n) {
  if (stop_signal() != 0) {
    errno = EINTR;
    return -1;
  }
  return _read(static_cast<source_file*>(source)->fd, to, static_cast<unsigned>(n));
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

// take_identity gives the temporary file what the source is: its
// attributes, owner, group and DACL.
failure take_identity(const source_file& source, const replacement& r) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (source.identity.attributes & kept_attributes) | FILE_ATTRIBUTE_NORMAL;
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
  bool renamed = rename_over(static_cast<HANDLE>(r->handle),
                             slash == std::wstring::npos ? target : target.substr(slash + 1));
  // Elsewhere the old file's handle must close for the rename, and with it
  // its lock, for that instant; the new content keeps its own. A program
  // that opens the old file meanwhile makes the rename fail.
  close_source(source);
  if (!renamed && !MoveFileExW(wide(r->temporary).c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(failure_file, "cannot replace the file", windows_error(GetLastError()));
  }
  _close(r->fd);  // closes the handle, and with it the lock
  r->fd = -1;
  r->handle = nullptr;
  r->temporary.clear();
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


// edit's private copy and the editor.

failure make_private(const std::string& beside, const std::string& tag, private_copy* copy) {
  // No memory file system to be had: the copy goes beside the file, in a
  // folder whose access list names this user alone, not the one it would
  // inherit (which may let others read).
  owner_only access;
  if (!make_owner_only(&access)) {
    return fail(failure_file, "cannot make an access list for this user alone", windows_error(GetLastError()));
  }
  DWORD code = 0;
  copy->on_disk = true;
  for (int attempt = 0; attempt < 100; attempt++) {
    copy->folder = folder_of(beside) + "\\.vorla-edit-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(attempt);
    if (CreateDirectoryW(wide(copy->folder).c_str(), &access.attributes)) return succeeded();
    if ((code = GetLastError()) != ERROR_ALREADY_EXISTS) break;
  }
  copy->folder.clear();
  return fail(failure_file, "cannot make a private folder for the copy beside " + beside, windows_error(code));
}

std::vector<left_folder> left_private(const std::string& beside, const std::string& tag) {
  // A folder that is no reparse point; whose it is and its access list are
  // not asked here.
  std::vector<left_folder> found;
  for (const std::string& path : named_from(folder_of(beside), ".vorla-edit-" + tag + "-")) {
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

std::string editor_program(const std::string& editor) {
  std::string program = editor.substr(0, editor.find_first_of(" \t"));
  if (!program.empty() && program[0] == '"') program = editor.substr(1, editor.find('"', 1) - 1);
  std::string name = program.substr(program.find_last_of("\\/") == std::string::npos ? 0 : program.find_last_of("\\/") + 1);
  for (char& c : name) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

// run_editor runs the editor on path and gives its exit status.
failure run_editor(const std::string& editor, const std::vector<std::string>& arguments, const std::string& path,
                   editor_end* end) {
  std::string command = editor;
  for (const std::string& a : arguments) command += " \"" + a + "\"";  // none holds a '"'
  std::wstring line = wide(command + " \"" + path + "\"");
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
    const DWORD code = GetLastError();
    const char* plain = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "not found"
                        : code == ERROR_ACCESS_DENIED                                 ? "access denied"
                                                                                      : nullptr;
    if (plain != nullptr) return fail(failure_file, "cannot start the editor '" + editor + "': " + plain);
    return fail(failure_file, "cannot start the editor '" + editor + "'", windows_error(code));
  }
  while (WaitForSingleObject(process.hProcess, 200) == WAIT_TIMEOUT) {
    if (stop_signal() != 0) TerminateProcess(process.hProcess, 1);
  }
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  *end = editor_end{};
  // An NTSTATUS of an error (its two top bits set) is the exception that
  // ended the program, not a status it chose.
  if ((code & 0xC0000000u) == 0xC0000000u) {
    end->exception = code;
  } else {
    end->status = int(code);
  }
  return succeeded();
}

const char* exception_meaning(uint32_t code) {
  static const struct {
    uint32_t code;
    const char* meaning;
  } known[] = {
      {0xC0000005, "an access violation"},
      {0xC000001D, "an illegal instruction"},
      {0xC0000017, "out of memory"},
      {0xC000008C, "an array index out of bounds"},
      {0xC0000094, "an integer division by zero"},
      {0xC0000095, "an integer overflow"},
      {0xC00000FD, "a stack overflow"},
      {0xC0000135, "a DLL it needs was not found"},
      {0xC0000139, "a function it needs is missing from a DLL"},
      {0xC0000142, "a DLL it needs failed to start"},
      {0xC000013A, "ended by Ctrl+C"},
      {0xC0000374, "a corrupted heap"},
      {0xC0000409, "a stack buffer overrun, or a fast fail"},
  };
  for (const auto& k : known) {
    if (k.code == code) return k.meaning;
  }
  return nullptr;
}

bool environment_value(const char* name, std::string* value) {
  std::wstring wide_name;
  if (!wide_from_utf8(name, &wide_name)) return false;
  const wchar_t* v = _wgetenv(wide_name.c_str());
  return v != nullptr && utf8_from_wide(v, value);
}

// No editor on Windows ends by a signal; edit asks only when one did.
std::string signal_name(int signal) { return "signal " + std::to_string(signal); }

std::string default_editor() { return "notepad"; }


// The console.

failure read_secret(const char* prompt, std::string* text) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return fail(failure_input, "no console to read the text from");
  }
  DWORD written;
  WriteConsoleA(out, prompt, DWORD(strlen(prompt)), &written, nullptr);
  SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  // One buffer of its own, wiped after: no growing string leaves copies of
  // the text in the heap. A line that does not fit is refused.
  wchar_t line[1024];
  size_t length = 0;
  DWORD got = 0;
  bool ok = true, ended = false;
  while (ok && !ended) {
    if (length == 1023 || !ReadConsoleW(in, line + length, DWORD(1023 - length), &got, nullptr) || got == 0) {
      ok = false;
      break;
    }
    for (DWORD i = 0; i < got; i++) ended = ended || line[length + i] == L'\n';
    length += got;
  }
  SetConsoleMode(in, mode);
  WriteConsoleA(out, "\r\n", 2, &written, nullptr);
  CloseHandle(in);
  CloseHandle(out);
  while (length > 0 && (line[length - 1] == L'\n' || line[length - 1] == L'\r')) length--;
  line[length] = 0;
  const bool utf16 = ok && utf8_from_wide(line, text);
  SecureZeroMemory(line, sizeof line);
  if (!ok) {
    return fail(failure_input,
                length >= 1023 ? "the line typed is longer than 1023 characters" : "cannot read the console");
  }
  if (!utf16) return fail(failure_input, "the text typed is not valid UTF-16");
  return succeeded();
}

