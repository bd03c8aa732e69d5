// Writing with the DOS text rules: every LF goes out as CR LF, every other
// byte (a CR included) unchanged, and closing adds nothing. A binary stream
// passes every byte. What is written is gathered in the stream's own block
// and goes to its descriptor with one write a block; put() is inline, and
// the hot loops write into the block directly. A console or a pipe sees
// each message as it ends; every failed write is kept as the stream's
// error, so a full disk shows at the latest when the stream is flushed or
// closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "textstream/input.h"
#include "textstream/streams.h"

// A block for reworking what a created file holds, a piece at a time.
constexpr std::size_t k_stage_size = 16 * 1024;

// Writes to a descriptor opened elsewhere (a device in a test, say); the
// stream owns it and closing it only closes it.
[[nodiscard]] bool attach_output(OutStream& out, int fd, StreamMode mode);

// Flushes; false (errno set) if this or any earlier write failed.
[[nodiscard]] bool flush_output(OutStream& out);
// The end of a message or of a group of lines: a console or pipe gets what
// was written so far.
void end_message(OutStream& out);

void note_write_error(OutStream& out);
// Writes what the block holds to the descriptor and empties it.
void write_block(OutStream& out);
// The slow path of put_raw.
void put_raw_slow(OutStream& out, unsigned char c);

inline void put_raw(OutStream& out, unsigned char c) {
  if (out.used < out.capacity) {
    out.block[out.used++] = c;
    return;
  }
  put_raw_slow(out, c);
}

inline void put(OutStream& out, unsigned char c) {
  if (c == k_lf && out.mode == StreamMode::text) put_raw(out, k_cr);
  put_raw(out, c);
}

// Room in the block for the hot loops: at least n bytes, the block written
// out first when less is left; null when the block is smaller than n. What
// is put there goes to the file as it stands (line ends already as
// line_end() gives them) once commit_output hands it over.
[[nodiscard]] unsigned char* output_room_slow(OutStream& out, std::size_t n);
[[nodiscard]] inline unsigned char* output_room(OutStream& out, std::size_t n) {
  if (out.capacity - out.used >= n) return out.block + out.used;
  return output_room_slow(out, n);
}
// The room left in the block after output_room.
[[nodiscard]] inline std::size_t output_room_left(const OutStream& out) {
  return out.capacity - out.used;
}
inline void commit_output(OutStream& out, std::size_t n) { out.used += n; }

void write_bytes(OutStream& out, std::span<const unsigned char> bytes);

// Moves what in's block holds at hand (peek_text) to out as reading in and
// writing out would, straight into out's block. False when nothing was at
// hand that way (marks are due, the input has ended, or fast paths are
// off): the ordinary reads go on from there.
[[nodiscard]] bool pass_block(InStream& in, OutStream& out);

// Moves whole lines from in's block straight into out's, as reading them
// and writing them would, each less its first byte when that is drop (-1:
// none), up to the first line that begins with marker: that one is taken,
// not written, and marker comes back. Otherwise it stops at the first line
// that is not whole in the block, holds a CR that reading drops, or is
// longer than out's block, and gives other: the ordinary reads go on from
// that line. It gives other at once when fast paths are off or in is a
// binary stream.
// When passed is given, what was passed is added to it.
enum class LinesPassed { marker, other };
struct PassedLines {
  std::uint64_t lines = 0;    // lines written, the closing one not counted
  std::uint64_t dropped = 0;  // of them, those that lost their first byte
  std::uint64_t crs = 0;      // of them, those whose CR LF reading made LF
  std::uint64_t bytes = 0;    // what they came to, line ends included
};
[[nodiscard]] LinesPassed pass_lines(InStream& in, OutStream& out,
                                     std::string_view marker, int drop,
                                     PassedLines* passed = nullptr);

// As pass_lines, for a binary in, as a shell reads a body: the closing
// line is marker alone (one that merely begins with it is a body line),
// and a line holding a CR, the closing one too, gives other before
// anything of it is passed, for the ordinary reads to keep its CRs. It
// gives other at once when fast paths are off, in is a text stream or
// marker is empty.
[[nodiscard]] LinesPassed pass_exact_lines(InStream& in, OutStream& out,
                                           std::string_view marker, int drop);

void write_text(OutStream& out, std::string_view text);
// The bytes that a written LF becomes on this stream: CR LF on a text
// stream, LF on a binary one.
[[nodiscard]] std::string_view line_end(const OutStream& out);

// For the layer's own units: makes fd the stream's descriptor, writing in
// block[0..size), or in a block of its own when block is null.
void setup_output(OutStream& out, int fd, bool owns, StreamMode mode,
                  unsigned char* block, std::size_t size);
// Flushes and closes the stream's descriptor; false (errno set) if anything
// written failed to reach it.
[[nodiscard]] bool flush_and_close(OutStream& out);
