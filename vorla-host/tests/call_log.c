/* A preloaded shim that writes each fsync, syncfs and rename of the
   process, in order, to the file named by VORLA_CALL_LOG: "fsync PATH" and
   "syncfs PATH" (the path the descriptor names) and "rename FROM TO". The
   durability tests read it.

   With VORLA_ON_FSYNC it also plays another program at the last moment, as
   the first temporary file of a rewrite is flushed (or the file system of
   several is synced): "append:PATH" appends a
   line to PATH, "replace:PATH" saves a new PATH as an editor does, "remove:PATH"
   removes it, "signal:N" sends the process signal N.

   With VORLA_STOP_READING naming a file, the first read of that file is a
   stop: SIGTERM comes, and the read ends as one the signal broke off. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

static void play(void) {
  static int played = 0;
  const char* what = getenv("VORLA_ON_FSYNC");
  const char* arg;
  char other[4096];
  int fd;
  if (what == NULL || played) return;
  played = 1;
  arg = strchr(what, ':');
  if (arg == NULL) return;
  arg++;
  if (strncmp(what, "append:", 7) == 0) {
    fd = open(arg, O_WRONLY | O_APPEND);
    if (fd >= 0) {
      if (write(fd, "appended meanwhile\n", 19) != 19) abort();
      close(fd);
    }
  } else if (strncmp(what, "replace:", 8) == 0) {
    snprintf(other, sizeof other, "%s.saved", arg);
    fd = open(other, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      if (write(fd, "saved by an editor\n", 19) != 19) abort();
      close(fd);
      rename(other, arg);
    }
  } else if (strncmp(what, "remove:", 7) == 0) {
    unlink(arg);
  } else if (strncmp(what, "signal:", 7) == 0) {
    raise(atoi(arg));
  }
}

/* flushed notes a flush of fd by the call named what and plays at it. */
static void flushed(const char* what, int fd) {
  char link[64], path[4096];
  ssize_t n;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  note(what, path, NULL);
  if (strstr(path, ".vorla-") != NULL) play();
}

int fsync(int fd) {
  int (*real)(int);
  *(void**)(&real) = dlsym(RTLD_NEXT, "fsync");
  flushed("fsync", fd);
  return real(fd);
}

int syncfs(int fd) {
  int (*real)(int);
  *(void**)(&real) = dlsym(RTLD_NEXT, "syncfs");
  flushed("syncfs", fd);
  return real(fd);
}

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*);
  *(void**)(&real) = dlsym(RTLD_NEXT, "rename");
  note("rename", from, to);
  return real(from, to);
}

ssize_t read(int fd, void* to, size_t n) {
  static int stopped = 0;
  ssize_t (*real)(int, void*, size_t);
  const char* path = getenv("VORLA_STOP_READING");
  *(void**)(&real) = dlsym(RTLD_NEXT, "read");
  if (path != NULL && !stopped) {
    char link[64], name[4096];
    ssize_t k;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    k = readlink(link, name, sizeof name - 1);
    name[k > 0 ? k : 0] = '\0';
    if (strcmp(name, path) == 0) {
      stopped = 1;
      raise(SIGTERM);
      errno = EINTR;
      return -1;
    }
  }
  return real(fd, to, n);
}
