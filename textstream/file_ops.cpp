// Files already there, looked at and changed beneath the working directory:
// openat2 where the kernel has it, a walk one component at a time where it
// has not; changes on the descriptor of the entry checked.
#include "textstream/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "textstream/beneath.h"

namespace {

#ifdef O_PATH
constexpr int k_folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// The entry itself, a link included: opening it reads nothing, so neither
// a FIFO's writer nor a device notices.
constexpr int k_entry_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int k_folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int k_entry_flags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif
// Where the entry's descriptor cannot be changed through /proc, the file is
// opened again for reading, which never blocks and never takes a terminal.
constexpr int k_reopen_flags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Keeps errno across a close.
void close_keeping_errno(int fd) {
  const int error = errno;
  if (fd >= 0) ::close(fd);
  errno = error;
}

}  // namespace

int open_folder_by_walk(std::string_view path) {
  if (path.starts_with('/')) {
    errno = EXDEV;
    return -1;
  }
  int dir = openat(AT_FDCWD, ".", k_folder_flags);
  int depth = 0;
  for (std::size_t at = 0; dir >= 0 && at < path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string name(path.substr(at, slash - at));
    at = slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == ".." && depth == 0) {
      close_keeping_errno(dir);
      errno = EXDEV;
      return -1;
    }
    const int next = enter_beneath(dir, name, k_folder_flags);
    close_keeping_errno(dir);
    dir = next;
    depth += name == ".." ? -1 : 1;
  }
  return dir;
}

namespace {

// A descriptor of the directory at path ("" is the working directory).
int open_folder(std::string_view path) {
  const std::string name(path.empty() ? "." : path);
  const int fd = open_beneath_by_openat2(name, k_folder_flags);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return open_folder_by_walk(path);
}

// A path split at its last '/': the folder it is in and its last
// component. None when the path names a directory by its form (a trailing
// '/', ".", ".."), which is then looked at whole.
struct SplitPath {
  std::string_view folder, leaf;
  bool whole_folder = false;
};
SplitPath split_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  SplitPath split;
  if (slash != path.npos) {
    split.folder = path.substr(0, slash + 1);
    split.leaf = path.substr(slash + 1);
  } else {
    split.leaf = path;
  }
  split.whole_folder =
      split.leaf.empty() || split.leaf == "." || split.leaf == "..";
  return split;
}

// A path the system can be given at all.
bool usable(std::string_view path) {
  if (path.empty() || path.find('\0') != path.npos) {
    errno = EINVAL;
    return false;
  }
  if (path.starts_with('/')) {
    errno = EXDEV;
    return false;
  }
  return true;
}

// Runs a change on a descriptor that may change the entry: through /proc
// for an O_PATH descriptor, else on the file opened again, if it is still
// the file checked.
template <typename ByPath, typename ByFd>
bool change_entry(const RegularEntry& entry, ByPath by_path, ByFd by_fd) {
  if (entry.fd < 0) {
    errno = EBADF;
    return false;
  }
#ifdef O_PATH
  const std::string proc = "/proc/self/fd/" + std::to_string(entry.fd);
  if (by_path(proc.c_str())) return true;
  if (errno != ENOENT) return false;
  const int fd = openat(entry.folder, entry.leaf.c_str(), k_reopen_flags);
  if (fd < 0) return false;
  struct stat st {};
  bool done = false;
  if (fstat(fd, &st) != 0)
    done = false;
  else if (st.st_dev != entry.st.st_dev || st.st_ino != entry.st.st_ino)
    errno = ENOENT;  // swapped since it was checked
  else
    done = by_fd(fd);
  close_keeping_errno(fd);
  return done;
#else
  (void)by_path;
  return by_fd(entry.fd);
#endif
}

}  // namespace

RegularEntry::~RegularEntry() {
  if (fd >= 0) ::close(fd);
  if (folder >= 0) ::close(folder);
}

bool stat_beneath(std::string_view path, struct stat& st) {
  if (!usable(path)) return false;
  const SplitPath split = split_path(path);
  const int folder = open_folder(split.whole_folder ? path : split.folder);
  if (folder < 0) return false;
  const bool done = split.whole_folder
                        ? fstat(folder, &st) == 0
                        : fstatat(folder, std::string(split.leaf).c_str(), &st,
                                  AT_SYMLINK_NOFOLLOW) == 0;
  close_keeping_errno(folder);
  return done;
}

bool open_regular_entry(RegularEntry& entry, std::string_view path) {
  if (!usable(path)) return false;
  const SplitPath split = split_path(path);
  const int folder = open_folder(split.whole_folder ? path : split.folder);
  if (folder < 0) return false;
  if (split.whole_folder) {
    ::close(folder);
    errno = EISDIR;
    return false;
  }
  const std::string leaf(split.leaf);
  const int fd = openat(folder, leaf.c_str(), k_entry_flags);
  struct stat st {};
  int error = 0;
  if (fd < 0 || fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISLNK(st.st_mode))
    error = ELOOP;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = ENXIO;
  if (error != 0) {
    if (fd >= 0) ::close(fd);
    ::close(folder);
    errno = error;
    return false;
  }
  if (entry.fd >= 0) ::close(entry.fd);
  if (entry.folder >= 0) ::close(entry.folder);
  entry.fd = fd;
  entry.folder = folder;
  entry.leaf = leaf;
  entry.st = st;
  return true;
}

bool set_entry_mode(const RegularEntry& entry, mode_t mode) {
  const mode_t bits = mode & 0777;
  return change_entry(
      entry, [bits](const char* path) { return ::chmod(path, bits) == 0; },
      [bits](int fd) { return fchmod(fd, bits) == 0; });
}

bool set_entry_times(const RegularEntry& entry,
                     const std::array<timespec, 2>& times) {
  return change_entry(
      entry,
      [&times](const char* path) {
        return utimensat(AT_FDCWD, path, times.data(), 0) == 0;
      },
      [&times](int fd) { return futimens(fd, times.data()) == 0; });
}

bool set_mode_beneath(std::string_view path, mode_t mode) {
  RegularEntry entry;
  return open_regular_entry(entry, path) && set_entry_mode(entry, mode);
}

bool set_times_beneath(std::string_view path,
                       const std::array<timespec, 2>& times) {
  RegularEntry entry;
  return open_regular_entry(entry, path) && set_entry_times(entry, times);
}

bool remove_regular_beneath(std::string_view path) {
  if (!usable(path)) return false;
  const SplitPath split = split_path(path);
  if (split.whole_folder) {
    errno = EISDIR;
    return false;
  }
  const int folder = open_folder(split.folder);
  if (folder < 0) return false;
  const std::string leaf(split.leaf);
  struct stat st {};
  bool done = false;
  if (fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    done = false;
  else if (!S_ISREG(st.st_mode))
    errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  else
    done = unlinkat(folder, leaf.c_str(), 0) == 0;
  close_keeping_errno(folder);
  return done;
}
