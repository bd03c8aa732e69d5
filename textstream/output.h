// Writing with the DOS text rules: every LF goes out as CR LF, every other
// byte (a CR included) unchanged, and closing adds nothing. A binary stream
// passes every byte. Output goes through stdio with a block-sized buffer;
// put() is inline. A console or a pipe sees each message as it ends; every
// failed write is kept as the stream's error, so a full disk shows at the
// latest when the stream is flushed or closed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

#include "textstream/streams.h"

// The block in which the layer stages bytes on their way elsewhere.
constexpr std::size_t k_stage_size = 16 * 1024;

// Writes to a descriptor opened elsewhere (a device in a test, say); the
// stream owns it and closing it only closes it.
[[nodiscard]] bool attach_output(OutStream& out, int fd, StreamMode mode);

// Flushes; false (errno set) if this or any earlier write failed.
[[nodiscard]] bool flush_output(OutStream& out);
// The end of a message or of a group of lines: a console or pipe gets what
// was written so far.
void end_message(OutStream& out);

// The slow path of the inline writes.
void note_write_error(OutStream& out);

inline void put_raw(OutStream& out, unsigned char c) {
  if (putc_unlocked(c, out.file) == EOF) note_write_error(out);
}

inline void put(OutStream& out, unsigned char c) {
  if (c == k_lf && out.mode == StreamMode::text) put_raw(out, k_cr);
  put_raw(out, c);
}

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

// For the layer's own units: makes file the stream's FILE, with buffer as
// its stdio buffer.
void setup_output(OutStream& out, std::FILE* file, bool owns, StreamMode mode,
                  char* buffer, std::size_t size);
// Flushes and closes the stream's FILE; false (errno set) if anything
// written failed to reach it.
[[nodiscard]] bool flush_and_close(OutStream& out);
