// Created files: the one way the programs make a file, whose name may come
// from a stranger's mail or archive.
//
// A file is written under a temporary name (k_temporary_prefix and six
// letters and digits) in its own directory, created exclusively, and
// renamed over its name only once complete: a reader of the old file reads
// it whole, a failed run leaves it as it was, and a link at the name is
// replaced as a name, never followed. Directory components that come from
// input are entered one at a time beneath the user's directory, never
// through a symbolic link or "..". An ending signal, or an exit that
// leaves a file unfinished, removes its temporary file (temporaries.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "textstream/streams.h"
#include "textstream/temporaries.h"

// How a file is created. The path's first `trusted` bytes are what the
// user gave (a -t directory, an input argument): the directory they name is
// reached as the system reaches any path. Every later directory component
// comes from input and is resolved beneath it, one at a time: a symbolic
// link, a ".." or a missing directory there fails (unless make_directories
// creates the missing ones, mode 0777 under the umask). The directory the
// last file went in is held open (one descriptor), so that a run of files
// in one deep folder walks it once: a path in it or beneath it, from the
// same working directory with the user's part ending at the same place,
// goes on from it. Held as a shell holds the directory it entered with cd:
// a folder removed meanwhile is walked again, one that another process
// moves away takes the files with it, and nothing beneath it is reached
// through a link either way.
struct CreateOptions {
  StreamMode mode = StreamMode::text;
  // A new file's permission bits; the umask (and a default ACL of the
  // directory) applies as for any created file, unless exact_permissions.
  mode_t permissions = 0666;
  bool exact_permissions = false;
  // A regular file at the name gives the file that replaces it its own
  // permission bits, as writing into it would (the umask has no say), but
  // never more than these. Unless keep_replaced_permissions is false: then
  // the file has `permissions` whatever it replaces.
  mode_t replaced_at_most = 0777;
  bool keep_replaced_permissions = true;
  std::size_t trusted = 0;
  bool make_directories = false;
  // The file starts as a copy of the regular file now at its name, with
  // that file's permission bits, owner and group, as a shell's ">>" goes on
  // from it; with nothing there it starts empty. Only a regular file is
  // gone on from, however the name changes meanwhile: it is opened without
  // following a link and without blocking, and checked on the descriptor.
  // A symbolic link there fails (ELOOP), a directory EISDIR, a FIFO,
  // device or socket ENXIO.
  bool append = false;
  // With append: the file at the name was made by this run, so no reader
  // holds it from before the run and nothing of it needs keeping whole.
  // Appending then writes straight into it, costing what it appends, not a
  // copy of the whole file; cut short, abandoned or kept partial, it is cut
  // back to the length it had (an ending signal or an exit meanwhile leaves
  // what was appended: no temporary file stands for it). It is written at
  // positions, not in append mode, so that the rework routines below work
  // on it as on any created file. The rules of append hold all the same (a
  // regular file only, opened without following a link or blocking); a file
  // with another name besides (a hard link) goes the general way, written
  // beside and renamed, so that no other file is ever written into. Files
  // that were there before the run must not be marked so.
  bool own_file = false;
};

// Starts a file to be created at path: a fresh temporary file beside it,
// created exclusively under a name never used before (a file already at a
// drawn name, a planted hard link among them, is never opened: another
// name is drawn), with permissions or those of the file it replaces. A file
// that replaces one of another owner or group keeps that owner and group
// where the process may give them (root may; a member of the group may
// give that group); otherwise it is the creator's, as any new file. The
// existing entry at path is not touched: a regular file or a symbolic link is
// replaced as a name when the file is complete, anything else (a directory:
// EISDIR; a FIFO, device or socket: ENXIO) is refused at once, as is a regular
// file that the user may not write (EACCES), as opening it would be. A path
// that holds a NUL byte names nothing the system can open (EINVAL): cut
// short there, it would name another file. Returns false with errno set.
[[nodiscard]] bool create_output(OutStream& out, std::string_view path,
                                 const CreateOptions& options);

// Flushes and closes; false (errno set) if any write, the flush or the close
// failed. A created file is then renamed over its final name; on failure its
// temporary file is removed and any existing file stays as it was. An own
// file appended in place is closed where it is. A stream that does not own
// its FILE is only flushed.
[[nodiscard]] bool close_output(OutStream& out);
// A created file is a regular file of this run's own, so what was written
// of it can still be reworked. Each of these flushes first; a failure is
// kept as a write error of the stream.
// Where the next byte goes, -1 if that cannot be told.
[[nodiscard]] off_t output_offset(OutStream& out);
// Cuts the file back to offset; writing goes on there.
void truncate_output(OutStream& out, off_t offset);
// Puts the byte c in at offset, moving what follows one place on; writing
// goes on at the end.
void insert_output_byte(OutStream& out, off_t offset, unsigned char c);

// Closes a created file that is not complete and removes it; an own file
// appended in place is cut back to the length it had.
void abandon_output(OutStream& out);
// What became of a created file that a run stopped writing.
enum class Kept {
  kept,      // no file had its name: it is there, holding what was written
  existing,  // a file had its name and stays as it was; the part is removed
  failed,    // writing it failed (errno set); removed
};
// Keeps what was written of a created file under its final name, but never
// over an existing entry: an own file appended in place is cut back to the
// length it had (existing), as the file it went on from would stay.
[[nodiscard]] Kept keep_partial_output(OutStream& out);
