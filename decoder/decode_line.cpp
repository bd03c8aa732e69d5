// What b7d works out from a single line.
#include "decoder/decode_line.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define B7_DECODE_SSSE3 1
#endif

namespace {

constexpr std::size_t k_full_groups =
    static_cast<std::size_t>(k_line_bytes) / 3;
static_assert(expected_length(k_line_bytes) == 1 + 4 * k_full_groups);

// The portable form: the alphabet is contiguous, so a value is the code
// minus 0x20, and a code is in it when that difference is below 64.
bool decode_standard_line_portable(std::span<const unsigned char> line,
                                   unsigned char* out) {
  const unsigned char* chars = line.data() + 1;
  unsigned outside = 0;
  for (std::size_t g = 0; g < k_full_groups; ++g, chars += 4, out += 3) {
    const unsigned s0 = static_cast<unsigned char>(chars[0] - 0x20);
    const unsigned s1 = static_cast<unsigned char>(chars[1] - 0x20);
    const unsigned s2 = static_cast<unsigned char>(chars[2] - 0x20);
    const unsigned s3 = static_cast<unsigned char>(chars[3] - 0x20);
    outside |= s0 | s1 | s2 | s3;
    const unsigned bits = (s0 << 18) | (s1 << 12) | (s2 << 6) | s3;
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
  }
  return (outside & 0xC0u) == 0;
}

#ifdef B7_DECODE_SSSE3
// Sixteen characters become twelve bytes: subtract 0x20 (a code is in the
// alphabet when the result is below 64), join pairs of values with one
// multiply-add and pairs of those with another, then pick three bytes of
// each 32-bit lane. mask selects the lanes that are checked.
__attribute__((target("ssse3"))) inline bool decode_sixteen(
    __m128i chars, int mask, unsigned char* out) {
  const __m128i values = _mm_sub_epi8(chars, _mm_set1_epi8(0x20));
  const __m128i high = _mm_and_si128(values, _mm_set1_epi8(-0x40));
  const int inside =
      _mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128()));
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  const __m128i order =
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(groups, order));
  return (inside & mask) == mask;
}

__attribute__((target("ssse3"))) bool decode_standard_line_ssse3(
    std::span<const unsigned char> line, unsigned char* out) {
  const unsigned char* chars = line.data() + 1;
  bool inside = true;
  for (int step = 0; step < 3; ++step, chars += 16, out += 12)
    inside &= decode_sixteen(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars)), 0xFFFF, out);
  // The last twelve characters from the line's last sixteen, so that
  // nothing past the line is read; the 45th byte's store stays inside the
  // 63 bytes of the result.
  const __m128i tail = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(line.data() + 1 + 60 - 16));
  inside &= decode_sixteen(_mm_srli_si128(tail, 4), 0x0FFF, out);
  return inside;
}
#endif

// What the formatted scan skips as white space in the C locale.
constexpr bool is_scan_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_scan_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_scan_space(text[at])) ++at;
  return at;
}

}  // namespace

std::string_view c_string(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

std::optional<std::size_t> nth_word(std::string_view text, int k) {
  std::size_t at = 0;
  for (int word = 1;; ++word) {
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at == text.size()) return std::nullopt;
    if (word == k) return at;
    while (at < text.size() && !is_blank(text[at])) ++at;
  }
}

bool is_begin_word_line(std::string_view line) {
  if (!starts_with_keyword(line, k_begin_keyword)) return false;
  std::size_t at = k_begin_keyword.size();
  const std::size_t blanks = at;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at == blanks || at == line.size()) return false;
  if (line[at] >= '0' && line[at] <= '7') return true;
  constexpr std::string_view k_part = "part";
  if (line.substr(at, k_part.size()) != k_part) return false;
  at += k_part.size();
  return at == line.size() || is_blank(line[at]) || line[at] == '\n';
}

bool is_table_word_line(std::string_view line) {
  if (!starts_with_keyword(line, k_table_keyword)) return false;
  line.remove_prefix(k_table_keyword.size());
  if (line.ends_with('\n')) line.remove_suffix(1);
  return std::ranges::all_of(line, is_blank);
}

BeginLine parse_begin_line(std::string_view line) {
  BeginLine begin;
  line = c_string(line);
  std::size_t at = skip_scan_space(line, k_begin_keyword.size());
  bool negative = false;
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) {
    negative = line[at] == '-';
    ++at;
  }
  std::size_t digits = at;
  std::uint16_t mode = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '7'; ++at)
    mode = static_cast<std::uint16_t>(mode * 8u + unsigned(line[at] - '0'));
  if (at == digits) return begin;
  begin.mode = negative ? static_cast<std::uint16_t>(0u - mode) : mode;
  at = skip_scan_space(line, at);
  std::size_t end = at;
  while (end < line.size() && !is_scan_space(line[end])) ++end;
  if (end == at) return begin;
  begin.name = line.substr(at, end - at);
  begin.status = begin.name.size() > k_max_name
                     ? BeginLine::Status::name_too_long
                     : BeginLine::Status::ok;
  return begin;
}

bool is_safe_name(std::string_view name) {
  return !name.empty() && name.front() != '/' && !has_parent_component(name);
}

bool is_safe_join(std::string_view prefix, std::string_view name) {
  const std::size_t size = prefix.size() + name.size();
  const auto at = [&](std::size_t i) {
    return i < prefix.size() ? prefix[i] : name[i - prefix.size()];
  };
  for (std::size_t start = 0; start <= size;) {
    std::size_t end = start;
    while (end < size && at(end) != '/') ++end;
    if (end - start == 2 && at(start) == '.' && at(start + 1) == '.' &&
        end > prefix.size())
      return false;
    start = end + 1;
  }
  return true;
}

bool decode_line(std::span<const unsigned char> line, int n,
                 const DecodeTable& table, LineBytes bytes) {
  const std::size_t groups = static_cast<std::size_t>(n + 2) / 3;
  const unsigned char* chars = line.data() + 1;
  unsigned char* out = bytes.data();
  // Every value of the alphabet is 0..63, so the OR of all of them is
  // negative exactly when some character had none.
  int all = 0;
  for (std::size_t g = 0; g < groups; ++g, chars += 4, out += 3) {
    const int s0 = table[chars[0]];
    const int s1 = table[chars[1]];
    const int s2 = table[chars[2]];
    const int s3 = table[chars[3]];
    all |= s0 | s1 | s2 | s3;
    const unsigned bits = (unsigned(s0) << 18) | (unsigned(s1) << 12) |
                          (unsigned(s2) << 6) | unsigned(s3);
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
  }
  if (all >= 0) return true;
  chars = line.data() + 1;
  out = bytes.data();
  for (std::size_t g = 0; g < groups; ++g, chars += 4, out += 3) {
    const auto group = decode_group(table[chars[0]], table[chars[1]],
                                    table[chars[2]], table[chars[3]]);
    out[0] = group[0];
    out[1] = group[1];
    out[2] = group[2];
  }
  return false;
}

bool is_standard_alphabet(const DecodeTable& table) {
  for (int code = 0x20; code < 0x60; ++code)
    if (table[static_cast<std::size_t>(code)] != code - 0x20) return false;
  return true;
}

bool decode_way_available(DecodeWay way) {
#ifdef B7_DECODE_SSSE3
  if (way == DecodeWay::ssse3) return __builtin_cpu_supports("ssse3");
#endif
  return way == DecodeWay::portable;
}

bool decode_standard_line_by(DecodeWay way, std::span<const unsigned char> line,
                             LineBytes out) {
#ifdef B7_DECODE_SSSE3
  if (way == DecodeWay::ssse3)
    return decode_standard_line_ssse3(line, out.data());
#endif
  (void)way;
  return decode_standard_line_portable(line, out.data());
}

bool decode_standard_line(std::span<const unsigned char> line, LineBytes out) {
  static const DecodeWay fastest = decode_way_available(DecodeWay::ssse3)
                                       ? DecodeWay::ssse3
                                       : DecodeWay::portable;
  return decode_standard_line_by(fastest, line, out);
}

std::optional<std::size_t> first_outside_alphabet(
    std::span<const unsigned char> line, const DecodeTable& table) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (table[line[i]] < 0) return i;
  return std::nullopt;
}
