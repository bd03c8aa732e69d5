// Writing with the DOS text rules.
#include "textstream/output.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "textstream/created_file.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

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

}  // namespace

void setup_output(OutStream& out, std::FILE* file, bool owns, StreamMode mode,
                  char* buffer, std::size_t size) {
  out.file = file;
  out.owns = owns;
  out.mode = mode;
  out.error = 0;
  out.identity = identity_of_fd(fileno(file));
  out.interactive = !out.identity.regular;
  out.terminal = !out.identity.regular && isatty(fileno(file)) == 1;
  std::setvbuf(file, buffer, _IOFBF, size);
}

OutStream::~OutStream() {
  if (slot >= 0) {
    abandon_output(*this);
    return;
  }
  if (owns && file != nullptr) std::fclose(file);
}

// Flushes and closes the stream's FILE; false (errno set) if anything
// written failed to reach it.
bool flush_and_close(OutStream& out) {
  bool ok = flush_output(out);
  if (out.file != nullptr && std::fclose(out.file) != 0 && ok) {
    out.error = errno;
    ok = false;
  }
  out.file = nullptr;
  out.owns = false;
  if (!ok) errno = out.error;
  return ok;
}

bool attach_output(OutStream& out, int fd, StreamMode mode) {
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) return false;
  if (!out.buffer) out.buffer = make_page_buffer(k_block_size);
  setup_output(out, file, true, mode, reinterpret_cast<char*>(out.buffer.get()),
               k_block_size);
  return true;
}

bool flush_output(OutStream& out) {
  if (out.file != nullptr && std::fflush(out.file) != 0) note_write_error(out);
  if (out.error != 0) errno = out.error;
  return out.error == 0;
}

void end_message(OutStream& out) {
  if (out.interactive && out.file != nullptr) (void)flush_output(out);
}

void note_write_error(OutStream& out) {
  if (out.error == 0) out.error = errno != 0 ? errno : EIO;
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
  if (&out == &standard_error()) (void)flush_output(standard_output());
  write_text(out, message);
  end_message(out);
}
