// Reading a file whose name came from input: only a regular file, only
// beneath the working directory, never through a symbolic link.
//
// A name from an archive or a mail may have been swapped for a link to a
// file the user never meant to give away, or for a FIFO or a device that
// never ends; such a name is refused, not read. The file is opened without
// blocking and checked on the descriptor itself (fstat), so that what is
// read is what was checked, whatever the name leads to a moment later.
#pragma once

#include <string>
#include <string_view>

#include "textstream/streams.h"

// Opens path, relative to the working directory, for reading as a regular
// file beneath it: no component may be a symbolic link, and neither an
// absolute path nor ".." may lead outside. On success in reads the file
// (in.owns, in.identity set) with ordinary blocking reads. Returns false
// with errno set and in untouched:
//   ELOOP   a symbolic link at the name or in a directory component;
//   EXDEV   an absolute path, or ".." leading outside the directory;
//   EISDIR  a directory at the name;
//   ENXIO   a FIFO, device or socket at the name;
//   EINVAL  a path holding a NUL byte (cut short there, it would name
//           another file);
//   ENOENT, ENOTDIR, EACCES and the like as opening the file would say.
[[nodiscard]] bool open_regular_beneath(InStream& in, std::string_view path,
                                        StreamMode mode);

// The road open_regular_beneath takes where the kernel has no openat2, open
// to tests: every directory component is entered without following a
// link, and ".." never climbs above where the walk began. The descriptor,
// opened without blocking and not yet checked to be a regular file, or -1
// with errno set.
[[nodiscard]] int open_regular_by_walk(std::string_view path);

// For the layer's own units, the two roads every lookup beneath takes:
// the entry at path opened with flags by openat2, beneath the working
// directory and through no link in any component (retried while a rename
// races it), or -1 with errno ENOSYS where the kernel has no openat2; and
// one component entered beneath dir with flags and O_NOFOLLOW, a link
// there failing with ELOOP.
[[nodiscard]] int open_beneath_by_openat2(const std::string& path, int flags);
[[nodiscard]] int enter_beneath(int dir, const std::string& name, int flags);
