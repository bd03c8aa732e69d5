// Created files: the walk beneath a directory, replacing, appending,
// cut-short files.
#include "textstream/created_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "textstream/output.h"
#include "textstream/temporaries.h"

namespace {

// Closes fd and fails with error.
bool close_and_fail(int fd, int error) {
  if (fd >= 0) ::close(fd);
  errno = error;
  return false;
}

// Closes fd and gives no descriptor, with error.
int no_descriptor(int fd, int error) {
  close_and_fail(fd, error);
  return -1;
}

#ifdef O_PATH
constexpr int k_directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int k_directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens the directory component name beneath dir, never through a symbolic
// link; creates it first if asked and missing. Closes dir.
int open_beneath(int dir, const std::string& name, bool make) {
  if (name == "..") {
    close_and_fail(dir, EPERM);
    return -1;
  }
  int next = openat(dir, name.c_str(), k_directory_flags | O_NOFOLLOW);
  if (next < 0 && errno == ENOENT && make) {
    if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
      close_and_fail(dir, errno);
      return -1;
    }
    next = openat(dir, name.c_str(), k_directory_flags | O_NOFOLLOW);
  }
  const int error = errno;
  ::close(dir);
  if (next < 0) errno = error;
  return next;
}

// The directory the last created file went in, held open so that a run of
// files in one deep folder walks its components once. It is reused for a
// path whose directory part begins with its own, the user's part ending at
// the same place, from the same working directory, while it is still
// linked in. It is where a walk led, held as a shell holds the directory it
// entered with cd: files and directories made beneath it since do not
// change where its path leads, the programs never rename or remove a
// directory, and one that another process moves takes the files with it,
// as it would a walk in progress, never through a link.
struct LastDirectory {
  int fd = -1;
  std::string path;  // the directory part, up to and with its last slash
  std::size_t base_end = 0;
  // The working directory it was reached from (none for an absolute base).
  dev_t home_device = 0;
  ino_t home_inode = 0;
};
LastDirectory g_last;

void forget_last_directory() {
  if (g_last.fd >= 0) ::close(g_last.fd);
  g_last = LastDirectory{};
}

// The working directory that a relative path starts from, or none; false if
// it cannot be told, and nothing is then reused.
bool home_of(std::string_view base, dev_t& device, ino_t& inode) {
  device = 0;
  inode = 0;
  if (base.starts_with('/')) return true;
  struct stat st {};
  if (::stat(".", &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

// A descriptor of the last directory when dir_part lies in it or beneath
// it, at then where the components still to walk begin; -1 otherwise.
int reuse_last_directory(std::string_view dir_part, std::size_t base_end,
                         dev_t home_device, ino_t home_inode, std::size_t& at) {
  if (g_last.fd < 0 || g_last.base_end != base_end ||
      g_last.home_device != home_device || g_last.home_inode != home_inode ||
      !dir_part.starts_with(g_last.path))
    return -1;
  struct stat st {};
  if (fstat(g_last.fd, &st) != 0 || st.st_nlink == 0) {
    forget_last_directory();  // removed: its path may lead elsewhere now
    return -1;
  }
  const int dir = fcntl(g_last.fd, F_DUPFD_CLOEXEC, 3);
  if (dir >= 0) at = g_last.path.size();
  return dir;
}

// Holds dir as the last directory, reached by dir_part.
void remember_last_directory(int dir, std::string_view dir_part,
                             std::size_t base_end, dev_t home_device,
                             ino_t home_inode) {
  if (g_last.fd >= 0 && g_last.path == dir_part &&
      g_last.base_end == base_end && g_last.home_device == home_device &&
      g_last.home_inode == home_inode)
    return;
  forget_last_directory();
  g_last.fd = fcntl(dir, F_DUPFD_CLOEXEC, 3);
  if (g_last.fd < 0) return;
  g_last.path = dir_part;
  g_last.base_end = base_end;
  g_last.home_device = home_device;
  g_last.home_inode = home_inode;
}

// Opens the directory that the file at path goes in; leaf gets the file's
// own name. The user's part of the path is reached as any path is, the rest
// one component at a time beneath it, or beneath the last directory when
// the path lies in it.
int open_parent_directory(std::string_view path, const CreateOptions& options,
                          std::string_view& leaf) {
  const std::size_t last_slash = path.rfind('/');
  const std::size_t dir_end =
      last_slash == std::string_view::npos ? 0 : last_slash + 1;
  leaf = path.substr(dir_end);
  const std::size_t trusted = std::min(options.trusted, dir_end);
  const std::size_t base_slash = path.substr(0, trusted).rfind('/');
  const std::size_t base_end =
      base_slash == std::string_view::npos ? 0 : base_slash + 1;
  const std::string_view dir_part = path.substr(0, dir_end);
  // A path with nothing to walk costs one open: it is not worth holding.
  dev_t home_device = 0;
  ino_t home_inode = 0;
  const bool held = dir_end > base_end &&
                    home_of(path.substr(0, base_end), home_device, home_inode);
  std::size_t at = base_end;
  int dir = held ? reuse_last_directory(dir_part, base_end, home_device,
                                        home_inode, at)
                 : -1;
  if (dir < 0) {
    const std::string base(path.substr(0, base_end));
    dir = ::open(base.empty() ? "." : base.c_str(), k_directory_flags);
  }
  while (dir >= 0 && at < dir_end) {
    const std::size_t stop = path.find('/', at);
    const std::string name(path.substr(at, stop - at));
    at = stop + 1;
    if (name.empty() || name == ".") continue;
    dir = open_beneath(dir, name, options.make_directories);
  }
  if (held && dir >= 0)
    remember_last_directory(dir, dir_part, base_end, home_device, home_inode);
  return dir;
}

// The regular file that a created file replaces.
struct Replaced {
  mode_t permissions = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// Whether the entry at leaf may be replaced by a created file; a regular
// file there is described in replaced, which is left alone otherwise.
bool may_replace(int dir, const std::string& leaf,
                 std::optional<Replaced>& replaced) {
  if (leaf.empty()) {
    errno = EISDIR;
    return false;
  }
  struct stat st {};
  if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISLNK(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode)) {
    errno = ENXIO;  // what opening a FIFO without a reader would say
    return false;
  }
  replaced = Replaced{st.st_mode & 0777, st.st_uid, st.st_gid};
  // A file the user could not write is not replaced either.
  return faccessat(dir, leaf.c_str(), W_OK, AT_EACCESS) == 0;
}

// A file that replaces another's is given its owner and group where this
// process may (a member of the file's group may give that group alone), so
// that its owner can still write it. Done before the permission bits are
// set: a change of owner may clear some of them.
void keep_owner(int fd, const Replaced& replaced) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  if (st.st_uid == replaced.owner && st.st_gid == replaced.group) return;
  if (fchown(fd, replaced.owner, replaced.group) == 0) return;
  if (st.st_gid != replaced.group)
    (void)fchown(fd, static_cast<uid_t>(-1), replaced.group);
}

// Opens the regular file at leaf to go on from it, with flags: never
// through a link, never blocking on a FIFO or device swapped in since it
// was looked at, and checked on the descriptor itself. -1 with errno set.
int open_regular_at(int dir, const std::string& leaf, int flags,
                    struct stat& st) {
  int fd;
  do {
    fd = openat(dir, leaf.c_str(),
                flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EMLINK) errno = ELOOP;  // what some systems say of a link
    return -1;
  }
  if (fstat(fd, &st) != 0) return no_descriptor(fd, errno);
  if (S_ISDIR(st.st_mode)) return no_descriptor(fd, EISDIR);
  if (!S_ISREG(st.st_mode)) return no_descriptor(fd, ENXIO);
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
    return no_descriptor(fd, errno);
  return fd;
}

// Copies the regular file at leaf into fd, the fresh temporary file, which
// has already taken its permission bits as any replacing file does.
// Nothing at leaf leaves fd empty.
bool copy_existing(int dir, const std::string& leaf, int fd) {
  struct stat st {};
  const int from = open_regular_at(dir, leaf, O_RDONLY, st);
  if (from < 0) return errno == ENOENT;
  const PageBuffer block = make_page_buffer(k_block_size);
  for (;;) {
    const ssize_t n = ::read(from, block.get(), k_block_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return close_and_fail(from, errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w =
          ::write(fd, block.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return close_and_fail(from, errno);
      done += w;
    }
  }
  ::close(from);
  return true;
}

// Forgets the temporary file of a created output, removing it if asked.
void release_created(OutStream& out, bool remove) {
  if (out.slot < 0) return;
  release_temporary(out.slot, remove);
  ::close(out.dir_fd);
  out.dir_fd = -1;
  out.slot = -1;
  out.final_name.clear();
}

// Closes an own file appended in place, cut back to the length it had, so
// that an append that did not complete leaves it as it was. The stream's
// error stays; false (errno set) if the file could not be cut back.
bool cut_back(OutStream& out) {
  const int error = out.error;
  out.used = 0;  // what is still in the block was never written
  bool ok = ftruncate(out.fd, out.appended_from) == 0;
  const int cut_error = errno;
  (void)flush_and_close(out);
  out.error = error;
  out.appended_from = -1;
  if (!ok) errno = cut_error;
  return ok;
}

// The run's own file at leaf, opened to append to it in place and placed
// at its end; -1 with errno set. One with another name besides is not
// written into (EMLINK), so that the general way replaces the name.
int open_own_file(int dir, const std::string& leaf) {
  struct stat st {};
  // Read and written: what was appended can be reworked as in any created
  // file, and positioned writes go where they are asked, as they would not
  // in append mode.
  const int fd = open_regular_at(dir, leaf, O_RDWR, st);
  if (fd < 0) return -1;
  if (st.st_nlink != 1) return no_descriptor(fd, EMLINK);
  if (lseek(fd, 0, SEEK_END) < 0) return no_descriptor(fd, errno);
  return fd;
}

bool append_in_place(OutStream& out, int fd, const CreateOptions& options) {
  const off_t length = lseek(fd, 0, SEEK_CUR);
  if (out.fd >= 0 && out.owns) (void)flush_and_close(out);
  setup_output(out, fd, true, options.mode, nullptr,
               output_block_size(k_output_block_size));
  out.appended_from = length;
  return true;
}

// The general way: a fresh temporary file beside the name, listed for
// removal, started as a copy of the file at the name when appending.
bool create_beside(OutStream& out, int dir, const std::string& leaf,
                   const std::optional<Replaced>& replaced,
                   const CreateOptions& options) {
  // A file that is replaced keeps what its owner allowed, as writing into
  // it would, and the umask has no say; a new file gets its own.
  const bool keeps = replaced && options.keep_replaced_permissions;
  const mode_t permissions =
      keeps ? replaced->permissions & options.replaced_at_most
            : options.permissions;
  int fd = -1;
  const int slot = create_temporary(dir, permissions, fd);
  if (slot < 0) return close_and_fail(dir, errno);
  if (replaced) keep_owner(fd, *replaced);
  if (keeps || options.exact_permissions) (void)fchmod(fd, permissions);
  if (options.append && !copy_existing(dir, leaf, fd)) {
    const int error = errno;
    release_temporary(slot, true);
    close_and_fail(fd, error);
    return close_and_fail(dir, error);
  }
  if (out.fd >= 0 && out.owns) (void)flush_and_close(out);
  setup_output(out, fd, true, options.mode, nullptr,
               output_block_size(k_output_block_size));
  out.dir_fd = dir;
  out.slot = slot;
  out.final_name = leaf;
  return true;
}

}  // namespace

bool create_output(OutStream& out, std::string_view path,
                   const CreateOptions& options) {
  if (out.slot >= 0 || out.appended_from >= 0) abandon_output(out);
  if (path.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  std::string_view leaf_view;
  const int dir = open_parent_directory(path, options, leaf_view);
  if (dir < 0) return false;
  const std::string leaf(leaf_view);
  std::optional<Replaced> replaced;
  if (!may_replace(dir, leaf, replaced)) return close_and_fail(dir, errno);
  if (options.append && options.own_file && replaced) {
    const int fd = open_own_file(dir, leaf);
    if (fd >= 0) {
      ::close(dir);
      return append_in_place(out, fd, options);
    }
    // Gone meanwhile, or with another name besides: the general way.
    if (errno != ENOENT && errno != EMLINK) return close_and_fail(dir, errno);
  }
  return create_beside(out, dir, leaf, replaced, options);
}

bool close_output(OutStream& out) {
  if (out.slot >= 0) {
    bool ok = flush_and_close(out);
    if (ok && renameat(out.dir_fd, temporary_name(out.slot), out.dir_fd,
                       out.final_name.c_str()) != 0) {
      out.error = errno;
      ok = false;
    }
    release_created(out, !ok);
    if (!ok) errno = out.error;
    return ok;
  }
  out.appended_from = -1;
  if (out.fd < 0) return out.error == 0;
  if (!out.owns) return flush_output(out);
  return flush_and_close(out);
}

off_t output_offset(OutStream& out) {
  if (!flush_output(out)) return -1;
  const off_t at = lseek(out.fd, 0, SEEK_CUR);
  if (at < 0) note_write_error(out);
  return at;
}

void truncate_output(OutStream& out, off_t offset) {
  if (!flush_output(out)) return;
  if (ftruncate(out.fd, offset) != 0 ||
      lseek(out.fd, offset, SEEK_SET) != offset)
    note_write_error(out);
}

void insert_output_byte(OutStream& out, off_t offset, unsigned char c) {
  const off_t end = output_offset(out);
  if (end < offset) return;
  const int fd = out.fd;
  // From the back, a block at a time, so that nothing is read after it
  // has been overwritten.
  std::array<unsigned char, k_stage_size> block;
  for (off_t stop = end; stop > offset;) {
    const auto n = static_cast<std::size_t>(
        std::min<off_t>(stop - offset, static_cast<off_t>(block.size())));
    const off_t from = stop - static_cast<off_t>(n);
    if (pread(fd, block.data(), n, from) != static_cast<ssize_t>(n) ||
        pwrite(fd, block.data(), n, from + 1) != static_cast<ssize_t>(n)) {
      note_write_error(out);
      return;
    }
    stop = from;
  }
  if (pwrite(fd, &c, 1, offset) != 1 || lseek(fd, end + 1, SEEK_SET) != end + 1)
    note_write_error(out);
}

// A created file that is dropped unfinished is removed; any other stream
// that owns its descriptor is flushed and closed.
OutStream::~OutStream() {
  if (slot >= 0 || appended_from >= 0) {
    abandon_output(*this);
    return;
  }
  if (owns && fd >= 0) (void)flush_and_close(*this);
}

void abandon_output(OutStream& out) {
  if (out.appended_from >= 0) {
    cut_back(out);
    return;
  }
  if (out.slot < 0) return;
  const int error = out.error;
  (void)flush_and_close(out);
  out.error = error;
  release_created(out, true);
}

Kept keep_partial_output(OutStream& out) {
  if (out.appended_from >= 0)
    return cut_back(out) ? Kept::existing : Kept::failed;
  if (out.slot < 0) return Kept::failed;
  if (!flush_and_close(out)) {
    const int error = errno;
    release_created(out, true);
    errno = error;
    return Kept::failed;
  }
  const char* from = temporary_name(out.slot);
  const char* to = out.final_name.c_str();
  int done = -1;
#ifdef RENAME_NOREPLACE
  done = renameat2(out.dir_fd, from, out.dir_fd, to, RENAME_NOREPLACE);
  if (done != 0 && errno != EINVAL && errno != ENOSYS) {
    const int error = errno;
    release_created(out, true);
    errno = error;
    return error == EEXIST ? Kept::existing : Kept::failed;
  }
#endif
  if (done != 0) {
    // A link fails on an existing name as well; the temporary name then goes.
    done = linkat(out.dir_fd, from, out.dir_fd, to, 0);
    const int error = errno;
    release_created(out, true);
    errno = error;
    if (done != 0) return error == EEXIST ? Kept::existing : Kept::failed;
    return Kept::kept;
  }
  release_created(out, false);
  return Kept::kept;
}
