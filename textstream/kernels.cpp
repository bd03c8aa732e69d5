// The kernels of finding and expanding line ends, each way beside the
// plain rule it must equal (kernels.h).
#include "textstream/kernels.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "textstream/kernel_words.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Finding a line end: the rule itself a byte at a time, then the wider
// ways, each of which leaves the bytes after its last whole step to it.
const unsigned char* find_line_end_bytes(const unsigned char* p,
                                         const unsigned char* end) {
  while (p < end && *p != k_cr && *p != k_lf) ++p;
  return p;
}

#if defined(__x86_64__)

__attribute__((target("sse2"))) const unsigned char* find_line_end_sse2(
    const unsigned char* p, const unsigned char* end) {
  const __m128i cr = _mm_set1_epi8(static_cast<char>(k_cr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(k_lf));
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
  }
  return p;
}

__attribute__((target("avx2"))) const unsigned char* find_line_end_avx2(
    const unsigned char* p, const unsigned char* end) {
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(k_cr));
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(k_lf));
  for (; end - p >= 32; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const int mask = _mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
  }
  return p;
}

#endif

// Eight bytes a step in an ordinary register.
const unsigned char* find_line_end_words(const unsigned char* p,
                                         const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - p >= 8; p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t hits = zero_bytes(word ^ (k_cr * k_ones)) |
                                 zero_bytes(word ^ (k_lf * k_ones));
      if (hits != 0) return p + std::countr_zero(hits) / 8;
    }
  }
  return p;
}

}  // namespace

namespace {

const unsigned char* find_line_end_in(Kernel kernel, const unsigned char* p,
                                      const unsigned char* end) {
  switch (kernel) {
#if defined(__x86_64__)
    case Kernel::avx2:
      p = find_line_end_avx2(p, end);
      break;
    case Kernel::ssse3:
      p = find_line_end_sse2(p, end);
      break;
#endif
    case Kernel::portable:
      p = find_line_end_words(p, end);
      break;
    default:
      break;
  }
  return find_line_end_bytes(p, end);
}

}  // namespace

const unsigned char* find_line_end_by(Kernel kernel, const unsigned char* p,
                                      const unsigned char* end) {
  return find_line_end_in(kernel_available(kernel) ? kernel : Kernel::general,
                          p, end);
}

const unsigned char* find_line_end(const unsigned char* p,
                                   const unsigned char* end) {
  return find_line_end_in(kernel(), p, end);
}

namespace {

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

}  // namespace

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
