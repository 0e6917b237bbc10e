/* Linked into a second build of vorla-host for the durability test on
   Windows, as call_log.c is preloaded on Linux: at start it points the
   program's import slots of the calls that order a rewrite on the disk at
   its own, which write each call, in order, to the file VORLA_CALL_LOG names,
   then make it:
     "commit PATH"         _commit: the content reached the disk
     "flush PATH"          FlushFileBuffers
     "zeros PATH"          WriteFile of zeros only (edit's wipe of its copy)
     "rename FROM TO FLAGS" MoveFileExW, FLAGS "through" with
                           MOVEFILE_WRITE_THROUGH, else "plain"
     "rename-open FROM TO" a rename through the open handle (FileRenameInfoEx)
     "remove PATH"         a removal through the open handle
   PATH and FROM are the names the handle has, TO as given; each without
   the "\\?\" a long name may have. A call that fails is logged with
   " failed" after it. */
#include <windows.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static void log_line(const wchar_t* line) {
  wchar_t log[1024];
  if (GetEnvironmentVariableW(L"VORLA_CALL_LOG", log, 1024) == 0) return;
  HANDLE h = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  char utf8[4096];
  const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8 - 1, NULL, NULL);
  if (n > 0) {
    DWORD put;
    utf8[n - 1] = '\n';
    WriteFile(h, utf8, (DWORD)n, &put, NULL);
  }
  CloseHandle(h);
}

static const wchar_t* plain_name(const wchar_t* name) {
  if (wcsncmp(name, L"\\\\?\\UNC\\", 8) == 0) return name + 6;
  if (wcsncmp(name, L"\\\\?\\", 4) == 0) return name + 4;
  return name;
}

static void name_of(HANDLE h, wchar_t* name, DWORD size) {
  const DWORD n = GetFinalPathNameByHandleW(h, name, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= size) wcscpy(name, L"(unnamed)");
  memmove(name, plain_name(name), (wcslen(plain_name(name)) + 1) * sizeof(wchar_t));
}

static void log_handle(const wchar_t* what, HANDLE h, BOOL ok) {
  wchar_t name[2048], line[2100];
  name_of(h, name, 2048);
  _snwprintf(line, 2100, L"%ls %ls%ls", what, name, ok ? L"" : L" failed");
  line[2099] = L'\0';
  log_line(line);
}

typedef int(__cdecl* commit_fn)(int);
typedef BOOL(WINAPI* flush_fn)(HANDLE);
typedef BOOL(WINAPI* write_fn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* move_fn)(LPCWSTR, LPCWSTR, DWORD);
typedef BOOL(WINAPI* set_info_fn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
static commit_fn real_commit;
static flush_fn real_flush;
static write_fn real_write;
static move_fn real_move;
static set_info_fn real_set_info;

static int __cdecl logged_commit(int fd) {
  const int result = real_commit(fd);
  log_handle(L"commit", (HANDLE)_get_osfhandle(fd), result == 0);
  return result;
}

static BOOL WINAPI logged_flush(HANDLE h) {
  const BOOL ok = real_flush(h);
  if (GetFileType(h) == FILE_TYPE_DISK) log_handle(L"flush", h, ok);
  return ok;
}

static BOOL WINAPI logged_write(HANDLE h, LPCVOID bytes, DWORD n, LPDWORD put, LPOVERLAPPED at) {
  DWORD i = 0;
  while (i < n && ((const unsigned char*)bytes)[i] == 0) i++;
  const BOOL ok = real_write(h, bytes, n, put, at);
  if (n > 0 && i == n && GetFileType(h) == FILE_TYPE_DISK) log_handle(L"zeros", h, ok);
  return ok;
}

static BOOL WINAPI logged_move(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const BOOL ok = real_move(from, to, flags);
  wchar_t line[4200];
  _snwprintf(line, 4200, L"rename %ls %ls %ls%ls", plain_name(from), plain_name(to),
             (flags & MOVEFILE_WRITE_THROUGH) ? L"through" : L"plain", ok ? L"" : L" failed");
  line[4199] = L'\0';
  log_line(line);
  return ok;
}

static BOOL WINAPI logged_set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  wchar_t before[2048];
  name_of(h, before, 2048);
  const BOOL ok = real_set_info(h, kind, info, size);
  wchar_t line[4200];
  if (kind == FileRenameInfo || (int)kind == 22 /* FileRenameInfoEx */) {
    const FILE_RENAME_INFO* rename = (const FILE_RENAME_INFO*)info;
    _snwprintf(line, 4200, L"rename-open %ls %.*ls%ls", before, (int)(rename->FileNameLength / sizeof(wchar_t)),
               rename->FileName, ok ? L"" : L" failed");
  } else if (kind == FileDispositionInfo || (int)kind == 21 /* FileDispositionInfoEx */) {
    _snwprintf(line, 4200, L"remove %ls%ls", before, ok ? L"" : L" failed");
  } else {
    return ok;
  }
  line[4199] = L'\0';
  log_line(line);
  return ok;
}

/* Points each of the program's import slots for name at hook. */
static void hook(const char* name, void* to, void** real) {
  unsigned char* base = (unsigned char*)GetModuleHandleW(NULL);
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* imports = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (const IMAGE_IMPORT_DESCRIPTOR* d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports->VirtualAddress);
       d->Name != 0; d++) {
    const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + d->OriginalFirstThunk);
    IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; names++, slots++) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* by = (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
      if (strcmp((const char*)by->Name, name) != 0) continue;
      DWORD was;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was);
      if (*real == NULL) *real = (void*)slots->u1.Function;
      slots->u1.Function = (ULONG_PTR)to;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
    }
  }
}

__attribute__((constructor)) static void start_log(void) {
  hook("_commit", (void*)logged_commit, (void**)&real_commit);
  hook("FlushFileBuffers", (void*)logged_flush, (void**)&real_flush);
  hook("WriteFile", (void*)logged_write, (void**)&real_write);
  hook("MoveFileExW", (void*)logged_move, (void**)&real_move);
  hook("SetFileInformationByHandle", (void*)logged_set_info, (void**)&real_set_info);
}
