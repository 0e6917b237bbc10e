#include "system/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

void keep_out_of_dumps() {
  // Both limits: a hard limit left up would let the process, or a program
  // it starts, raise the soft one again.
  const struct rlimit none = {0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  // Also against a core_pattern pipe (systemd-coredump), which ignores the
  // limit, and ptrace by the same user.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void keep_from_swap(const void* p, size_t n) {
  if (n > 0) (void)mlock(p, n);
}
