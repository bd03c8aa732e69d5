// Writing with the DOS text rules.
#include "textstream/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "textstream/kernels.h"

namespace {

// Needs at to lie no further than end: a negative distance would turn into a huge count in the
// cast.
[[nodiscard]] std::size_t left(const unsigned char* at,
                               const unsigned char* end) {
  return static_cast<std::size_t>(end - at);
}

// Writes bytes[0..n) to fd whole; false (errno set) if that fails.
bool write_all(int fd, const unsigned char* bytes, std::size_t n) {
  while (n > 0) {
    // A write may take less than it was given: of 4096 bytes it may take 1000, and the next round
    // offers the other 3096.
    const ssize_t done = ::write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A write that returns 0 leaves errno as it was, so EIO is set here for the callers, which
      // report or record errno.
      if (done == 0) errno = EIO;
      return false;
    }
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// Room in the block after writing it out if it is full; false without a
// block to write in.
bool make_room(OutStream& out) {
  // write_block empties the block even when the write fails, so a stream with an error still has
  // room here and its bytes are gathered and dropped. Only a capacity of 0 gives false.
  if (out.used == out.capacity) write_block(out);
  if (out.capacity > 0) return true;
  if (out.error == 0) out.error = EBADF;
  return false;
}

}  // namespace

// Whatever the stream still held is forgotten, not written, and its earlier error is cleared. A
// block handed in is kept by pointer, so it must outlive the writing.
void setup_output(OutStream& out, int fd, bool owns, StreamMode mode,
                  unsigned char* block, std::size_t size) {
  out.fd = fd;
  out.owns = owns;
  out.mode = mode;
  out.error = 0;
  out.identity = identity_of_fd(fd);
  out.interactive = !out.identity.regular;
  out.terminal = !out.identity.regular && isatty(fd) == 1;
  if (block == nullptr) {
    if (!out.buffer) out.buffer = make_page_buffer(size);
    block = out.buffer.get();
  }
  out.block = block;
  out.capacity = size;
  out.used = 0;
}

bool flush_and_close(OutStream& out) {
  bool ok = flush_output(out);
  // The close stands before the test of ok, so the descriptor is closed even after a failed flush;
  // its own error counts only when the flush went well.
  if (out.fd >= 0 && ::close(out.fd) != 0 && ok) {
    out.error = errno;
    ok = false;
  }
  out.fd = -1;
  out.owns = false;
  out.used = 0;
  // The close may have changed errno since the flush failed, so the kept error is put back.
  if (!ok) errno = out.error;
  return ok;
}

bool attach_output(OutStream& out, int fd, StreamMode mode) {
  if (fd < 0) return false;
  setup_output(out, fd, true, mode, nullptr,
               output_block_size(k_output_block_size));
  return true;
}

void write_block(OutStream& out) {
  const std::size_t n = out.used;
  // Emptied ahead of every check: callers count on finding the whole block free afterwards, and
  // after an error the bytes are dropped rather than tried again.
  out.used = 0;
  if (n == 0 || out.error != 0) return;
  if (out.fd < 0) {
    out.error = EBADF;
    return;
  }
  if (!write_all(out.fd, out.block, n)) note_write_error(out);
}

bool flush_output(OutStream& out) {
  write_block(out);
  if (out.error != 0) errno = out.error;
  return out.error == 0;
}

void end_message(OutStream& out) {
  if (out.interactive) (void)flush_output(out);
}

void note_write_error(OutStream& out) {
  // The first error stays, and it is never recorded as 0, which would read as success.
  if (out.error == 0) out.error = errno != 0 ? errno : EIO;
}

void put_raw_slow(OutStream& out, unsigned char c) {
  if (make_room(out)) out.block[out.used++] = c;
}

// The start of the block comes back even when the write failed, so a caller sees the failure in
// the stream's error, not in the pointer.
unsigned char* output_room_slow(OutStream& out, std::size_t n) {
  if (out.capacity < n) return nullptr;
  write_block(out);
  return out.block;
}

namespace {

// Writes bytes as they stand.
void write_raw(OutStream& out, std::span<const unsigned char> bytes) {
  const unsigned char* p = bytes.data();
  const unsigned char* end = p + bytes.size();
  while (p < end) {
    // What fills whole blocks goes out where it lies.
    if (out.used == 0 && left(p, end) >= out.capacity && out.error == 0 &&
        out.fd >= 0) {
      if (!write_all(out.fd, p, left(p, end))) note_write_error(out);
      return;
    }
    if (!make_room(out)) return;
    const std::size_t n = std::min(left(p, end), out.capacity - out.used);
    std::memcpy(out.block + out.used, p, n);
    out.used += n;
    p += n;
  }
}

}  // namespace

void write_bytes(OutStream& out, std::span<const unsigned char> bytes) {
  if (out.mode == StreamMode::binary) {
    write_raw(out, bytes);
    return;
  }
  const unsigned char* p = bytes.data();
  const unsigned char* end = p + bytes.size();
  const ExpandWay way = expand_way();
  while (p < end) {
    // One LF becomes two bytes, so with a single byte left the loop could come to a stand in front
    // of it.
    if (out.capacity - out.used < 2) write_block(out);
    if (out.capacity < 2) {
      if (out.error == 0) out.error = EBADF;
      return;
    }
    unsigned char* o = out.block + out.used;
    expand_by(way, p, end, o, out.block + out.capacity);
    out.used = left(out.block, o);
  }
}

bool pass_block(InStream& in, OutStream& out) {
  if (!fast_paths()) return false;
  const std::span<const unsigned char> text = peek_text(in);
  if (text.empty()) return false;
  const unsigned char* p = text.data();
  const unsigned char* end = p + text.size();
  while (p < end) {
    if (out.capacity - out.used < 2) write_block(out);
    if (out.capacity < 2) {
      if (out.error == 0) out.error = EBADF;
      break;
    }
    unsigned char* o = out.block + out.used;
    unsigned char* to_end = out.block + out.capacity;
    const bool reads_text = in.mode == StreamMode::text;
    const bool writes_text = out.mode == StreamMode::text;
    if (reads_text && writes_text) {
      transcribe_by(expand_way(), p, end, o, to_end);
    } else if (writes_text) {
      expand_by(expand_way(), p, end, o, to_end);
    } else {
      // A binary stream is not passed this way: its CRs would need
      // dropping one by one.
      break;
    }
    out.used = left(out.block, o);
  }
  // Only what p has passed is taken from in; after a break the rest stays for the ordinary reads.
  take_text(in, left(text.data(), p));
  return p != text.data();
}

namespace {

// pass_lines and pass_exact_lines: exact for a closing line that is the
// marker alone on a binary input.
LinesPassed pass_lines_as(InStream& in, OutStream& out, std::string_view marker,
                          int drop, bool exact, PassedLines* passed) {
  const ExpandWay way = expand_way();
  for (;;) {
    const std::span<const unsigned char> text = peek_text(in);
    if (text.empty()) return LinesPassed::other;
    // Each run starts with at least half the block free: of 4096 bytes, 2048 used is left as it
    // is, 2049 is written out first.
    if (out.capacity - out.used < out.capacity / 2) write_block(out);
    if (out.block == nullptr) return LinesPassed::other;
    LineRun run{text.data(),
                text.data() + text.size(),
                out.block + out.used,
                out.block + out.capacity,
                marker,
                drop,
                out.mode == StreamMode::text,
                exact,
                exact};
    const RunStop stop = pass_run_by(way, run);
    const bool moved = run.p != text.data();
    take_text(in, left(text.data(), run.p));
    // The counts are added up over all the rounds, and before out.used moves, since bytes is
    // measured from its old value.
    if (passed != nullptr) {
      passed->lines += run.lines;
      passed->dropped += run.dropped;
      passed->crs += run.crs;
      passed->bytes += left(out.block + out.used, run.o);
    }
    out.used = left(out.block, run.o);
    switch (stop) {
      case RunStop::marker:
        return LinesPassed::marker;
      // After some progress another round may find more room; without any, the same line would
      // stop the run again and the loop would not end.
      case RunStop::room:
        // A line longer than half the block is for the ordinary reads.
        if (moved) continue;
        return LinesPassed::other;
      case RunStop::block_end:
        // A run that stops short of the end has met a line whose end is not in this block.
        if (run.p == run.end) continue;  // the next block may go on so
        return LinesPassed::other;
      case RunStop::odd_line:
        return LinesPassed::other;
    }
  }
}

}  // namespace

LinesPassed pass_lines(InStream& in, OutStream& out, std::string_view marker,
                       int drop, PassedLines* passed) {
  if (!fast_paths() || in.mode != StreamMode::text) return LinesPassed::other;
  return pass_lines_as(in, out, marker, drop, false, passed);
}

LinesPassed pass_exact_lines(InStream& in, OutStream& out,
                             std::string_view marker, int drop) {
  // Compared exactly, an empty marker would match the first empty line and end the body there.
  if (!fast_paths() || in.mode != StreamMode::binary || marker.empty())
    return LinesPassed::other;
  return pass_lines_as(in, out, marker, drop, true, nullptr);
}

void write_text(OutStream& out, std::string_view text) {
  // On a text stream each LF in text gains a CR here, so text that already ends in CR LF would go
  // out with two CRs.
  write_bytes(
      out, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::string_view line_end(const OutStream& out) {
  return out.mode == StreamMode::text ? "\r\n" : "\n";
}
