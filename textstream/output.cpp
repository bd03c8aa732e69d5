// Writing with the DOS text rules.
#include "textstream/output.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "textstream/created_file.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Writes bytes[0..n) to fd whole; false (errno set) if that fails.
bool write_all(int fd, const unsigned char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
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

constexpr std::uint64_t k_ones = 0x0101010101010101u;
constexpr std::uint64_t k_highs = 0x8080808080808080u;

// The high bit of every byte of word that is zero; the lowest one set
// marks the first such byte.
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
  return (word - k_ones) & ~word & k_highs;
}

// Eight bytes a step in an ordinary register: stored whole, then the part
// after an LF moves on behind its CR.
void expand_words(const unsigned char*& from, const unsigned char* end,
                  unsigned char*& to, unsigned char* to_end) {
  if constexpr (std::endian::native != std::endian::little) return;
  const unsigned char* p = from;
  unsigned char* o = to;
  while (left(p, end) >= 8 && left(o, to_end) >= 16) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    std::memcpy(o, &word, sizeof word);
    const std::uint64_t lfs = zero_bytes(word ^ (k_lf * k_ones));
    if (lfs == 0) {
      p += 8;
      o += 8;
      continue;
    }
    const auto k = static_cast<std::size_t>(std::countr_zero(lfs) / 8);
    o[k] = k_cr;
    o[k + 1] = k_lf;
    p += k + 1;
    o += k + 2;
  }
  from = p;
  to = o;
}

// Transcribing: every CR dropped, every LF written as CR LF.

void transcribe_tail(const unsigned char*& p, const unsigned char* end,
                     unsigned char*& o, unsigned char* to_end) {
  while (p < end) {
    const unsigned char c = *p;
    if (c == k_cr) {
      ++p;
      continue;
    }
    if (left(o, to_end) < (c == k_lf ? 2u : 1u)) break;
    ++p;
    if (c == k_lf) *o++ = k_cr;
    *o++ = c;
  }
}

// width bytes from p, room for twice as many at o.
unsigned char* transcribe_bytes(const unsigned char* p, std::size_t width,
                                unsigned char* o) {
  for (std::size_t i = 0; i < width; ++i) {
    const unsigned char c = p[i];
    if (c == k_cr) continue;
    if (c == k_lf) *o++ = k_cr;
    *o++ = c;
  }
  return o;
}

void transcribe_words(const unsigned char*& from, const unsigned char* end,
                      unsigned char*& to, unsigned char* to_end) {
  if constexpr (std::endian::native != std::endian::little) return;
  const unsigned char* p = from;
  unsigned char* o = to;
  while (left(p, end) >= 8 && left(o, to_end) >= 16) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    std::memcpy(o, &word, sizeof word);
    const std::uint64_t hits =
        zero_bytes(word ^ (k_lf * k_ones)) | zero_bytes(word ^ (k_cr * k_ones));
    if (hits == 0) {
      p += 8;
      o += 8;
      continue;
    }
    const auto k = static_cast<std::size_t>(std::countr_zero(hits) / 8);
    o += k;
    if (p[k] == k_lf) {
      *o++ = k_cr;
      *o++ = k_lf;
    }
    p += k + 1;
  }
  from = p;
  to = o;
}

#if defined(__x86_64__)

// A vector without a CR is expanded as above; one whose every CR stands
// right before an LF, and every LF right after a CR, is copied as it
// stands (CR LF reads as LF and is written as CR LF); any other goes a
// byte at a time.
void transcribe_sse2(const unsigned char*& from, const unsigned char* end,
                     unsigned char*& to, unsigned char* to_end) {
  constexpr std::size_t width = 16;
  const unsigned char* p = from;
  unsigned char* o = to;
  const __m128i lf = _mm_set1_epi8(static_cast<char>(k_lf));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(k_cr));
  while (left(p, end) >= 2 * width && left(o, to_end) >= 3 * width) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    auto mask =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    const auto crs =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    if (crs != 0) {
      o = (crs << 1) == mask ? o + width : transcribe_bytes(p, width, o);
      p += width;
      continue;
    }
    auto k = static_cast<std::size_t>(
        std::countr_zero(mask | (std::uint32_t{1} << width)));
    o[k] = k_cr;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k + 1),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
    std::size_t shift = mask != 0 ? 1 : 0;
    mask &= mask - 1;
    while (mask != 0) {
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

[[gnu::target("avx2")]] void transcribe_avx2(const unsigned char*& from,
                                             const unsigned char* end,
                                             unsigned char*& to,
                                             unsigned char* to_end) {
  constexpr std::size_t width = 32;
  const unsigned char* p = from;
  unsigned char* o = to;
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(k_lf));
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(k_cr));
  while (left(p, end) >= 2 * width && left(o, to_end) >= 3 * width) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
    const auto crs = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
    if (crs != 0) {
      o = (std::uint64_t{crs} << 1) == mask ? o + width
                                            : transcribe_bytes(p, width, o);
      p += width;
      continue;
    }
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
  if (way == ExpandWay::words) expand_words(p, end, o, to_end);
  expand_tail(p, end, o, to_end);
}

void transcribe_by(ExpandWay way, const unsigned char*& p,
                   const unsigned char* end, unsigned char*& o,
                   unsigned char* to_end) {
#if defined(__x86_64__)
  if (way == ExpandWay::avx2) transcribe_avx2(p, end, o, to_end);
  if (way == ExpandWay::sse2) transcribe_sse2(p, end, o, to_end);
#endif
  if (way == ExpandWay::words) transcribe_words(p, end, o, to_end);
  transcribe_tail(p, end, o, to_end);
}

// Passing lines: each line is copied a step at a time while the step
// looks for its end, so that it is read once; a step may store past the
// line's end, where the next line or nothing goes.
struct LineRun {
  const unsigned char* p;  // where the next line starts
  const unsigned char* end;
  unsigned char* o;  // where it goes
  unsigned char* o_end;
  std::string_view marker;
  int drop;
  bool crlf;  // the output's line end: CR LF, or LF
  // What was passed: lines, and how many of them lost their first byte.
  std::uint64_t lines = 0;
  std::uint64_t dropped = 0;
};
enum class RunStop { marker, block_end, odd_line, room };

// The steps: each copies width bytes from s to o and gives the place of
// the first CR or LF among them, width if none.
struct WordSteps {
  static constexpr std::size_t width = 8;
  static std::size_t step(const unsigned char* s, unsigned char* o) {
    std::uint64_t word;
    std::memcpy(&word, s, sizeof word);
    std::memcpy(o, &word, sizeof word);
    const std::uint64_t hits =
        zero_bytes(word ^ (k_lf * k_ones)) | zero_bytes(word ^ (k_cr * k_ones));
    return hits == 0 ? width
                     : static_cast<std::size_t>(std::countr_zero(hits)) / 8;
  }
  static void bulk(const unsigned char*&, const unsigned char*, unsigned char*&,
                   const unsigned char*, unsigned char, std::size_t&) {}
};

// Bulk copying, for lines that all begin with the byte a line loses: each
// LF and that byte after it become CR LF in place, so a vector whose every
// LF (none its last byte) has the byte after it, and which holds no CR,
// goes out in one store. It starts right after a dropped byte and stops
// before limit (or o_limit), at the first vector that is not so, inside a
// line that began with the byte; lines counts the LFs it took.

#if defined(__x86_64__)
struct Sse2Steps {
  static constexpr std::size_t width = 16;
  static std::size_t step(const unsigned char* s, unsigned char* o) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(k_lf)),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(k_cr)))));
    return static_cast<std::size_t>(
        std::countr_zero(mask | (std::uint32_t{1} << width)));
  }
  static void bulk(const unsigned char*& from, const unsigned char* limit,
                   unsigned char*& to, const unsigned char* o_limit,
                   unsigned char drop, std::size_t& lines) {
    const unsigned char* s = from;
    unsigned char* o = to;
    const __m128i lf = _mm_set1_epi8(k_lf);
    const __m128i cr = _mm_set1_epi8(k_cr);
    const __m128i dropped = _mm_set1_epi8(static_cast<char>(drop));
    while (s < limit && o < o_limit) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i next =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
      const __m128i before =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 1));
      const __m128i is_lf = _mm_cmpeq_epi8(v, lf);
      const auto lfs = static_cast<std::uint32_t>(_mm_movemask_epi8(is_lf));
      const auto then_dropped = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(next, dropped)));
      const auto crs =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
      if ((crs | (lfs & ~then_dropped) | (lfs >> (width - 1))) != 0) break;
      lines += static_cast<std::size_t>(std::popcount(lfs));
      const __m128i after_lf = _mm_cmpeq_epi8(before, lf);
      __m128i out =
          _mm_or_si128(_mm_andnot_si128(is_lf, v), _mm_and_si128(is_lf, cr));
      out = _mm_or_si128(_mm_andnot_si128(after_lf, out),
                         _mm_and_si128(after_lf, lf));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), out);
      s += width;
      o += width;
    }
    from = s;
    to = o;
  }
};

struct Avx2Steps {
  static constexpr std::size_t width = 32;
  [[gnu::target("avx2")]] static __m256i load(const unsigned char* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  }
  [[gnu::target("avx2")]] static void store(unsigned char* o, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
  }
  [[gnu::target("avx2")]] static std::size_t step(const unsigned char* s,
                                                  unsigned char* o) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(k_lf)),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(k_cr)))));
    return static_cast<std::size_t>(
        std::countr_zero(std::uint64_t{mask} | (std::uint64_t{1} << width)));
  }
  [[gnu::target("avx2")]] static void bulk(const unsigned char*& from,
                                           const unsigned char* limit,
                                           unsigned char*& to,
                                           const unsigned char* o_limit,
                                           unsigned char drop,
                                           std::size_t& lines) {
    const unsigned char* s = from;
    unsigned char* o = to;
    const __m256i lf = _mm256_set1_epi8(k_lf);
    const __m256i cr = _mm256_set1_epi8(k_cr);
    const __m256i dropped = _mm256_set1_epi8(static_cast<char>(drop));
    // Two vectors a step while both may go (an LF may end the first: the
    // second begins with the byte after it): one test for what stops the
    // copying, and the CR LF made by flipping bits rather than blending.
    const __m256i lf_to_cr = _mm256_set1_epi8(k_lf ^ k_cr);
    const __m256i dropped_to_lf =
        _mm256_set1_epi8(static_cast<char>(drop ^ k_lf));
    while (limit - s > static_cast<std::ptrdiff_t>(width) &&
           o_limit - o > static_cast<std::ptrdiff_t>(width)) {
      const __m256i v = load(s);
      const __m256i w = load(s + width);
      const __m256i v_lf = _mm256_cmpeq_epi8(v, lf);
      const __m256i w_lf = _mm256_cmpeq_epi8(w, lf);
      const __m256i stops = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi8(v, cr),
                          _mm256_andnot_si256(
                              _mm256_cmpeq_epi8(load(s + 1), dropped), v_lf)),
          _mm256_or_si256(
              _mm256_cmpeq_epi8(w, cr),
              _mm256_andnot_si256(
                  _mm256_cmpeq_epi8(load(s + width + 1), dropped), w_lf)));
      const std::uint64_t lfs =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(v_lf)) |
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(w_lf))}
              << width;
      if (!_mm256_testz_si256(stops, stops) || (lfs >> (2 * width - 1)) != 0)
        break;
      lines += static_cast<std::size_t>(std::popcount(lfs));
      const __m256i v_after = _mm256_cmpeq_epi8(load(s - 1), lf);
      const __m256i w_after = _mm256_cmpeq_epi8(load(s + width - 1), lf);
      store(o, _mm256_xor_si256(
                   _mm256_xor_si256(v, _mm256_and_si256(v_lf, lf_to_cr)),
                   _mm256_and_si256(v_after, dropped_to_lf)));
      store(o + width,
            _mm256_xor_si256(
                _mm256_xor_si256(w, _mm256_and_si256(w_lf, lf_to_cr)),
                _mm256_and_si256(w_after, dropped_to_lf)));
      s += 2 * width;
      o += 2 * width;
    }
    // Then a vector at a time, to stop at the first that may not go.
    while (s < limit && o < o_limit) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      const __m256i next =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 1));
      const __m256i before =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s - 1));
      const __m256i is_lf = _mm256_cmpeq_epi8(v, lf);
      const auto lfs = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_lf));
      const auto then_dropped = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(next, dropped)));
      const auto crs = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
      if ((crs | (lfs & ~then_dropped) | (lfs >> (width - 1))) != 0) break;
      lines += static_cast<std::size_t>(std::popcount(lfs));
      __m256i out = _mm256_blendv_epi8(v, cr, is_lf);
      out = _mm256_blendv_epi8(out, lf, _mm256_cmpeq_epi8(before, lf));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), out);
      s += width;
      o += width;
    }
    from = s;
    to = o;
  }
};
#endif

// Copies one line's bytes from s to o up to its first CR or LF, which it
// returns; end when there is none before end; null when o would pass
// o_end less room for a line end.
template <typename Steps>
const unsigned char* copy_to_line_end(const unsigned char* s,
                                      const unsigned char* end,
                                      unsigned char*& o,
                                      const unsigned char* o_end) {
  constexpr std::size_t width = Steps::width;
  while (left(s, end) >= width) {
    if (static_cast<std::size_t>(o_end - o) < width + 2) return nullptr;
    const std::size_t k = Steps::step(s, o);
    o += k;
    if (k < width) return s + k;
    s += width;
  }
  // Room for a byte and a line end, or for the line end alone.
  for (; s < end; ++s) {
    if (o_end - o < 3) return nullptr;
    if (*s == k_cr || *s == k_lf) return s;
    *o++ = *s;
  }
  return end;
}

// The run's fields are held in locals: the copies are stores through a
// byte pointer, which could alias the record and would make every line
// load them again.
template <typename Steps>
RunStop pass_run(LineRun& run) {
  const unsigned char* p = run.p;
  const unsigned char* const end = run.end;
  unsigned char* o = run.o;
  unsigned char* const o_end = run.o_end;
  const std::string_view marker = run.marker;
  const int drop = run.drop;
  const bool crlf = run.crlf;
  // Bulk copying needs a line that the marker cannot begin, and stays
  // before the block's last LF, so that it never takes part of a line that
  // runs on past the block; it leaves room for the rest of its last line.
  const bool bulk = drop >= 0 && !marker.empty() &&
                    static_cast<unsigned char>(marker[0]) != drop;
  const unsigned char* last_lf = nullptr;
  if (bulk)
    for (const unsigned char* at = end; last_lf == nullptr && at > p; --at)
      if (at[-1] == k_lf) last_lf = at - 1;
  const unsigned char* const limit =
      last_lf != nullptr && left(p, last_lf) > Steps::width
          ? last_lf - Steps::width
          : p;
  constexpr std::size_t k_bulk_slack = 4096;
  const unsigned char* const o_limit =
      left(o, o_end) > Steps::width + k_bulk_slack
          ? o_end - Steps::width - k_bulk_slack
          : o;
  std::uint64_t lines = 0;
  std::uint64_t dropped_lines = 0;
  RunStop stop = RunStop::block_end;
  while (p < end) {
    const unsigned char* s = p;
    const bool dropped = *s == drop;
    if (dropped) ++s;
    unsigned char* q = o;
    // Lines ended by bulk copying: each began with the dropped byte.
    std::size_t bulk_lines = 0;
    if (dropped && bulk)
      Steps::bulk(s, limit, q, o_limit, static_cast<unsigned char>(drop),
                  bulk_lines);
    // Past bulk copying the line start is no longer p, but the line began
    // with the dropped byte, which the marker does not begin with.
    const bool after_bulk = s != p + (dropped ? 1 : 0);
    const unsigned char* hit = copy_to_line_end<Steps>(s, end, q, o_end);
    if (hit == nullptr) {
      stop = RunStop::room;
      break;
    }
    if (hit == end) break;
    const unsigned char* next = hit + 1;
    if (*hit == k_cr) {
      if (next == end) break;
      if (*next != k_lf) {
        stop = RunStop::odd_line;
        break;
      }
      ++next;
    }
    if (!after_bulk && left(p, hit) >= marker.size() &&
        (marker.empty() || *p == static_cast<unsigned char>(marker[0])) &&
        std::memcmp(p, marker.data(), marker.size()) == 0) {
      p = next;
      stop = RunStop::marker;
      break;
    }
    // A text line end is CR LF, a binary one LF.
    if (crlf) *q++ = k_cr;
    *q++ = k_lf;
    o = q;
    p = next;
    lines += bulk_lines + 1;
    if (dropped) dropped_lines += bulk_lines + 1;
  }
  run.p = p;
  run.o = o;
  run.lines = lines;
  run.dropped = dropped_lines;
  return stop;
}

RunStop pass_run_words(LineRun& run) { return pass_run<WordSteps>(run); }
#if defined(__x86_64__)
RunStop pass_run_sse2(LineRun& run) { return pass_run<Sse2Steps>(run); }
[[gnu::target("avx2"), gnu::flatten]] RunStop pass_run_avx2(LineRun& run) {
  return pass_run<Avx2Steps>(run);
}
#endif

// The way of the kernel in force.
ExpandWay expand_way() {
  switch (kernel()) {
    case Kernel::avx2:
      return ExpandWay::avx2;
    case Kernel::ssse3:
      return ExpandWay::sse2;
    case Kernel::portable:
      return ExpandWay::words;
    case Kernel::general:
      break;
  }
  return ExpandWay::bytes;
}

// Room in the block after writing it out if it is full; false without a
// block to write in.
bool make_room(OutStream& out) {
  if (out.used == out.capacity) write_block(out);
  if (out.capacity > 0) return true;
  if (out.error == 0) out.error = EBADF;
  return false;
}

}  // namespace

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

OutStream::~OutStream() {
  if (slot >= 0 || appended_from >= 0) {
    abandon_output(*this);
    return;
  }
  if (owns && fd >= 0) (void)flush_and_close(*this);
}

bool flush_and_close(OutStream& out) {
  bool ok = flush_output(out);
  if (out.fd >= 0 && ::close(out.fd) != 0 && ok) {
    out.error = errno;
    ok = false;
  }
  out.fd = -1;
  out.owns = false;
  out.used = 0;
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
  if (out.error == 0) out.error = errno != 0 ? errno : EIO;
}

void put_raw_slow(OutStream& out, unsigned char c) {
  if (make_room(out)) out.block[out.used++] = c;
}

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

bool expand_way_available(ExpandWay way) {
#if defined(__x86_64__)
  if (way == ExpandWay::avx2) return __builtin_cpu_supports("avx2");
  return true;
#else
  return way == ExpandWay::bytes || way == ExpandWay::words;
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

ExpandResult transcribe_text_by(ExpandWay way,
                                std::span<const unsigned char> src,
                                std::span<unsigned char> dst) {
  const unsigned char* p = src.data();
  unsigned char* o = dst.data();
  if (expand_way_available(way))
    transcribe_by(way, p, p + src.size(), o, o + dst.size());
  return {left(src.data(), p), left(dst.data(), o)};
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
  take_text(in, left(text.data(), p));
  return p != text.data();
}

LinesPassed pass_lines(InStream& in, OutStream& out, std::string_view marker,
                       int drop, PassedLines* passed) {
  if (!fast_paths() || in.mode != StreamMode::text) return LinesPassed::other;
  const ExpandWay way = expand_way();
  for (;;) {
    const std::span<const unsigned char> text = peek_text(in);
    if (text.empty()) return LinesPassed::other;
    if (out.capacity - out.used < out.capacity / 2) write_block(out);
    if (out.block == nullptr) return LinesPassed::other;
    LineRun run{text.data(),
                text.data() + text.size(),
                out.block + out.used,
                out.block + out.capacity,
                marker,
                drop,
                out.mode == StreamMode::text};
    RunStop stop = RunStop::room;
#if defined(__x86_64__)
    if (way == ExpandWay::avx2) stop = pass_run_avx2(run);
    if (way == ExpandWay::sse2) stop = pass_run_sse2(run);
#endif
    if (way == ExpandWay::words) stop = pass_run_words(run);
    const bool moved = run.p != text.data();
    take_text(in, left(text.data(), run.p));
    if (passed != nullptr) {
      passed->lines += run.lines;
      passed->dropped += run.dropped;
      passed->bytes += left(out.block + out.used, run.o);
    }
    out.used = left(out.block, run.o);
    switch (stop) {
      case RunStop::marker:
        return LinesPassed::marker;
      case RunStop::room:
        // A line longer than half the block is for the ordinary reads.
        if (moved) continue;
        return LinesPassed::other;
      case RunStop::block_end:
        if (run.p == run.end) continue;  // the next block may go on so
        return LinesPassed::other;
      case RunStop::odd_line:
        return LinesPassed::other;
    }
  }
}

void write_text(OutStream& out, std::string_view text) {
  write_bytes(
      out, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::string_view line_end(const OutStream& out) {
  return out.mode == StreamMode::text ? "\r\n" : "\n";
}

void write_message(OutStream& out, std::string_view message) {
  if (&out == &standard_error()) (void)flush_output(standard_output());
  write_text(out, message);
  end_message(out);
}
