// The kernels of the hot loops: finding a line end, writing every LF as
// CR LF (with or without dropping every CR), and passing whole lines. Each
// comes in the ways the processor may have: a byte at a time, eight bytes
// a step in an ordinary register, 16-byte and 32-byte vectors. Every way
// of a kernel gives exactly what the plain rule stated with it gives; the
// ways differ in speed only, and where a way may stop sooner, the caller
// goes on from there by the plain rule. They work on bytes in memory and
// know no streams: reading (input.h) and writing (output.h) call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "textstream/streams.h"
#include "textstream/tuning.h"

// Finding a line end. The plain rule: the first CR or LF in [p, end), or
// end. In the kernel in force (tuning.h) or in the one given.
[[nodiscard]] const unsigned char* find_line_end(const unsigned char* p,
                                                 const unsigned char* end);
[[nodiscard]] const unsigned char* find_line_end_by(Kernel kernel,
                                                    const unsigned char* p,
                                                    const unsigned char* end);

// The ways a text stream can turn LF into CR LF; write_bytes takes the one
// of the kernel in force (tuning.h). All give the same bytes.
enum class ExpandWay { bytes, sse2, avx2, words };
[[nodiscard]] bool expand_way_available(ExpandWay way);
// The way of the kernel in force.
[[nodiscard]] ExpandWay expand_way();

// Expanding. The plain rule: from p on, every LF is written at o as CR LF
// and every other byte (a CR included) as it stands, up to end or to the
// first byte whose output (two bytes for an LF) no longer fits before
// to_end; p and o are left past what was done. A CR LF is never split.
void expand_by(ExpandWay way, const unsigned char*& p, const unsigned char* end,
               unsigned char*& o, unsigned char* to_end);
// Transcribing, as reading from a text stream and writing to one would.
// The plain rule: as expanding, but every CR is dropped and takes no room.
void transcribe_by(ExpandWay way, const unsigned char*& p,
                   const unsigned char* end, unsigned char*& o,
                   unsigned char* to_end);

struct ExpandResult {
  std::size_t used = 0;     // bytes taken from the source
  std::size_t written = 0;  // bytes put in the destination
};
// Copies src to dst with every LF as CR LF, as far as dst has room; a CR LF
// is never split. Nothing is done by a way the processor lacks.
[[nodiscard]] ExpandResult expand_line_ends_by(
    ExpandWay way, std::span<const unsigned char> src,
    std::span<unsigned char> dst);

// Copies src to dst as reading it from a text stream and writing it to one
// would: every CR dropped, every LF written as CR LF, as far as dst has
// room; a CR LF is never split.
[[nodiscard]] ExpandResult transcribe_text_by(
    ExpandWay way, std::span<const unsigned char> src,
    std::span<unsigned char> dst);

// Passing whole lines from [p, end) to [o, o_end), as reading them from a
// text stream and writing them would. The plain rule, line by line: a line
// runs to its first CR or LF; one whose end is not in [p, end) (a CR as the
// last byte included) stops the run with block_end, and one whose CR is not
// right before its LF stops it with odd_line, both at the line's start. A
// line that begins with marker is taken, not written, and stops the run
// with marker past it; with exact_marker only a line that is marker alone
// does so, and a longer one is a body line. Any other line is written less
// its first byte when that is drop (-1: none), followed by CR LF when crlf,
// else by LF, and counted. With keep_crs (a binary input, whose CRs are
// bytes of the line) a line holding a CR anywhere stops the run with
// odd_line at its start, the marker line too. A line that might not fit in
// the room left stops the run with room at its start: how much slack each
// way needs differs (a few vectors at most), so a wider way may stop
// sooner, never later. The bytes way does nothing and gives room.
struct LineRun {
  const unsigned char* p;  // where the next line starts
  const unsigned char* end;
  unsigned char* o;  // where it goes
  unsigned char* o_end;
  std::string_view marker;
  int drop;
  bool crlf;                  // the output's line end: CR LF, or LF
  bool exact_marker = false;  // the closing line is the marker alone
  bool keep_crs = false;      // a CR is a byte of its line, not of its end
  // What was passed: lines, how many of them lost their first byte, and
  // how many ended in a CR LF, the CR dropped.
  std::uint64_t lines = 0;
  std::uint64_t dropped = 0;
  std::uint64_t crs = 0;
};
enum class RunStop { marker, block_end, odd_line, room };
// Passes what run holds by way; run.p and run.o are left past what was
// passed, run.lines, run.dropped and run.crs count it.
[[nodiscard]] RunStop pass_run_by(ExpandWay way, LineRun& run);
