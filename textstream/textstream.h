// Text and binary streams with the old DOS text-mode rules, on every host.
//
// Reading a text stream drops every CR and holds back a run of 0x1A bytes
// until it is known whether anything follows it: a run that ends the raw
// file is never delivered. Writing a text stream turns every LF into CR LF.
// A binary stream passes bytes unchanged both ways. Data moves in blocks;
// get() and put() are inline and touch only a buffer in the common case.
//
// Output goes through stdio, so the normal exit flushes whatever is still
// buffered even when a fatal path skips destructors.
#pragma once

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

constexpr int k_eof = -1;
constexpr unsigned char k_cr = 0x0D;
constexpr unsigned char k_lf = 0x0A;
constexpr unsigned char k_eof_mark = 0x1A;
constexpr std::size_t k_block_size = 256 * 1024;

enum class StreamMode { text, binary };

// Stream buffers start on a page boundary: the kernel copies to and from
// page-aligned memory markedly faster.
constexpr std::size_t k_page_size = 4096;
struct PageAlignedDelete {
  void operator()(unsigned char* p) const {
    ::operator delete[](p, std::align_val_t{k_page_size});
  }
};
using PageBuffer = std::unique_ptr<unsigned char[], PageAlignedDelete>;
[[nodiscard]] PageBuffer make_page_buffer(std::size_t size);

// Identity of an open file, to tell whether two names reach the same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = false;
  bool known = false;
};

[[nodiscard]] bool same_file(const FileIdentity& a, const FileIdentity& b);
// True when path names an existing file that is the file of id.
[[nodiscard]] bool names_same_file(const char* path, const FileIdentity& id);

struct InStream {
  int fd = -1;
  bool owns = false;
  StreamMode mode = StreamMode::text;
  bool at_end = false;  // sticky: the raw end was met or a read failed
  int error = 0;        // errno of a failed read, 0 if none
  // Marks seen at the end of what was read so far; delivered only once a
  // byte other than 0x1A follows them, dropped at the end of the file.
  std::uint64_t held_marks = 0;
  // Marks known to be followed by data, delivered before buffer[pos..len).
  std::uint64_t due_marks = 0;
  std::size_t pos = 0;
  std::size_t len = 0;
  FileIdentity identity;
  PageBuffer buffer;

  InStream() = default;
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;
  ~InStream();
};

struct OutStream {
  std::FILE* file = nullptr;
  bool owns = false;
  StreamMode mode = StreamMode::text;
  bool interactive = false;  // not a disk file: flushed at each message end
  bool terminal = false;     // a terminal: names from input are shown escaped
  int error = 0;             // errno of the first failed write, 0 if none
  FileIdentity identity;
  PageBuffer buffer;
  // A created file is written under a temporary name in the directory
  // dir_fd and renamed to final_name once complete; slot is its place in the
  // list of temporary files that an interrupted run removes (-1: none).
  int dir_fd = -1;
  int slot = -1;
  std::string final_name;

  OutStream() = default;
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;
  ~OutStream();
};

// The three standard streams, all text streams. Call once at the start.
void setup_standard_streams();
[[nodiscard]] InStream& standard_input();
[[nodiscard]] OutStream& standard_output();
[[nodiscard]] OutStream& standard_error();

// Opens a file for reading. A directory fails like a missing file, with
// errno EISDIR. Returns false with errno set on failure.
[[nodiscard]] bool open_input(InStream& in, const char* path, StreamMode mode);
// Reads an already open descriptor; the stream does not own it.
void attach_input(InStream& in, int fd, StreamMode mode);
void close_input(InStream& in);

// How a file is created. The path's first `trusted` bytes are what the
// user gave (a -t directory, an input argument): the directory they name is
// reached as the system reaches any path. Every later directory component
// comes from input and is resolved beneath it, one at a time: a symbolic
// link, a ".." or a missing directory there fails (unless make_directories
// creates the missing ones, mode 0777 under the umask).
struct CreateOptions {
  StreamMode mode = StreamMode::text;
  mode_t permissions = 0666;  // the umask applies as for any created file
  std::size_t trusted = 0;
  bool make_directories = false;
};
// The temporary files of created outputs are named so in their directory,
// followed by six letters and digits.
constexpr std::string_view k_temporary_prefix = ".b7tmp.";

// Starts a file to be created at path: a fresh temporary file beside it,
// created exclusively with permissions. The existing entry at path is not
// touched: a regular file or a symbolic link is replaced as a name when the
// file is complete, anything else (a directory: EISDIR; a FIFO, device or
// socket: ENXIO) is refused at once, as is a regular file that the user may
// not write (EACCES), as opening it would be. Returns false with errno set.
[[nodiscard]] bool create_output(OutStream& out, std::string_view path,
                                 const CreateOptions& options);
// Writes to a descriptor opened elsewhere (a device in a test, say); the
// stream owns it and closing it only closes it.
[[nodiscard]] bool attach_output(OutStream& out, int fd, StreamMode mode);
// Flushes and closes; false (errno set) if any write, the flush or the close
// failed. A created file is then renamed over its final name; on failure its
// temporary file is removed and any existing file stays as it was. A stream
// that does not own its FILE is only flushed.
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

// Closes a created file that is not complete and removes it.
void abandon_output(OutStream& out);
// What became of a created file that a run stopped writing.
enum class Kept {
  kept,      // no file had its name: it is there, holding what was written
  existing,  // a file had its name and stays as it was; the part is removed
  failed,    // writing it failed (errno set); removed
};
// Keeps what was written of a created file under its final name, but never
// over an existing entry.
[[nodiscard]] Kept keep_partial_output(OutStream& out);
// Flushes; false (errno set) if this or any earlier write failed.
[[nodiscard]] bool flush_output(OutStream& out);
// The end of a message or of a group of lines: a console or pipe gets what
// was written so far.
void end_message(OutStream& out);

// The raw side of a text stream: a block of raw bytes in buffer[0..n) is
// cooked in place; true when it leaves something to deliver. The end of the
// raw input drops any held marks. feed_raw hands the stream a raw piece as
// if read(2) had returned it (at most k_block_size bytes; everything before
// must have been delivered): tests and fuzzers drive the rules with it.
bool cook_raw_block(InStream& in, std::size_t n);
void end_raw_input(InStream& in);
bool feed_raw(InStream& in, std::span<const unsigned char> raw);

// Slow paths of the inline calls.
[[nodiscard]] int get_slow(InStream& in);
void note_write_error(OutStream& out);

// The next byte 0..255, or k_eof.
[[nodiscard]] inline int get(InStream& in) {
  if (in.due_marks == 0 && in.pos < in.len) return in.buffer[in.pos++];
  return get_slow(in);
}

inline void put_raw(OutStream& out, unsigned char c) {
  if (putc_unlocked(c, out.file) == EOF) note_write_error(out);
}

inline void put(OutStream& out, unsigned char c) {
  if (c == k_lf && out.mode == StreamMode::text) put_raw(out, k_cr);
  put_raw(out, c);
}

// The next n delivered bytes where they lie in the buffer, when they are all
// there already; otherwise an empty span and nothing is consumed.
[[nodiscard]] inline std::span<const unsigned char> take_buffered(
    InStream& in, std::size_t n) {
  if (in.due_marks != 0 || in.len - in.pos < n) return {};
  const unsigned char* at = in.buffer.get() + in.pos;
  in.pos += n;
  return {at, n};
}

// The next run of delivered bytes, empty at the end. The span stays valid
// until the next read from the stream.
[[nodiscard]] std::span<const unsigned char> read_some(InStream& in);
// Fills dst with up to dst.size() bytes; fewer only at the end.
[[nodiscard]] std::size_t read_bytes(InStream& in,
                                     std::span<unsigned char> dst);
// Reads as fgets does: up to and including the next LF, at most max bytes.
// Returns the number stored in dst (not terminated), 0 at the end.
[[nodiscard]] std::size_t read_line_piece(InStream& in, char* dst,
                                          std::size_t max);

enum class LineEnd { line_feed, end_of_input };
// Drops the rest of the current line, its LF included.
[[nodiscard]] LineEnd skip_line(InStream& in);

// A line of any length read in pieces of bounded size.
enum class PartEnd {
  line_feed,     // the line ended here; its LF was taken, not stored
  end_of_input,  // the input ended before any LF
  more,          // dst is full and at least one more byte of the line
                 // follows, never its LF
};
struct LinePart {
  std::size_t length = 0;  // bytes stored in dst
  PartEnd end = PartEnd::end_of_input;
};
// Reads the current line into dst as far as dst has room.
[[nodiscard]] LinePart read_line_part(InStream& in, std::span<char> dst);

// The next byte without taking it, or k_eof.
[[nodiscard]] int peek(InStream& in);
// Drops the bytes at the front that occur in set; returns the next one as
// peek() does.
int skip_any_of(InStream& in, std::string_view set);

void write_bytes(OutStream& out, std::span<const unsigned char> bytes);

// The ways a text stream can turn LF into CR LF; write_bytes takes the
// fastest that the processor has. All give the same bytes.
enum class ExpandWay { bytes, sse2, avx2 };
[[nodiscard]] bool expand_way_available(ExpandWay way);
struct ExpandResult {
  std::size_t used = 0;     // bytes taken from the source
  std::size_t written = 0;  // bytes put in the destination
};
// Copies src to dst with every LF as CR LF, as far as dst has room; a CR LF
// is never split. Nothing is done by a way the processor lacks.
[[nodiscard]] ExpandResult expand_line_ends_by(
    ExpandWay way, std::span<const unsigned char> src,
    std::span<unsigned char> dst);
void write_text(OutStream& out, std::string_view text);
// The bytes that a written LF becomes on this stream: CR LF on a text
// stream, LF on a binary one.
[[nodiscard]] std::string_view line_end(const OutStream& out);
// Writes text whose line ends are already line_end(out), as a hot path
// that composes whole lines itself.
void write_translated(OutStream& out, std::string_view text);
// Writes one whole message and lets a console or pipe see it. A message for
// standard error first flushes standard output, so the two keep their order.
void write_message(OutStream& out, std::string_view message);

// A name or line from input as it may be shown on out: unchanged on a file
// or pipe; on a terminal every control character (C0, DEL, and C1 as a raw
// byte or in UTF-8) becomes a backslash and three octal digits, so that no
// name can move the cursor, clear a line or retitle the window.
[[nodiscard]] std::string shown_text(const OutStream& out,
                                     std::string_view text);
// The same escaping whatever the stream.
[[nodiscard]] std::string escape_controls(std::string_view text);

// printf into a string, for messages.
[[nodiscard]] std::string format_text(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
[[nodiscard]] std::string format_text_v(const char* format, std::va_list args)
    __attribute__((format(printf, 1, 0)));
