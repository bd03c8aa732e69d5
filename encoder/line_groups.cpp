// The group characters of data lines, by every way.
#include "encoder/line_groups.h"

#include <bit>
#include <cstring>

#include "textstream/tuning.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

void write_group(char* out, unsigned char b0, unsigned char b1,
                 unsigned char b2) {
  const std::uint32_t bits = (unsigned{b0} << 16) | (unsigned{b1} << 8) | b2;
  const std::uint16_t high = k_pair_table[bits >> 12];
  const std::uint16_t low = k_pair_table[bits & 0xFFF];
  out[0] = static_cast<char>(high & 0xFF);
  out[1] = static_cast<char>(high >> 8);
  out[2] = static_cast<char>(low & 0xFF);
  out[3] = static_cast<char>(low >> 8);
}

namespace {

// The 60 group characters of a full line: six bytes at a time become four
// twelve-bit look-ups and one eight-byte store, then the last group.
void write_full_line_groups(char* out, const unsigned char* bytes) {
  constexpr std::size_t k_wide_steps = (k_line_bytes - 3) / 6;
  for (std::size_t step = 0; step < k_wide_steps;
       ++step, bytes += 6, out += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
      word = __builtin_bswap64(word);
    const std::uint64_t chars =
        std::uint64_t{k_pair_table[(word >> 52) & 0xFFF]} |
        (std::uint64_t{k_pair_table[(word >> 40) & 0xFFF]} << 16) |
        (std::uint64_t{k_pair_table[(word >> 28) & 0xFFF]} << 32) |
        (std::uint64_t{k_pair_table[(word >> 16) & 0xFFF]} << 48);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &chars, sizeof chars);
    } else {
      for (std::size_t i = 0; i < 8; ++i)
        out[i] = static_cast<char>((chars >> (8 * i)) & 0xFF);
    }
  }
  write_group(out, bytes[0], bytes[1], bytes[2]);
}

// The same by arithmetic alone, eight characters a step in an ordinary
// register: six bytes read as one 48-bit number are spread into two
// 24-bit lanes, four 12-bit ones, then eight 6-bit ones, one a byte, and
// the alphabet's first code added to each.
void write_full_line_groups_words(char* out, const unsigned char* bytes) {
  if constexpr (std::endian::native != std::endian::little) {
    write_full_line_groups(out, bytes);
    return;
  }
  constexpr std::size_t k_steps = (k_line_bytes - 3) / 6;
  for (std::size_t step = 0; step < k_steps; ++step, bytes += 6, out += 8) {
    // Eight bytes read, two of them the next step's: the last step's end
    // at byte 44 is still inside the line.
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    const std::uint64_t x = __builtin_bswap64(word) >> 16;
    std::uint64_t y = ((x >> 24) & 0xFFFFFFu) | ((x & 0xFFFFFFu) << 32);
    y = ((y >> 12) & 0x00000FFF00000FFFu) | ((y & 0x00000FFF00000FFFu) << 16);
    y = ((y >> 6) & 0x003F003F003F003Fu) | ((y & 0x003F003F003F003Fu) << 8);
    y += 0x2020202020202020u;
    std::memcpy(out, &y, sizeof y);
  }
  const auto group = encode_group(bytes[0], bytes[1], bytes[2]);
  std::memcpy(out, group.data(), group.size());
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with SSSE3: twelve bytes become sixteen six-bit values in one
// shuffle and two multiplies; the alphabet is contiguous, so one add makes
// them characters. Three such steps, then three groups.
__attribute__((target("ssse3"))) inline __m128i sixes_to_chars(__m128i in) {
  const __m128i high =
      _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)),
                      _mm_set1_epi32(0x04000040));
  const __m128i low =
      _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)),
                      _mm_set1_epi32(0x01000010));
  return _mm_add_epi8(_mm_or_si128(high, low), _mm_set1_epi8(0x20));
}

__attribute__((target("ssse3"))) void write_full_line_groups_ssse3(
    char* out, const unsigned char* bytes) {
  // Each 32-bit lane gets the bytes b+1, b, b+2, b+1 of its group at b.
  const __m128i order =
      _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  for (int step = 0; step < 3; ++step) {
    __m128i in =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12 * step));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * step),
                     sixes_to_chars(_mm_shuffle_epi8(in, order)));
  }
  // The last three groups (bytes 36..44) from the line's last sixteen
  // bytes, so that nothing past the line is read; the fourth lane is spare.
  const __m128i tail_order =
      _mm_set_epi8(14, 15, 13, 14, 14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8);
  __m128i tail = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(bytes + k_line_bytes - 16));
  const __m128i chars = sixes_to_chars(_mm_shuffle_epi8(tail, tail_order));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 48), chars);
  const int last = _mm_cvtsi128_si32(_mm_srli_si128(chars, 8));
  std::memcpy(out + 56, &last, sizeof last);
}

// The same with AVX2: each 128-bit lane takes twelve bytes as above, the
// line in two steps of 24 bytes, the second ending at the line's end and
// repeating the eighth group, so that nothing past the line is read.
__attribute__((target("avx2"))) inline __m256i sixes_to_chars_avx2(__m256i in) {
  const __m256i high =
      _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                         _mm256_set1_epi32(0x04000040));
  const __m256i low =
      _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                         _mm256_set1_epi32(0x01000010));
  return _mm256_add_epi8(_mm256_or_si256(high, low), _mm256_set1_epi8(0x20));
}

__attribute__((target("avx2"))) inline __m256i load_lanes(
    const unsigned char* low, const unsigned char* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

__attribute__((target("avx2"))) void write_full_line_groups_avx2(
    char* out, const unsigned char* bytes) {
  // Each 32-bit lane gets the bytes b+1, b, b+2, b+1 of its group at b.
  const __m256i order =
      _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                      10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      sixes_to_chars_avx2(_mm256_shuffle_epi8(
                          load_lanes(bytes, bytes + 12), order)));
  // Bytes 21..32, then 33..44 from the sixteen that end the line.
  const __m256i tail_order =
      _mm256_set_epi8(14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5,
                      10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out + 28),
      sixes_to_chars_avx2(_mm256_shuffle_epi8(
          load_lanes(bytes + 21, bytes + k_line_bytes - 16), tail_order)));
}

#endif

}  // namespace

LineEncoder line_encoder(LineWay way) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (way == LineWay::ssse3) return write_full_line_groups_ssse3;
  if (way == LineWay::avx2) return write_full_line_groups_avx2;
#endif
  if (way == LineWay::words) return write_full_line_groups_words;
  return write_full_line_groups;
}

namespace {

inline char* put_line_frame(char* p, char& next, std::string_view eol) {
  *p++ = next;
  next = previous_letter(next);
  // Byte by byte: a copy of a length not known here would be a call.
  p[0] = eol[0];
  if (eol.size() == 1) return p + 1;
  p[1] = eol[1];
  return p + 2;
}

// Writes the lines from out on; returns where they end. Each way's copy is
// flattened, so that its kernel is inlined.
template <LineEncoder groups>
char* put_full_lines(char* out, FullLines full, char& next) {
  for (std::size_t i = 0; i < full.lines; ++i, full.bytes += k_line_bytes) {
    *out++ = encode_value(k_line_bytes);
    groups(out, full.bytes);
    out = put_line_frame(out + 4 * k_full_groups, next, full.eol);
  }
  return out;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("ssse3"), flatten)) char* put_full_lines_ssse3(
    char* out, FullLines full, char& next) {
  return put_full_lines<write_full_line_groups_ssse3>(out, full, next);
}

__attribute__((target("avx2"), flatten)) char* put_full_lines_avx2(
    char* out, FullLines full, char& next) {
  return put_full_lines<write_full_line_groups_avx2>(out, full, next);
}
#endif

}  // namespace

LinesEncoder lines_encoder(LineWay way) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (way == LineWay::ssse3) return put_full_lines_ssse3;
  if (way == LineWay::avx2) return put_full_lines_avx2;
#endif
  if (way == LineWay::words)
    return put_full_lines<write_full_line_groups_words>;
  return put_full_lines<write_full_line_groups>;
}

bool line_way_available(LineWay way) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (way == LineWay::ssse3) return __builtin_cpu_supports("ssse3");
  if (way == LineWay::avx2) return __builtin_cpu_supports("avx2");
#endif
  return way == LineWay::portable || way == LineWay::words;
}

void write_full_line_groups_by(LineWay way, char* out,
                               const unsigned char* bytes) {
  line_encoder(way)(out, bytes);
}

LineWay line_way() {
  switch (kernel()) {
    case Kernel::avx2:
      if (line_way_available(LineWay::avx2)) return LineWay::avx2;
      [[fallthrough]];
    case Kernel::ssse3:
      if (line_way_available(LineWay::ssse3)) return LineWay::ssse3;
      return LineWay::words;
    case Kernel::portable:
      return LineWay::words;
    case Kernel::general:
      break;
  }
  return LineWay::portable;
}
