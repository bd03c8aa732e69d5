// Looking at and changing files already there, by names that came from
// input: only beneath the working directory, never through a symbolic link.
//
// A kit may name a link planted to reach a file the user never meant to
// give away, or a FIFO or a device. A name is resolved one way only: every
// directory component beneath the working directory, none of them a link,
// no absolute path and no ".." climbing out; the last component is looked
// at itself, never followed. A change is made on the descriptor of the entry
// that was checked, so that a name swapped a moment later changes nothing
// else. Only the permission bits 0777 are ever set.
//
// Each routine returns false with errno set:
//   ELOOP   a symbolic link at the name (for a change) or in a directory
//           component (always);
//   EXDEV   an absolute path, or ".." leading outside the directory;
//   EISDIR  a directory at the name (for a change);
//   ENXIO   a FIFO, device or socket at the name (for a change);
//   EINVAL  a path holding a NUL byte, or an empty one;
//   ENOENT, ENOTDIR, EACCES and the like as the system says them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <ctime>
#include <string>
#include <string_view>

// The entry at path as lstat gives it: a link at the last component is
// the link's own, never its target's. A path ending in '/' names a
// directory, and is looked at only as one.
[[nodiscard]] bool stat_beneath(std::string_view path, struct stat& st);

// A regular file beneath the working directory, held by a descriptor that
// reads and writes nothing (O_PATH where the system has it), for changing
// its mode and times. Closed when destroyed; never copied.
struct RegularEntry {
  int fd = -1;
  int folder = -1;   // the directory it is in, for a system without /proc
  std::string leaf;  // its name there
  struct stat st {};
  RegularEntry() = default;
  RegularEntry(const RegularEntry&) = delete;
  RegularEntry& operator=(const RegularEntry&) = delete;
  ~RegularEntry();
};

// Opens the regular file at path into entry (closing what entry held); a
// link, a directory or another kind of file is refused as above.
[[nodiscard]] bool open_regular_entry(RegularEntry& entry,
                                      std::string_view path);

// Sets the entry's permission bits to mode & 0777: the setuid, setgid and
// sticky bits are cleared, never set.
[[nodiscard]] bool set_entry_mode(const RegularEntry& entry, mode_t mode);

// Sets the entry's access and modification times, as utimensat takes them
// (UTIME_NOW and UTIME_OMIT included).
[[nodiscard]] bool set_entry_times(const RegularEntry& entry,
                                   const std::array<timespec, 2>& times);

// The same for a name, in one step each.
[[nodiscard]] bool set_mode_beneath(std::string_view path, mode_t mode);
[[nodiscard]] bool set_times_beneath(std::string_view path,
                                     const std::array<timespec, 2>& times);

// The road to a folder where the kernel has no openat2, open to
// tests: a descriptor of the directory at path ("" the working directory),
// every component entered without following a link, ".." never climbing
// above where the walk began; -1 with errno set.
[[nodiscard]] int open_folder_by_walk(std::string_view path);

// Removes the regular file at path: a link, a directory or another kind
// of file there is refused as above, and left as it is.
[[nodiscard]] bool remove_regular_beneath(std::string_view path);
