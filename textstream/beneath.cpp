// Reading a file from input beneath the working directory: openat2 where
// the kernel has it, a walk one component at a time where it has not.
#include "textstream/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "textstream/input.h"

#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#endif

namespace {

// A FIFO or a device is opened without blocking, so that opening one
// cannot hang the run before it is refused; no terminal becomes ours.
constexpr int k_leaf_flags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#ifdef O_PATH
constexpr int k_walk_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int k_walk_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
void close_dir(int dir) {
  if (dir != AT_FDCWD) ::close(dir);
}

}  // namespace

int open_beneath_by_openat2(const std::string& path, int flags) {
#if defined(__linux__) && defined(SYS_openat2)
  // openat2 says EAGAIN when a rename raced the walk; it is tried again
  // this often before the failure stands.
  constexpr int k_max_resolve_retries = 16;
  open_how how{};
  how.flags = static_cast<unsigned>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  for (int attempt = 0; attempt <= k_max_resolve_retries; ++attempt) {
    fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return static_cast<int>(fd);
#else
  (void)path;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

int enter_beneath(int dir, const std::string& name, int flags) {
  const int next = openat(dir, name.c_str(), flags | O_NOFOLLOW);
  if (next >= 0 || errno != ENOTDIR) return next;
  // A component that could not be entered as a directory is told as a
  // link when it is one.
  struct stat st {};
  errno = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISLNK(st.st_mode)
              ? ELOOP
              : ENOTDIR;
  return -1;
}

// The same resolution without openat2: every directory component entered
// with O_NOFOLLOW, ".." only as deep as the walk went.
int open_regular_by_walk(std::string_view path) {
  if (path.starts_with('/')) {
    errno = EXDEV;
    return -1;
  }
  int dir = AT_FDCWD;
  int depth = 0;
  std::size_t at = 0;
  for (std::size_t slash; (slash = path.find('/', at)) != path.npos;
       at = slash + 1) {
    const std::string name(path.substr(at, slash - at));
    if (name.empty() || name == ".") continue;
    if (name == ".." && depth == 0) {
      close_dir(dir);
      errno = EXDEV;
      return -1;
    }
    const int next = enter_beneath(dir, name, k_walk_flags);
    const int error = errno;
    close_dir(dir);
    if (next < 0) {
      errno = error;
      return -1;
    }
    dir = next;
    depth += name == ".." ? -1 : 1;
  }
  const std::string leaf(path.substr(at));
  if (leaf == ".." && depth == 0) {
    close_dir(dir);
    errno = EXDEV;
    return -1;
  }
  int fd;
  do {
    fd = openat(dir, leaf.empty() ? "." : leaf.c_str(), k_leaf_flags);
  } while (fd < 0 && errno == EINTR);
  const int error = errno;
  close_dir(dir);
  errno = error;
  return fd;
}

bool open_regular_beneath(InStream& in, std::string_view path,
                          StreamMode mode) {
  if (path.find('\0') != path.npos) {
    errno = EINVAL;
    return false;
  }
  const std::string name(path);
  int fd = open_beneath_by_openat2(name, k_leaf_flags);
  if (fd < 0 && errno == ENOSYS) fd = open_regular_by_walk(name);
  if (fd < 0) return false;
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = ENXIO;  // no device to read a file from
  // Reading blocks from here on, as it does for any file.
  else if (const int flags = fcntl(fd, F_GETFL);
           flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    error = errno;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return false;
  }
  close_input(in);
  attach_input(in, fd, mode);
  in.owns = true;
  in.identity = identity_of(st);
  return true;
}
