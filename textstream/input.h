// Reading with the DOS text rules: every CR is dropped, and a run of 0x1A
// bytes that ends the file is never delivered (the stream reports the end
// at its first byte, however often it is read again); a 0x1A with data
// after it is data. A binary stream passes every byte. Data comes in blocks
// of block_size(); get() is inline and touches only the buffer in the
// common case. Lines of any length are read in pieces of bounded size, and
// whole lines can be read where they lie in the block.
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
// Called before every read of standard input (descriptor 0), which may
// wait: the layer above shows there what the run wrote to a console before
// it waits (standard_streams.h). Null: nothing is called.
void set_standard_input_wait(void (*wait)());

// The raw side of a text stream: a block of raw bytes in buffer[0..n) is
// taken in; true when it leaves something to deliver. The end of the raw
// input drops any held marks. feed_raw hands the stream a raw piece as if
// read(2) had returned it (at most block_size() bytes; everything before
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

// Reading where the bytes lie, for the hot loops.
//
// peek_text gives the next bytes of the block as they stand: on a text
// stream they may still hold CRs, which reading drops. A reader takes a
// prefix of them with take_text; it must take only whole lines (or, on a
// binary stream, any bytes) and skip the CRs in what it took itself. An
// empty span says that nothing is at hand this way (marks are due, or the
// input has ended): the other reads then go on and tell the end. The span
// stays valid until the next read from the stream.
[[nodiscard]] std::span<const unsigned char> peek_text_slow(InStream& in);
[[nodiscard]] inline std::span<const unsigned char> peek_text(InStream& in) {
  if (in.due_marks == 0) {
    if (in.pos < in.len) return {in.buffer.get() + in.pos, in.len - in.pos};
    if (in.raw_pos < in.raw_end)
      return {in.buffer.get() + in.raw_pos, in.raw_end - in.raw_pos};
  }
  return peek_text_slow(in);
}
inline void take_text(InStream& in, std::size_t n) {
  if (in.pos < in.len)
    in.pos += n;
  else
    in.raw_pos += n;
}

// A whole line where it lies: its bytes without the line end, and the line
// end's size: 1 for an LF, 2 for a CR LF on a text stream.
struct LineView {
  const unsigned char* data = nullptr;
  std::size_t length = 0;
  std::size_t end = 0;
};
// The next line, when it lies whole in the block and holds no CR but one
// right before its LF (reading would drop it). Otherwise data is null:
// the line runs on past the block, holds a CR elsewhere, or marks are due
// or the input has ended; the other reads then take it. Nothing is taken.
[[nodiscard]] LineView peek_line(InStream& in);
inline void take_line(InStream& in, const LineView& line) {
  take_text(in, line.length + line.end);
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
