// The kernels of passing whole lines (kernels.h): the plain rule is what
// the ordinary reads and writes do with each line, which the caller goes
// on with wherever a run stops.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "textstream/kernel_words.h"
#include "textstream/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Passing lines: each line is copied a step at a time while the step
// looks for its end, so that it is read once; a step may store past the
// line's end, where the next line or nothing goes.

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
  static void bulk_lf(const unsigned char*&, const unsigned char*,
                      unsigned char*&, const unsigned char*, unsigned char,
                      std::size_t&) {}
};

// Bulk copying, for lines that all begin with the byte a line loses: each
// LF and that byte after it become CR LF in place, so a vector whose every
// LF (none its last byte) has the byte after it, and which holds no CR,
// goes out in one store. It starts right after a dropped byte and stops
// before limit (or o_limit), at the first vector that is not so, inside a
// line that began with the byte; lines counts the LFs it took.
// With LF line ends (bulk_lf) the byte after each LF goes instead: the
// vector goes out moved up a byte past each of them, one load a byte
// further on for each, and the output gains a vector less one byte for
// each LF. It stops a vector sooner before limit, for those loads.

// For bulk_lf: the further-th LF of a vector at the lowest bit of lfs (none:
// past the vector) drops the byte after it, so from that byte's place in
// the output on, less the further - 1 dropped before it, the bytes come
// from further bytes on. The mask of those places, for a vector of up to
// 32 bytes, begins here: 0xFF from the place on, 0 before.
alignas(64) constexpr auto k_place_masks = [] {
  std::array<unsigned char, 96> masks{};
  for (std::size_t i = 64; i < masks.size(); ++i) masks[i] = 0xFF;
  return masks;
}();
const unsigned char* from_place(std::uint32_t lfs, std::size_t further) {
  // No LF is place 33; the bit above the vector makes that so without a
  // branch, which the kinds of vectors would make a coin toss.
  const auto place = static_cast<std::size_t>(std::countr_zero(
                         std::uint64_t{lfs} | std::uint64_t{1} << 32)) +
                     2 - further;  // 1 to 33
  return k_place_masks.data() + 64 - place;
}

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
  static void bulk_lf(const unsigned char*& from, const unsigned char* limit,
                      unsigned char*& to, const unsigned char* o_limit,
                      unsigned char drop, std::size_t& lines) {
    const unsigned char* s = from;
    unsigned char* o = to;
    const __m128i lf = _mm_set1_epi8(k_lf);
    const __m128i cr = _mm_set1_epi8(k_cr);
    const __m128i dropped = _mm_set1_epi8(static_cast<char>(drop));
    const auto load = [](const unsigned char* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const auto take = [&](__m128i out, std::uint32_t at, std::size_t further) {
      const __m128i moved = load(from_place(at, further));
      return _mm_or_si128(_mm_andnot_si128(moved, out),
                          _mm_and_si128(moved, load(s + further)));
    };
    while (limit - s > static_cast<std::ptrdiff_t>(width) && o < o_limit) {
      const __m128i v = load(s);
      const auto lfs =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
      const auto then_dropped = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(load(s + 1), dropped)));
      const auto crs =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
      if ((crs | (lfs & ~then_dropped) | (lfs >> (width - 1))) != 0) break;
      // The first two dropped bytes without a branch, any more one by one.
      const std::uint32_t second = lfs & (lfs - 1);
      __m128i out = take(take(v, lfs, 1), second, 2);
      std::size_t further = 2;
      for (std::uint32_t at = second & (second - 1); at != 0; at &= at - 1)
        out = take(out, at, ++further);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), out);
      const auto gone = static_cast<std::size_t>(std::popcount(lfs));
      lines += gone;
      s += width;
      o += width - gone;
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
  [[gnu::target("avx2")]] static void bulk_lf(const unsigned char*& from,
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
    while (limit - s > static_cast<std::ptrdiff_t>(width) && o < o_limit) {
      const __m256i v = load(s);
      const auto lfs = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
      const auto then_dropped = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(s + 1), dropped)));
      const auto crs = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
      if ((crs | (lfs & ~then_dropped) | (lfs >> (width - 1))) != 0) break;
      // The first two dropped bytes without a branch, any more one by one.
      const std::uint32_t second = lfs & (lfs - 1);
      __m256i out =
          _mm256_blendv_epi8(v, load(s + 1), load(from_place(lfs, 1)));
      out = _mm256_blendv_epi8(out, load(s + 2), load(from_place(second, 2)));
      std::size_t further = 2;
      for (std::uint32_t at = second & (second - 1); at != 0; at &= at - 1) {
        ++further;
        out = _mm256_blendv_epi8(out, load(s + further),
                                 load(from_place(at, further)));
      }
      store(o, out);
      const auto gone = static_cast<std::size_t>(std::popcount(lfs));
      lines += gone;
      s += width;
      o += width - gone;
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
  const bool exact_marker = run.exact_marker;
  const bool keep_crs = run.keep_crs;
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
  std::uint64_t cr_lines = 0;
  RunStop stop = RunStop::block_end;
  while (p < end) {
    const unsigned char* s = p;
    const bool dropped = *s == drop;
    if (dropped) ++s;
    unsigned char* q = o;
    // Lines ended by bulk copying: each began with the dropped byte.
    std::size_t bulk_lines = 0;
    if (dropped && bulk) {
      // Making CR LF of each LF and the byte after it needs CR LF line ends.
      if (crlf)
        Steps::bulk(s, limit, q, o_limit, static_cast<unsigned char>(drop),
                    bulk_lines);
      else
        Steps::bulk_lf(s, limit, q, o_limit, static_cast<unsigned char>(drop),
                       bulk_lines);
    }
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
      if (keep_crs) {
        stop = RunStop::odd_line;
        break;
      }
      if (next == end) break;
      if (*next != k_lf) {
        stop = RunStop::odd_line;
        break;
      }
      ++next;
    }
    if (!after_bulk &&
        (exact_marker ? left(p, hit) == marker.size()
                      : left(p, hit) >= marker.size()) &&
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
    cr_lines += static_cast<std::uint64_t>(next - hit) - 1;
    p = next;
    lines += bulk_lines + 1;
    if (dropped) dropped_lines += bulk_lines + 1;
  }
  run.p = p;
  run.o = o;
  run.lines = lines;
  run.dropped = dropped_lines;
  run.crs = cr_lines;
  return stop;
}

RunStop pass_run_words(LineRun& run) { return pass_run<WordSteps>(run); }
#if defined(__x86_64__)
RunStop pass_run_sse2(LineRun& run) { return pass_run<Sse2Steps>(run); }
[[gnu::target("avx2"), gnu::flatten]] RunStop pass_run_avx2(LineRun& run) {
  return pass_run<Avx2Steps>(run);
}
#endif

}  // namespace

RunStop pass_run_by(ExpandWay way, LineRun& run) {
  RunStop stop = RunStop::room;
#if defined(__x86_64__)
  if (way == ExpandWay::avx2) stop = pass_run_avx2(run);
  if (way == ExpandWay::sse2) stop = pass_run_sse2(run);
#endif
  if (way == ExpandWay::words) stop = pass_run_words(run);
  return stop;
}
