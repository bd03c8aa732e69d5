// Text and binary streams with the old DOS text-mode rules, on every host.
#include "textstream/textstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t k_stage_size = 16 * 1024;
constexpr std::size_t k_stdout_buffer_size = 1024 * 1024;

InStream g_stdin;
OutStream g_stdout;
OutStream g_stderr;
// stdio keeps pointing at these until the exit has flushed it.
alignas(k_page_size) char g_stdout_buffer[k_stdout_buffer_size];
char g_stderr_buffer[4096];

const std::array<unsigned char, 4096> k_marks = [] {
  std::array<unsigned char, 4096> marks{};
  marks.fill(k_eof_mark);
  return marks;
}();

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.regular = S_ISREG(st.st_mode);
  id.known = true;
  return id;
}

FileIdentity identity_of_fd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return identity_of(st);
}

void ensure_buffer(InStream& in) {
  if (!in.buffer) in.buffer = make_page_buffer(k_block_size);
}

std::size_t distance(const unsigned char* from, const unsigned char* to) {
  return static_cast<std::size_t>(to - from);
}

// Drops the CRs of buf[0..n) in place; returns the bytes kept.
std::size_t drop_carriage_returns(unsigned char* buf, std::size_t n) {
  auto* cr = static_cast<unsigned char*>(std::memchr(buf, k_cr, n));
  if (cr == nullptr) return n;
  unsigned char* out = cr;
  const unsigned char* p = cr + 1;
  const unsigned char* end = buf + n;
  while (p < end) {
    const auto* next = static_cast<const unsigned char*>(
        std::memchr(p, k_cr, distance(p, end)));
    const unsigned char* stop = next ? next : end;
    std::memmove(out, p, distance(p, stop));
    out += stop - p;
    p = stop + 1;
  }
  return distance(buf, out);
}

}  // namespace

bool cook_raw_block(InStream& in, std::size_t n) {
  in.pos = 0;
  if (in.mode == StreamMode::binary) {
    in.len = n;
    return n > 0;
  }
  std::size_t kept = n;
  while (kept > 0 && in.buffer[kept - 1] == k_eof_mark) --kept;
  if (kept == 0) {
    in.held_marks += n;
    in.len = 0;
    return false;
  }
  in.due_marks = in.held_marks;
  in.held_marks = n - kept;
  in.len = drop_carriage_returns(in.buffer.get(), kept);
  return in.len > 0 || in.due_marks > 0;
}

void end_raw_input(InStream& in) {
  in.at_end = true;
  in.held_marks = 0;  // a run of marks that ends the file is not data
  in.pos = in.len = 0;
}

bool feed_raw(InStream& in, std::span<const unsigned char> raw) {
  ensure_buffer(in);
  std::memcpy(in.buffer.get(), raw.data(), std::min(raw.size(), k_block_size));
  return cook_raw_block(in, std::min(raw.size(), k_block_size));
}

namespace {

// Reads raw blocks until one gives something to deliver. False at the end
// of the input or on a read error.
bool refill(InStream& in) {
  if (in.at_end || in.fd < 0) return false;
  ensure_buffer(in);
  // A console or pipe shows everything written before the program waits.
  if (in.fd == STDIN_FILENO && g_stdout.interactive && g_stdout.file)
    std::fflush(g_stdout.file);
  for (;;) {
    ssize_t got = ::read(in.fd, in.buffer.get(), k_block_size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) in.error = errno;
      end_raw_input(in);
      return false;
    }
    if (cook_raw_block(in, static_cast<std::size_t>(got))) return true;
  }
}

void fwrite_checked(OutStream& out, const void* data, std::size_t n) {
  if (n != 0 && fwrite_unlocked(data, 1, n, out.file) != n)
    note_write_error(out);
}

// Line-end expansion: copies from [p, end) to [o, to_end) with every LF as
// CR LF, as far as both reach, and advances p and o past what was done. A
// line end is never split: the CR and its LF go out together.
//
// The wide versions move the input a whole vector a step whatever it holds,
// so that no load waits for the previous step. The vector is stored whole;
// each LF then gets its CR, and the rest of the vector is stored again one
// place further on. The first LF needs no branch: a vector without one
// writes a CR and a copy past its own end, which the next step overwrites.
// A step reads at most two vectors and writes at most three.

[[nodiscard]] std::size_t left(const unsigned char* at,
                               const unsigned char* end) {
  return static_cast<std::size_t>(end - at);
}

void expand_tail(const unsigned char*& p, const unsigned char* end,
                 unsigned char*& o, unsigned char* to_end) {
  while (p < end) {
    const unsigned char c = *p;
    if (left(o, to_end) < (c == k_lf ? 2u : 1u)) break;
    ++p;
    if (c == k_lf) *o++ = k_cr;
    *o++ = c;
  }
}

#if defined(__x86_64__)

void expand_sse2(const unsigned char*& from, const unsigned char* end,
                 unsigned char*& to, unsigned char* to_end) {
  constexpr std::size_t width = 16;
  const unsigned char* p = from;
  unsigned char* o = to;
  const __m128i lf = _mm_set1_epi8(static_cast<char>(k_lf));
  while (left(p, end) >= 2 * width && left(o, to_end) >= 3 * width) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    auto mask =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    auto k = static_cast<std::size_t>(
        std::countr_zero(mask | (std::uint32_t{1} << width)));
    o[k] = k_cr;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k + 1),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
    std::size_t shift = mask != 0 ? 1 : 0;
    mask &= mask - 1;
    while (mask != 0) {  // rare: lines are mostly longer than a vector
      k = static_cast<std::size_t>(std::countr_zero(mask));
      o[k + shift] = k_cr;
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(o + k + shift + 1),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
      ++shift;
      mask &= mask - 1;
    }
    p += width;
    o += width + shift;
  }
  from = p;
  to = o;
}

[[gnu::target("avx2")]] void expand_avx2(const unsigned char*& from,
                                         const unsigned char* end,
                                         unsigned char*& to,
                                         unsigned char* to_end) {
  constexpr std::size_t width = 32;
  const unsigned char* p = from;
  unsigned char* o = to;
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(k_lf));
  while (left(p, end) >= 2 * width && left(o, to_end) >= 3 * width) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
    auto k = static_cast<std::size_t>(
        std::countr_zero(std::uint64_t{mask} | (std::uint64_t{1} << width)));
    o[k] = k_cr;
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(o + k + 1),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
    std::size_t shift = mask != 0 ? 1 : 0;
    mask &= mask - 1;
    while (mask != 0) {
      k = static_cast<std::size_t>(std::countr_zero(mask));
      o[k + shift] = k_cr;
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(o + k + shift + 1),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
      ++shift;
      mask &= mask - 1;
    }
    p += width;
    o += width + shift;
  }
  from = p;
  to = o;
}

#endif

void expand_by(ExpandWay way, const unsigned char*& p, const unsigned char* end,
               unsigned char*& o, unsigned char* to_end) {
#if defined(__x86_64__)
  if (way == ExpandWay::avx2) expand_avx2(p, end, o, to_end);
  if (way == ExpandWay::sse2) expand_sse2(p, end, o, to_end);
#endif
  expand_tail(p, end, o, to_end);
}

void expand_line_ends(const unsigned char*& p, const unsigned char* end,
                      unsigned char*& o, unsigned char* to_end) {
  static const ExpandWay fastest =
      expand_way_available(ExpandWay::avx2)   ? ExpandWay::avx2
      : expand_way_available(ExpandWay::sse2) ? ExpandWay::sse2
                                              : ExpandWay::bytes;
  expand_by(fastest, p, end, o, to_end);
}

void setup_output(OutStream& out, std::FILE* file, bool owns, StreamMode mode,
                  char* buffer, std::size_t size) {
  out.file = file;
  out.owns = owns;
  out.mode = mode;
  out.error = 0;
  out.identity = identity_of_fd(fileno(file));
  out.interactive = !out.identity.regular;
  out.terminal = isatty(fileno(file)) == 1;
  std::setvbuf(file, buffer, _IOFBF, size);
}

}  // namespace

PageBuffer make_page_buffer(std::size_t size) {
  return PageBuffer(static_cast<unsigned char*>(
      ::operator new[](size, std::align_val_t{k_page_size})));
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

bool names_same_file(const char* path, const FileIdentity& id) {
  struct stat st {};
  return stat(path, &st) == 0 && same_file(identity_of(st), id);
}

InStream::~InStream() {
  if (owns && fd >= 0) ::close(fd);
}

OutStream::~OutStream() {
  if (owns && file != nullptr) std::fclose(file);
}

void setup_standard_streams() {
  attach_input(g_stdin, STDIN_FILENO, StreamMode::text);
  setup_output(g_stdout, stdout, false, StreamMode::text, g_stdout_buffer,
               sizeof g_stdout_buffer);
  setup_output(g_stderr, stderr, false, StreamMode::text, g_stderr_buffer,
               sizeof g_stderr_buffer);
  g_stderr.interactive = true;  // every message reaches it at once
}

InStream& standard_input() { return g_stdin; }
OutStream& standard_output() { return g_stdout; }
OutStream& standard_error() { return g_stderr; }

bool open_input(InStream& in, const char* path, StreamMode mode) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  close_input(in);
  attach_input(in, fd, mode);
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
  in.pos = in.len = 0;
  in.identity = identity_of_fd(fd);
}

void close_input(InStream& in) {
  if (in.owns && in.fd >= 0) ::close(in.fd);
  in.fd = -1;
  in.owns = false;
  in.at_end = true;
  in.pos = in.len = 0;
  in.held_marks = in.due_marks = 0;
}

bool open_output(OutStream& out, const char* path, StreamMode mode) {
  // The name may come from an archive or a mail: an existing FIFO with no
  // reader would block the open for ever, so it fails at once (ENXIO).
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* file = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
                        ? nullptr
                        : fdopen(fd, "wb");
  if (file == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  if (out.file != nullptr && out.owns) std::fclose(out.file);
  if (!out.buffer) out.buffer = make_page_buffer(k_block_size);
  setup_output(out, file, true, mode, reinterpret_cast<char*>(out.buffer.get()),
               k_block_size);
  return true;
}

bool close_output(OutStream& out) {
  if (out.file == nullptr) return out.error == 0;
  bool ok = flush_output(out);
  if (out.owns) {
    if (std::fclose(out.file) != 0 && ok) {
      out.error = errno;
      ok = false;
    }
    out.file = nullptr;
    out.owns = false;
  }
  if (!ok) errno = out.error;
  return ok;
}

bool flush_output(OutStream& out) {
  if (out.file != nullptr && std::fflush(out.file) != 0) note_write_error(out);
  if (out.error != 0) errno = out.error;
  return out.error == 0;
}

void end_message(OutStream& out) {
  if (out.interactive && out.file != nullptr) (void)flush_output(out);
}

int get_slow(InStream& in) {
  for (;;) {
    if (in.due_marks > 0) {
      --in.due_marks;
      return k_eof_mark;
    }
    if (in.pos < in.len) return in.buffer[in.pos++];
    if (!refill(in)) return k_eof;
  }
}

void note_write_error(OutStream& out) {
  if (out.error == 0) out.error = errno != 0 ? errno : EIO;
}

std::span<const unsigned char> read_some(InStream& in) {
  for (;;) {
    if (in.due_marks > 0) {
      auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(in.due_marks, k_marks.size()));
      in.due_marks -= n;
      return {k_marks.data(), n};
    }
    if (in.pos < in.len) {
      std::span<const unsigned char> run(in.buffer.get() + in.pos,
                                         in.len - in.pos);
      in.pos = in.len;
      return run;
    }
    if (!refill(in)) return {};
  }
}

std::size_t read_bytes(InStream& in, std::span<unsigned char> dst) {
  std::size_t done = 0;
  while (done < dst.size()) {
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
  for (;;) {
    if (in.due_marks > 0) return k_eof_mark;
    if (in.pos < in.len) return in.buffer[in.pos];
    if (!refill(in)) return k_eof;
  }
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
    if (c == k_eof || !in_set(c)) return c;
    (void)get(in);
  }
}

void write_bytes(OutStream& out, std::span<const unsigned char> bytes) {
  if (out.mode == StreamMode::binary) {
    fwrite_checked(out, bytes.data(), bytes.size());
    return;
  }
  const unsigned char* p = bytes.data();
  const unsigned char* end = p + bytes.size();
  std::array<unsigned char, k_stage_size> stage;
  while (p < end) {
    unsigned char* o = stage.data();
    expand_line_ends(p, end, o, stage.data() + stage.size());
    fwrite_checked(out, stage.data(), left(stage.data(), o));
  }
}

bool expand_way_available(ExpandWay way) {
#if defined(__x86_64__)
  if (way == ExpandWay::avx2) return __builtin_cpu_supports("avx2");
  return true;
#else
  return way == ExpandWay::bytes;
#endif
}

ExpandResult expand_line_ends_by(ExpandWay way,
                                 std::span<const unsigned char> src,
                                 std::span<unsigned char> dst) {
  const unsigned char* p = src.data();
  unsigned char* o = dst.data();
  if (expand_way_available(way))
    expand_by(way, p, p + src.size(), o, o + dst.size());
  return {left(src.data(), p), left(dst.data(), o)};
}

void write_text(OutStream& out, std::string_view text) {
  write_bytes(
      out, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::string_view line_end(const OutStream& out) {
  return out.mode == StreamMode::text ? "\r\n" : "\n";
}

void write_translated(OutStream& out, std::string_view text) {
  fwrite_checked(out, text.data(), text.size());
}

void write_message(OutStream& out, std::string_view message) {
  if (&out == &g_stderr) (void)flush_output(g_stdout);
  write_text(out, message);
  end_message(out);
}

namespace {

void append_octal(std::string& out, unsigned char c) {
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + (c >> 6)));
  out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
  out.push_back(static_cast<char>('0' + (c & 7)));
}

// The length of the well-formed UTF-8 sequence at text[at], 0 if there is
// none there.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = lead >= 0xF0 && lead <= 0xF4   ? 4
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                                                 : 0;
  if (n == 0 || text.size() - at < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) {
      append_octal(out, c);
      ++at;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    const std::size_t n = utf8_sequence(text, at);
    const unsigned char second =
        n == 2 ? static_cast<unsigned char>(text[at + 1]) : 0;
    if (n == 0 && c <= 0x9F) {  // a raw C1 control
      append_octal(out, c);
      ++at;
    } else if (n == 2 && c == 0xC2 && second <= 0x9F) {  // C1 in UTF-8
      append_octal(out, c);
      append_octal(out, second);
      at += 2;
    } else {  // other text: a character, or a byte of another code page
      const std::size_t take = n == 0 ? 1 : n;
      out.append(text.substr(at, take));
      at += take;
    }
  }
  return out;
}

std::string shown_text(const OutStream& out, std::string_view text) {
  return out.terminal ? escape_controls(text) : std::string(text);
}

std::string format_text(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = format_text_v(format, args);
  va_end(args);
  return text;
}

std::string format_text_v(const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}
