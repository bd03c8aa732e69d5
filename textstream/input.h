// Reading with the DOS text rules: every CR is dropped, and a run of 0x1A
// bytes that ends the file is never delivered (the stream reports the end
// at its first byte, however often it is read again); a 0x1A with data
// after it is data. A binary stream passes every byte. Data comes in blocks
// of k_block_size; get() is inline and touches only the buffer in the
// common case. Lines of any length are read in pieces of bounded size.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "textstream/streams.h"

// Opens a file for reading. A directory fails like a missing file, with
// errno EISDIR. Returns false with errno set on failure.
[[nodiscard]] bool open_input(InStream& in, const char* path, StreamMode mode);
// Reads an already open descriptor; the stream does not own it.
void attach_input(InStream& in, int fd, StreamMode mode);
void close_input(InStream& in);

// The raw side of a text stream: a block of raw bytes in buffer[0..n) is
// cooked in place; true when it leaves something to deliver. The end of the
// raw input drops any held marks. feed_raw hands the stream a raw piece as
// if read(2) had returned it (at most k_block_size bytes; everything before
// must have been delivered): tests and fuzzers drive the rules with it.
bool cook_raw_block(InStream& in, std::size_t n);
void end_raw_input(InStream& in);
bool feed_raw(InStream& in, std::span<const unsigned char> raw);

// The slow path of get().
[[nodiscard]] int get_slow(InStream& in);

// The next byte 0..255, or k_eof.
[[nodiscard]] inline int get(InStream& in) {
  if (in.due_marks == 0 && in.pos < in.len) return in.buffer[in.pos++];
  return get_slow(in);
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
