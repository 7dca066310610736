/* Preloaded into one run of the real binary by the I/O fault tests
 * (tests/app/io_fault_test.cpp): counts the program's calls of each kind and
 * fails one of them the way a failing disk, a full one or a signal would.
 * The program's calls reach it through the C library's dynamic symbols; the
 * loader's own opens and reads, and the C library's calls inside itself, do
 * not, so the counts are those of the program's own files and streams.
 *
 *   ZORV_FAULT=KIND:FAULT:N  the Nth call of KIND takes FAULT
 *     KIND   read write open lseek pwrite close unlink link linkat flock
 *            (open covers open64, openat and openat64; lseek and pwrite their
 *            64-bit names)
 *     FAULT  eio     fails with EIO, and enospc with ENOSPC, without the call
 *            eintr   fails with EINTR without the call, as a signal would
 *            short   the call is made for fewer bytes: half, at least 1
 *            zero    returns 0, taking nothing, from that call on for every
 *                    call of KIND on the same descriptor
 *            A failed close has released its descriptor, as Linux does.
 *   ZORV_FAULT_FS=WORDS      the file system lacks what the words name:
 *     no-tmpfile  an open of an unnamed file (O_TMPFILE) fails with EOPNOTSUPP
 *     no-links    link and linkat fail with EPERM
 *   ZORV_FAULT_REPORT=PATH   at exit, writes to PATH one line "KIND COUNT" per
 *                            kind, then "fault KIND N FD PATH" when the fault
 *                            was made (FD -1 for a call on a path, PATH - for
 *                            a call on a descriptor)
 *   ZORV_FAULT_UNCOUNTED=DIR calls on the files under DIR (where a coverage
 *                            build writes its counts at exit) are made as
 *                            asked and not counted
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

enum Kind {
  kRead,
  kWrite,
  kOpen,
  kLseek,
  kPwrite,
  kClose,
  kUnlink,
  kLink,
  kLinkat,
  kFlock,
  kKinds
};

static const char* const kKindNames[kKinds] = {"read",  "write",  "open", "lseek",  "pwrite",
                                               "close", "unlink", "link", "linkat", "flock"};

enum Fault { kNone, kEio, kEnospc, kEintr, kShort, kZero };

static const char* const kFaultNames[] = {"", "eio", "enospc", "eintr", "short", "zero"};

enum { kSpareable = 1024 }; /* descriptors below this one can be spared */

static struct {
  int set_up;              /* the environment has been read */
  int kind;                /* the kind of call to fail; -1: none */
  enum Fault fault;        /* how it fails */
  long at;                 /* the number of the call that fails, from 1 */
  int no_tmpfile;          /* unnamed files cannot be made */
  int no_links;            /* links cannot be made */
  const char* report;      /* where the counts go at exit; null: nowhere */
  const char* spare;       /* calls on files under this folder are not counted; null: none */
  char spared[kSpareable]; /* the descriptors of files under `spare` */
  long counts[kKinds];     /* calls made of each kind */
  int made;                /* the fault has been made */
  int made_fd;             /* the descriptor of the failed call; -1: a path */
  char made_path[256];     /* the path of the failed call, or "-" */
} shim = {0, -1, kNone, 0, 0, 0, NULL, NULL, {0}, {0}, 0, -1, "-"};

/* The next definition of a symbol after this library's: the C library's, or
 * a sanitizer's interceptor in front of it. */
static void* next_of(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (!found) abort();
  return found;
}

/* Declares `real` as the next definition of `name`, looked up once. */
#define REAL(name)                      \
  static __typeof__(&name) real;        \
  if (!real) {                          \
    void* found = next_of(#name);       \
    memcpy(&real, &found, sizeof real); \
  }

static void set_up(void) {
  if (shim.set_up) return;
  shim.set_up = 1;
  shim.report = getenv("ZORV_FAULT_REPORT");
  shim.spare = getenv("ZORV_FAULT_UNCOUNTED");
  const char* fs = getenv("ZORV_FAULT_FS");
  if (fs) {
    shim.no_tmpfile = strstr(fs, "no-tmpfile") != NULL;
    shim.no_links = strstr(fs, "no-links") != NULL;
  }
  const char* setting = getenv("ZORV_FAULT");
  if (!setting) return;
  char kind[16] = "", fault[16] = "";
  long at = 0;
  if (sscanf(setting, "%15[a-z0-9]:%15[a-z]:%ld", kind, fault, &at) != 3 || at < 1) abort();
  for (int k = 0; k < kKinds; ++k)
    if (strcmp(kind, kKindNames[k]) == 0) shim.kind = k;
  for (int f = kEio; f <= kZero; ++f)
    if (strcmp(fault, kFaultNames[f]) == 0) shim.fault = (enum Fault)f;
  if (shim.kind < 0 || shim.fault == kNone) abort();
  shim.at = at;
}

__attribute__((constructor)) static void shim_start(void) { set_up(); }

/* Whether a call on `fd` or `path` is one on a file not counted. */
static int spared(int fd, const char* path) {
  if (path) return shim.spare && strncmp(path, shim.spare, strlen(shim.spare)) == 0;
  return fd >= 0 && fd < kSpareable && shim.spared[fd];
}

/* Marks or clears a descriptor as one of a file not counted. */
static void spare(int fd, char spared_now) {
  if (fd >= 0 && fd < kSpareable) shim.spared[fd] = spared_now;
}

/* Counts one call of `kind` on `fd` or `path` and gives the fault it takes. */
static enum Fault take_call(int kind, int fd, const char* path) {
  set_up();
  if (spared(fd, path)) return kNone;
  long n = ++shim.counts[kind];
  if (kind != shim.kind) return kNone;
  if (shim.made) return shim.fault == kZero && path == NULL && fd == shim.made_fd ? kZero : kNone;
  if (n != shim.at) return kNone;
  shim.made = 1;
  shim.made_fd = path ? -1 : fd;
  snprintf(shim.made_path, sizeof shim.made_path, "%s", path ? path : "-");
  return shim.fault;
}

/* The error a fault makes a call fail with; 0: the call is made. */
static int error_of(enum Fault fault) {
  switch (fault) {
    case kEio:
      return EIO;
    case kEnospc:
      return ENOSPC;
    case kEintr:
      return EINTR;
    default:
      return 0;
  }
}

static int failed(int error) {
  errno = error;
  return -1;
}

static size_t shorter(size_t n) { return n > 1 ? n / 2 : n; }

ssize_t read(int fd, void* buf, size_t n) {
  enum Fault fault = take_call(kRead, fd, NULL);
  REAL(read);
  if (error_of(fault)) return failed(error_of(fault));
  if (fault == kZero) return 0;
  return real(fd, buf, fault == kShort ? shorter(n) : n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  enum Fault fault = take_call(kWrite, fd, NULL);
  REAL(write);
  if (error_of(fault)) return failed(error_of(fault));
  if (fault == kZero) return 0;
  return real(fd, buf, fault == kShort ? shorter(n) : n);
}

static ssize_t pwrite_as(ssize_t (*real)(int, const void*, size_t, off_t), int fd, const void* buf,
                         size_t n, off_t at) {
  enum Fault fault = take_call(kPwrite, fd, NULL);
  if (error_of(fault)) return failed(error_of(fault));
  if (fault == kZero) return 0;
  return real(fd, buf, fault == kShort ? shorter(n) : n, at);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  REAL(pwrite);
  return pwrite_as(real, fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  REAL(pwrite64);
  return pwrite_as(real, fd, buf, n, at);
}

static off_t lseek_as(off_t (*real)(int, off_t, int), int fd, off_t offset, int whence) {
  enum Fault fault = take_call(kLseek, fd, NULL);
  if (error_of(fault)) return failed(error_of(fault));
  return real(fd, offset, whence);
}

off_t lseek(int fd, off_t offset, int whence) {
  REAL(lseek);
  return lseek_as(real, fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  REAL(lseek64);
  return lseek_as(real, fd, offset, whence);
}

int close(int fd) {
  enum Fault fault = take_call(kClose, fd, NULL);
  REAL(close);
  int closed = real(fd);
  spare(fd, 0);
  return error_of(fault) ? failed(error_of(fault)) : closed;
}

/* Whether an open with `flags` takes a mode argument. */
static int takes_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

/* The descriptor an open of `path` gave, marked when its file is not counted. */
static int opened(const char* path, int fd) {
  spare(fd, (char)spared(-1, path));
  return fd;
}

/* The error an open fails with before it is made; 0: it is made. */
static int open_error(const char* path, int flags) {
  int error = error_of(take_call(kOpen, -1, path));
  if (!error && shim.no_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) error = EOPNOTSUPP;
  return error;
}

#define MODE_OF(flags, mode)                   \
  if (takes_mode(flags)) {                     \
    va_list args;                              \
    va_start(args, flags);                     \
    mode = (mode_t)va_arg(args, unsigned int); \
    va_end(args);                              \
  }

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  REAL(open);
  int error = open_error(path, flags);
  return error ? failed(error) : opened(path, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  REAL(open64);
  int error = open_error(path, flags);
  return error ? failed(error) : opened(path, real(path, flags, mode));
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  REAL(openat);
  int error = open_error(path, flags);
  return error ? failed(error) : opened(path, real(dir, path, flags, mode));
}

int openat64(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  REAL(openat64);
  int error = open_error(path, flags);
  return error ? failed(error) : opened(path, real(dir, path, flags, mode));
}

int unlink(const char* path) {
  enum Fault fault = take_call(kUnlink, -1, path);
  REAL(unlink);
  return error_of(fault) ? failed(error_of(fault)) : real(path);
}

int link(const char* from, const char* to) {
  enum Fault fault = take_call(kLink, -1, to);
  REAL(link);
  if (error_of(fault)) return failed(error_of(fault));
  return shim.no_links ? failed(EPERM) : real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  enum Fault fault = take_call(kLinkat, -1, to);
  REAL(linkat);
  if (error_of(fault)) return failed(error_of(fault));
  return shim.no_links ? failed(EPERM) : real(from_dir, from, to_dir, to, flags);
}

int flock(int fd, int operation) {
  enum Fault fault = take_call(kFlock, fd, NULL);
  REAL(flock);
  return error_of(fault) ? failed(error_of(fault)) : real(fd, operation);
}

/* The counts, written past every wrapper at the very end of the run. */
__attribute__((destructor)) static void shim_end(void) {
  if (!shim.report) return;
  char text[1024];
  size_t used = 0;
  for (int k = 0; k < kKinds; ++k)
    used += (size_t)snprintf(text + used, sizeof text - used, "%s %ld\n", kKindNames[k],
                             shim.counts[k]);
  if (shim.made)
    used += (size_t)snprintf(text + used, sizeof text - used, "fault %s %ld %d %s\n",
                             kKindNames[shim.kind], shim.at, shim.made_fd, shim.made_path);
  int (*real_open)(const char*, int, ...);
  ssize_t (*real_write)(int, const void*, size_t);
  int (*real_close)(int);
  void* found = next_of("open");
  memcpy(&real_open, &found, sizeof found);
  found = next_of("write");
  memcpy(&real_write, &found, sizeof found);
  found = next_of("close");
  memcpy(&real_close, &found, sizeof found);
  int fd = real_open(shim.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (real_write(fd, text, used) != (ssize_t)used) abort();
  real_close(fd);
}
