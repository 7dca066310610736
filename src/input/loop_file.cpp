#include "input/loop_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "input/byte_source.h"

namespace zorv {
namespace {

// The named loop file the process has open, for a signal handler: its
// identity is written before `g_open` is set and after it is cleared.
dev_t g_dev = 0;
ino_t g_ino = 0;
volatile std::sig_atomic_t g_open = 0;

void publish(const LoopFile& file) {
  if (!file.named) return;
  g_dev = file.dev;
  g_ino = file.ino;
  g_open = 1;
}

constexpr int kAttempts = 16;  // turns at the name before a run makes do with a file of its own
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The calls on the folder and its files are made again while a signal
// interrupts them (open_file too): an interruption is no answer.
bool lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int remove_name(const char* name) {
  for (;;) {
    int removed = ::unlink(name);
    if (removed == 0 || errno != EINTR) return removed;
  }
}

// True when the loop file's name names the file of dev and ino (a link in
// its place is not followed).
bool name_names(dev_t dev, ino_t ino) {
  struct stat at {};
  return ::lstat(kLoopFileName, &at) == 0 && at.st_dev == dev && at.st_ino == ino;
}

LoopFile opened(int fd, bool named) {
  struct stat info {};
  ::fstat(fd, &info);
  return LoopFile{fd, named, info.st_dev, info.st_ino};
}

// A locked file of the current directory that no name reaches, or -1 where
// the system makes none.
int make_unnamed() {
#ifdef O_TMPFILE
  int fd = open_file(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 && lock(fd)) return fd;
  if (fd >= 0) ::close(fd);
#endif
  return -1;
}

// A locked file of the current directory under a name of its own, written to
// `temp`; -1 when none can be created.
int make_named_apart(char (&temp)[64]) {
  for (int k = 0; k < kAttempts; ++k) {
    std::snprintf(temp, sizeof temp, "%s.%ld.%d", kLoopFileName, static_cast<long>(::getpid()), k);
    int fd = open_file(temp, kCreateFlags, 0600);
    if (fd >= 0 && lock(fd)) return fd;
    if (fd >= 0) {
      ::close(fd);
      remove_name(temp);
      return -1;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// What the name holds when it is taken.
enum class Holder {
  None,     // nothing any more: what was there is gone or has been removed
  LiveRun,  // the locked file of a run that is still going, or one not to be touched
  Folder,   // what no file may replace
};

// Looks at what the name holds. A file no run holds any more (left by a run
// that ended with an error) is removed while the name still names it, and so
// is anything else but a folder that is no run's file (a link, never followed,
// a pipe).
Holder clear_the_name() {
  int old = open_file(kLoopFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (old < 0) {
    if (errno == ENOENT) return Holder::None;
    // A link in its place, or a socket: no run's file.
    if (errno == ELOOP || errno == ENXIO)
      return remove_name(kLoopFileName) == 0 ? Holder::None : Holder::LiveRun;
    return Holder::LiveRun;  // a file this run may not open: another user's, left alone
  }
  struct stat info {};
  Holder holder = Holder::LiveRun;
  if (::fstat(old, &info) != 0) {
    holder = Holder::LiveRun;
  } else if (S_ISDIR(info.st_mode)) {
    holder = Holder::Folder;
  } else if (!S_ISREG(info.st_mode) || lock(old)) {
    if (name_names(info.st_dev, info.st_ino)) remove_name(kLoopFileName);
    holder = Holder::None;
  }
  ::close(old);
  return holder;
}

// What became of a file that was to take the name.
enum class Placed { Named, OwnFile, Folder, NoLinks };

// Links the locked file `fd` (unnamed, or under `temp`) to the name, clearing
// it of what no run holds. A name held by a live run leaves the file as one
// of this run's own, which nothing else can reach.
Placed place(int fd, const char* temp) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  for (int k = 0; k < kAttempts; ++k) {
    int linked = 0;
    do {
      linked = temp[0] == '\0'
                   ? ::linkat(AT_FDCWD, path, AT_FDCWD, kLoopFileName, AT_SYMLINK_FOLLOW)
                   : ::link(temp, kLoopFileName);
    } while (linked != 0 && errno == EINTR);
    if (linked == 0) return Placed::Named;
    if (errno != EEXIST) return Placed::NoLinks;
    switch (clear_the_name()) {
      case Holder::None:
        break;
      case Holder::LiveRun:
        return Placed::OwnFile;
      case Holder::Folder:
        return Placed::Folder;
    }
  }
  return Placed::OwnFile;
}

// Where the file system makes no links, the name is taken directly.
LoopFile take_the_name_directly() {
  for (int k = 0; k < kAttempts; ++k) {
    Holder holder = clear_the_name();
    if (holder == Holder::Folder) break;
    if (holder == Holder::LiveRun) {
      char temp[64];
      int fd = make_named_apart(temp);
      if (fd >= 0) remove_name(temp);
      return fd >= 0 ? opened(fd, false) : LoopFile{};
    }
    int fd = open_file(kLoopFileName, kCreateFlags, 0600);
    if (fd >= 0 && lock(fd)) {
      LoopFile file = opened(fd, true);
      publish(file);
      return file;
    }
    if (fd >= 0) ::close(fd);
    if (errno != EEXIST) return LoopFile{};
  }
  errno = EEXIST;
  return LoopFile{};
}

// The file `fd`, placed as `placed` says; `temp` its name apart, if any.
LoopFile take_placed(int fd, const char* temp, Placed placed) {
  if (temp[0] != '\0') remove_name(temp);
  if (placed == Placed::Folder) {
    ::close(fd);
    errno = EEXIST;
    return LoopFile{};
  }
  LoopFile file = opened(fd, placed == Placed::Named);
  publish(file);
  return file;
}

}  // namespace

LoopFile create_loop_file() {
  char temp[64] = "";
  int fd = make_unnamed();
  if (fd >= 0) {
    Placed placed = place(fd, temp);
    if (placed != Placed::NoLinks) return take_placed(fd, temp, placed);
    ::close(fd);  // no way to name it (no /proc): by a name apart
  }
  fd = make_named_apart(temp);
  if (fd < 0) return LoopFile{};
  Placed placed = place(fd, temp);
  if (placed != Placed::NoLinks) return take_placed(fd, temp, placed);
  ::close(fd);
  remove_name(temp);
  return take_the_name_directly();
}

void remove_loop_file(LoopFile& file) {
  if (file.fd < 0) return;
  // Removed while still locked, so that no other run has taken the name.
  if (file.named && name_names(file.dev, file.ino)) remove_name(kLoopFileName);
  leave_loop_file(file);
}

void leave_loop_file(LoopFile& file) {
  if (file.fd < 0) return;
  if (file.named) g_open = 0;
  ::close(file.fd);
  file = LoopFile{};
}

void remove_loop_file_at_signal() noexcept {
  if (g_open && name_names(g_dev, g_ino)) ::unlink(kLoopFileName);
}

}  // namespace zorv
