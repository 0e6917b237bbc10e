// What vorla-host keeps of its memory on Windows: no crash dump, no swap, and
// a probe of memory that may not be there (system/memory.h).
#include "system/memory.h"

#include <windows.h>

namespace {

// end_at_once ends the process on a fault before Windows Error Reporting,
// which may be set to keep dumps (LocalDumps), sees it.
LONG WINAPI end_at_once(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void keep_out_of_dumps() {
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(end_at_once);
}

void keep_from_swap(const void* p, size_t n) {
  if (n > 0) (void)VirtualLock(const_cast<void*>(p), n);
}

// Memory that may not be read: the system copies what it can.
bool probe_copy(const void* address, void* out, size_t n) {
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, out, n, &got) && got == n;
}
