// The three standard streams and what a run writes to them: set up once at
// the start, written out at the exit whatever path leads there (even one
// that skips destructors), and whole messages that keep standard output
// and standard error in order. This unit stands above reading and writing
// (input.h, output.h), which never call up into it.
#pragma once

#include <string_view>

#include "textstream/streams.h"

// The three standard streams, all text streams. Call once at the start,
// before anything is opened: a standard descriptor that is closed gets
// /dev/null, so that no file of the run takes its number, and a write to a
// closed pipe or past the file-size limit fails as a write (EPIPE, EFBIG)
// instead of ending the run by SIGPIPE or SIGXFSZ. A write to standard
// output that was closed at the start fails (EBADF), as any failed write
// there, the /dev/null on it notwithstanding. From then on, a console
// or pipe on standard output shows everything written before the run waits
// to read standard input.
void setup_standard_streams();
[[nodiscard]] InStream& standard_input();
[[nodiscard]] OutStream& standard_output();
[[nodiscard]] OutStream& standard_error();

// Writes one whole message and lets a console or pipe see it. A message for
// standard error first flushes standard output, so the two keep their order.
void write_message(OutStream& out, std::string_view message);
