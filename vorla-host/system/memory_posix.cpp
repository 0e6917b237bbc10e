// What vorla-host keeps of its memory on POSIX systems: no core, no swap, and a
// probe of memory that may not be there (system/memory.h).
#include "system/memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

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

// Memory that may not be read.

// The kernel checks a write's source and fails with EFAULT where it may not
// be read, so passing bytes through a pipe reads them without the risk of a
// fault in this process.
namespace {
int probe_pipe[2] = {-1, -1};
}  // namespace

bool probe_copy(const void* address, void* out, size_t n) {
  if (probe_pipe[0] < 0 && pipe2(probe_pipe, O_CLOEXEC) != 0) return false;
  ssize_t written;
  do {
    written = write(probe_pipe[1], address, n);
  } while (written < 0 && errno == EINTR);
  if (written <= 0) return false;
  size_t have = 0;
  while (have < size_t(written)) {
    ssize_t got = read(probe_pipe[0], static_cast<char*>(out) + have, size_t(written) - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += size_t(got);
  }
  return size_t(written) == n;
}
