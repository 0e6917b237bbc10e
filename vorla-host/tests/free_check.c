/* A preloaded shim that looks into every block the process gives back to
   the heap: a block still holding the text that VORLA_SECRET names, as it
   is, in UTF-16 of either byte order (an ASCII secret's units) or as the
   hex digits of its bytes (decode --hex, encode --hex), is
   written, with its size and the program's name, to the file VORLA_FREE_LOG
   names. A secret that
   was wiped before its block went is never found. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void (*real_free)(void*);
static void* (*real_realloc)(void*, size_t);

static void look_into(void* p) {
  /* getenv allocates nothing; the log is opened only on a find. */
  const char* secret = getenv("VORLA_SECRET");
  const char* log = getenv("VORLA_FREE_LOG");
  size_t n, k;
  if (p == NULL || secret == NULL || log == NULL || (k = strlen(secret)) == 0) return;
  n = malloc_usable_size(p);
  {
    /* The other forms, made on the stack: nothing here may allocate. */
    static const char digits[] = "0123456789abcdef", upper[] = "0123456789ABCDEF";
    char le[256], be[256], hex[256], hex_upper[256];
    size_t i, w = k < 128 ? k : 128;
    for (i = 0; i < w; i++) {
      const unsigned char c = (unsigned char)secret[i];
      le[2 * i] = secret[i];
      le[2 * i + 1] = 0;
      be[2 * i] = 0;
      be[2 * i + 1] = secret[i];
      hex[2 * i] = digits[c >> 4];
      hex[2 * i + 1] = digits[c & 15];
      hex_upper[2 * i] = upper[c >> 4];
      hex_upper[2 * i + 1] = upper[c & 15];
    }
    if (!(n >= k && memmem(p, n, secret, k) != NULL) && !(n >= 2 * w && memmem(p, n, le, 2 * w) != NULL) &&
        !(n >= 2 * w && memmem(p, n, be, 2 * w) != NULL) && !(n >= 2 * w && memmem(p, n, hex, 2 * w) != NULL) &&
        !(n >= 2 * w && memmem(p, n, hex_upper, 2 * w) != NULL)) {
      return;
    }
  }
  {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char name[64] = "?";
      int comm = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
      if (comm >= 0) {
        ssize_t got = read(comm, name, sizeof name - 1);
        name[got > 0 ? got - 1 : 0] = 0;
        close(comm);
      }
      dprintf(fd, "%s: a freed block of %zu bytes holds the secret\n", name, n);
      close(fd);
    }
  }
}

void free(void* p) {
  if (real_free == NULL) real_free = (void (*)(void*))dlsym(RTLD_NEXT, "free");
  look_into(p);
  real_free(p);
}

void* realloc(void* p, size_t n) {
  if (real_realloc == NULL) real_realloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
  look_into(p);
  return real_realloc(p, n);
}
