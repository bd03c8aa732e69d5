// Reading with the DOS text rules, in blocks.
#include "textstream/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "textstream/kernels.h"

namespace {

// Turns raw read(2) blocks into the bytes a reader is given, with all progress kept in the
// InStream. refill reads a block into buffer, cook_raw_block applies the text rules to it in
// place, and the reading functions hand out due_marks first, then buffer[pos..len). Marks at the
// tail of a text block wait as held_marks: they become due when another byte follows and vanish
// when the input ends. A new block may come in only when the due marks and the buffer are used up,
// since cooking overwrites both.
const std::array<unsigned char, 4096> k_marks = [] {
  std::array<unsigned char, 4096> marks{};
  marks.fill(k_eof_mark);
  return marks;
}();

void ensure_buffer(InStream& in) {
  if (in.buffer) return;
  in.capacity = block_size();
  in.buffer = make_page_buffer(in.capacity);
}

std::size_t distance(const unsigned char* from, const unsigned char* to) {
  return static_cast<std::size_t>(to - from);
}

// Drops the CRs of buf[0..n) in place; returns the bytes kept.
std::size_t drop_carriage_returns(unsigned char* buf, std::size_t n) {
  auto* cr = static_cast<unsigned char*>(std::memchr(buf, k_cr, n));
  if (cr == nullptr) return n;
  // Nothing before the first CR moves. For "a\r\r\n", out starts at 1, the empty run between the
  // CRs moves nothing, the LF lands at 1, and 2 is returned.
  unsigned char* out = cr;
  const unsigned char* p = cr + 1;
  const unsigned char* end = buf + n;
  while (p < end) {
    const auto* next = static_cast<const unsigned char*>(
        std::memchr(p, k_cr, distance(p, end)));
    const unsigned char* stop = next ? next : end;
    // Source and target overlap when a run is longer than the gap left by the dropped CRs, so
    // memcpy would not do.
    std::memmove(out, p, distance(p, stop));
    out += stop - p;
    p = stop + 1;
  }
  return distance(buf, out);
}

// Cooks the raw bytes through the next LF, or all of them, in place: they
// become buffer[pos..len). Everything cooked before has been delivered.
void cook(InStream& in, bool whole) {
  unsigned char* raw = in.buffer.get() + in.raw_pos;
  std::size_t n = in.raw_end - in.raw_pos;
  if (!whole) {
    if (const void* lf = std::memchr(raw, k_lf, n))
      n = distance(raw, static_cast<const unsigned char*>(lf)) + 1;
  }
  in.pos = in.raw_pos;
  const std::size_t kept = drop_carriage_returns(raw, n);
  in.cooked_crs += n - kept;
  in.len = in.pos + kept;
  in.raw_pos += n;
}

void clear_block(InStream& in) {
  in.pos = in.len = in.raw_pos = in.raw_end = 0;
}

}  // namespace

bool cook_raw_block(InStream& in, std::size_t n) {
  clear_block(in);
  if (in.mode == StreamMode::binary) {
    in.len = n;
    return n > 0;
  }
  std::size_t kept = n;
  while (kept > 0 && in.buffer[kept - 1] == k_eof_mark) --kept;
  if (kept == 0) {
    in.held_marks += n;
    return false;
  }
  in.due_marks = in.held_marks;
  in.held_marks = n - kept;
  in.raw_end = kept;
  return true;
}

void end_raw_input(InStream& in) {
  in.at_end = true;
  in.held_marks = 0;  // a run of marks that ends the file is not data
  clear_block(in);
}

bool feed_raw(InStream& in, std::span<const unsigned char> raw) {
  ensure_buffer(in);
  const std::size_t n = std::min(raw.size(), in.capacity);
  std::memcpy(in.buffer.get(), raw.data(), n);
  return cook_raw_block(in, n);
}

namespace {

void (*g_standard_input_wait)() = nullptr;

// Reads raw blocks until one gives something to deliver. False at the end
// of the input or on a read error.
bool refill(InStream& in) {
  if (in.at_end || in.fd < 0) return false;
  ensure_buffer(in);
  if (in.fd == STDIN_FILENO && g_standard_input_wait != nullptr)
    g_standard_input_wait();
  for (;;) {
    ssize_t got = ::read(in.fd, in.buffer.get(), in.capacity);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) in.error = errno;
      end_raw_input(in);
      return false;
    }
    if (cook_raw_block(in, static_cast<std::size_t>(got))) return true;
  }
}

// Makes the next delivered bytes ready: due marks, or cooked bytes in
// buffer[pos..len). False at the end of the input.
bool fill(InStream& in, bool whole) {
  for (;;) {
    if (in.due_marks > 0 || in.pos < in.len) return true;
    if (in.raw_pos < in.raw_end) {
      cook(in, whole);
      continue;
    }
    if (!refill(in)) return false;
  }
}

}  // namespace

std::span<const unsigned char> peek_text_slow(InStream& in) {
  if (in.due_marks != 0 || !refill(in) || in.due_marks != 0) return {};
  return peek_text(in);
}

InStream::~InStream() {
  if (owns && fd >= 0) ::close(fd);
}

void set_standard_input_wait(void (*wait)()) { g_standard_input_wait = wait; }

bool open_input(InStream& in, const char* path, StreamMode mode) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  // open(2) accepts a directory for reading, so it has to be turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // close may change errno, so the reason is saved first.
    int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  // The old input is closed only after the new one has passed its checks, so a failure leaves the
  // stream as it was. It must precede attach_input, which overwrites fd without closing it.
  close_input(in);
  attach_input(in, fd, mode);
  // Set after attach_input, which clears it.
  in.owns = true;
  in.identity = identity_of(st);
  return true;
}

void attach_input(InStream& in, int fd, StreamMode mode) {
  in.fd = fd;
  in.owns = false;
  in.mode = mode;
  in.at_end = false;
  in.error = 0;
  in.held_marks = in.due_marks = 0;
  clear_block(in);
  in.identity = identity_of_fd(fd);
}

void close_input(InStream& in) {
  if (in.owns && in.fd >= 0) ::close(in.fd);
  in.fd = -1;
  in.owns = false;
  in.at_end = true;
  clear_block(in);
  in.held_marks = in.due_marks = 0;
}

int get_slow(InStream& in) {
  if (!fill(in, false)) return k_eof;
  if (in.due_marks > 0) {
    --in.due_marks;
    return k_eof_mark;
  }
  return in.buffer[in.pos++];
}

std::span<const unsigned char> read_some(InStream& in) {
  if (!fill(in, true)) return {};
  if (in.due_marks > 0) {
    auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(in.due_marks, k_marks.size()));
    in.due_marks -= n;
    return {k_marks.data(), n};
  }
  std::span<const unsigned char> run(in.buffer.get() + in.pos, in.len - in.pos);
  in.pos = in.len;
  return run;
}

std::size_t read_bytes(InStream& in, std::span<unsigned char> dst) {
  std::size_t done = 0;
  while (done < dst.size()) {
    if (in.due_marks == 0 && in.pos == in.len && in.raw_pos < in.raw_end)
      cook(in, true);
    if (in.due_marks == 0 && in.pos < in.len) {
      std::size_t n = std::min(dst.size() - done, in.len - in.pos);
      std::memcpy(dst.data() + done, in.buffer.get() + in.pos, n);
      in.pos += n;
      done += n;
      continue;
    }
    int c = get_slow(in);
    if (c == k_eof) break;
    dst[done++] = static_cast<unsigned char>(c);
  }
  return done;
}

std::size_t read_line_piece(InStream& in, char* dst, std::size_t max) {
  std::size_t done = 0;
  while (done < max) {
    if (in.due_marks == 0 && in.pos < in.len) {
      const unsigned char* from = in.buffer.get() + in.pos;
      std::size_t room = std::min(max - done, in.len - in.pos);
      const void* lf = std::memchr(from, k_lf, room);
      // The LF counts as part of the piece, unlike in read_line_part.
      std::size_t n = lf ? static_cast<std::size_t>(
                               static_cast<const unsigned char*>(lf) - from) +
                               1
                         : room;
      std::memcpy(dst + done, from, n);
      in.pos += n;
      done += n;
      if (lf) break;
      continue;
    }
    int c = get_slow(in);
    if (c == k_eof) break;
    dst[done++] = static_cast<char>(c);
    if (c == k_lf) break;
  }
  return done;
}

LineEnd skip_line(InStream& in) {
  for (;;) {
    if (in.due_marks == 0 && in.pos < in.len) {
      const unsigned char* from = in.buffer.get() + in.pos;
      const void* lf = std::memchr(from, k_lf, in.len - in.pos);
      if (lf != nullptr) {
        in.pos += distance(from, static_cast<const unsigned char*>(lf)) + 1;
        return LineEnd::line_feed;
      }
      in.pos = in.len;
      continue;
    }
    const int c = get_slow(in);
    // Also the answer when bytes were dropped but the last line had no LF.
    if (c == k_eof) return LineEnd::end_of_input;
    if (c == k_lf) return LineEnd::line_feed;
  }
}

LinePart read_line_part(InStream& in, std::span<char> dst) {
  std::size_t done = 0;
  while (done < dst.size()) {
    if (in.due_marks == 0 && in.pos < in.len) {
      const unsigned char* from = in.buffer.get() + in.pos;
      const std::size_t room = std::min(dst.size() - done, in.len - in.pos);
      const void* lf = std::memchr(from, k_lf, room);
      const std::size_t n =
          lf ? distance(from, static_cast<const unsigned char*>(lf)) : room;
      std::memcpy(dst.data() + done, from, n);
      in.pos += n;
      done += n;
      if (lf != nullptr) {
        ++in.pos;
        return {done, PartEnd::line_feed};
      }
      continue;
    }
    const int c = get_slow(in);
    if (c == k_eof) return {done, PartEnd::end_of_input};
    if (c == k_lf) return {done, PartEnd::line_feed};
    dst[done++] = static_cast<char>(c);
  }
  // A full piece: only the next byte tells whether the line goes on.
  const int next = peek(in);
  if (next == k_eof) return {done, PartEnd::end_of_input};
  if (next == k_lf) {
    (void)get(in);
    return {done, PartEnd::line_feed};
  }
  return {done, PartEnd::more};
}

int peek(InStream& in) {
  if (!fill(in, false)) return k_eof;
  return in.due_marks > 0 ? k_eof_mark : in.buffer[in.pos];
}

int skip_any_of(InStream& in, std::string_view set) {
  const auto in_set = [set](int c) {
    return set.find(static_cast<char>(c)) != std::string_view::npos;
  };
  for (;;) {
    if (in.due_marks == 0) {
      while (in.pos < in.len && in_set(in.buffer[in.pos])) ++in.pos;
      if (in.pos < in.len) return in.buffer[in.pos];
    }
    const int c = peek(in);
    // The end is tested first, because in_set narrows c to a char and k_eof could then match a
    // byte of the set.
    if (c == k_eof || !in_set(c)) return c;
    (void)get(in);
  }
}

LineView peek_line(InStream& in) {
  const std::span<const unsigned char> text = peek_text(in);
  if (text.empty()) return {};
  const unsigned char* p = text.data();
  const unsigned char* end = p + text.size();
  if (in.mode == StreamMode::binary) {
    const void* lf = std::memchr(p, k_lf, text.size());
    if (lf == nullptr) return {};
    return {p, distance(p, static_cast<const unsigned char*>(lf)), 1};
  }
  const unsigned char* stop = find_line_end(p, end);
  if (stop == end) return {};
  if (*stop == k_lf) return {p, distance(p, stop), 1};
  if (end - stop >= 2 && stop[1] == k_lf) return {p, distance(p, stop), 2};
  return {};
}
