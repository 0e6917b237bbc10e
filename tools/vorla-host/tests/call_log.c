/* A preloaded shim that writes each fsync and rename of the process, in
   order, to the file named by VORLA_CALL_LOG: "fsync PATH" (the path the
   descriptor names) and "rename FROM TO". The durability test reads it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void note(const char* what, const char* a, const char* b) {
  const char* log = getenv("VORLA_CALL_LOG");
  int fd;
  if (log == NULL) return;
  fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  dprintf(fd, "%s %s%s%s\n", what, a, b ? " " : "", b ? b : "");
  close(fd);
}

int fsync(int fd) {
  int (*real)(int);
  char link[64], path[4096];
  ssize_t n;
  *(void**)(&real) = dlsym(RTLD_NEXT, "fsync");
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  note("fsync", path, NULL);
  return real(fd);
}

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*);
  *(void**)(&real) = dlsym(RTLD_NEXT, "rename");
  note("rename", from, to);
  return real(from, to);
}
