// What b7d works out from a single line.
#include "decoder/decode_line.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "textstream/tuning.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define B7_DECODE_SSSE3 1
#endif

namespace {

constexpr std::size_t k_full_groups =
    static_cast<std::size_t>(k_line_bytes) / 3;
static_assert(expected_length(k_line_bytes) == 1 + 4 * k_full_groups);

constexpr unsigned char k_full_length_char = 0x20 + k_line_bytes;
constexpr std::size_t k_full_chars = 1 + 4 * k_full_groups + 1;
constexpr std::size_t k_full_bytes = static_cast<std::size_t>(k_line_bytes);

// The size of the full line at p with its line end, or 0 when p does not
// start with one; its group characters are not looked at here.
inline std::size_t full_line_at(const unsigned char* p,
                                const unsigned char* end, char expected) {
  const auto left = static_cast<std::size_t>(end - p);
  if (left <= k_full_chars || p[0] != k_full_length_char) return 0;
  const unsigned char letter = p[k_full_chars - 1];
  if (expected != '\0' ? letter != static_cast<unsigned char>(expected)
                       : letter == '\n')
    return 0;
  if (p[k_full_chars] == '\n') return k_full_chars + 1;
  if (p[k_full_chars] == '\r' && left > k_full_chars + 1 &&
      p[k_full_chars + 1] == '\n')
    return k_full_chars + 2;
  return 0;
}

inline char step_back(char expected) {
  return expected == '\0' ? expected : previous_letter(expected);
}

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

// Eight characters a step: all eight checked at once, their values joined
// in pairs, the pairs into groups, and the two groups' six bytes stored
// with one eight-byte store (two spare bytes that the next step, or the
// caller's room, takes). Returns the high bit of each byte outside
// 0x20..0x5F: for bytes below 0x80, adding 0x60 sets it from 0x20 on and
// adding 0x20 from 0x60 on, and no sum carries into its neighbour.
std::uint64_t decode_eight(const unsigned char* chars, unsigned char* out) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x80 * ones;
  std::uint64_t word;
  std::memcpy(&word, chars, sizeof word);
  const std::uint64_t outside = (word & highs) |
                                (~(word + 0x60 * ones) & highs) |
                                ((word + 0x20 * ones) & highs);
  const std::uint64_t values = word - 0x20 * ones;
  constexpr std::uint64_t sixes = 0x003F003F003F003Fu;
  const std::uint64_t pairs = ((values & sixes) << 6) | ((values >> 8) & sixes);
  constexpr std::uint64_t twelves = 0x00000FFF00000FFFu;
  const std::uint64_t groups =
      ((pairs & twelves) << 12) | ((pairs >> 16) & twelves);
  const std::uint64_t six_bytes = ((groups & 0xFFFFFFu) << 24) | (groups >> 32);
  const std::uint64_t stored = __builtin_bswap64(six_bytes << 16);
  std::memcpy(out, &stored, sizeof stored);
  return outside;
}

bool decode_standard_line_words(std::span<const unsigned char> line,
                                unsigned char* out) {
  if constexpr (std::endian::native != std::endian::little)
    return decode_standard_line_portable(line, out);
  const unsigned char* chars = line.data() + 1;
  std::uint64_t outside = 0;
  for (std::size_t step = 0; step < 7; ++step)
    outside |= decode_eight(chars + 8 * step, out + 6 * step);
  // The last eight characters again cover the 14th group, so that nothing
  // past the line is read.
  outside |= decode_eight(chars + 52, out + 39);
  return outside == 0;
}

#ifdef B7_DECODE_SSSE3
// Sixteen values (codes less 0x20) become twelve bytes: pairs of values
// joined with one multiply-add, pairs of those with another, then three
// bytes picked from each 32-bit lane.
__attribute__((target("ssse3"), always_inline)) inline void pack_sixteen(
    __m128i values, unsigned char* out) {
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  const __m128i order =
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(groups, order));
}

__attribute__((target("ssse3"), always_inline)) inline bool decode_full_ssse3(
    std::span<const unsigned char> line, unsigned char* out) {
  const unsigned char* chars = line.data() + 1;
  const __m128i bias = _mm_set1_epi8(0x20);
  const auto values = [&](std::size_t at) {
    return _mm_sub_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at)), bias);
  };
  // The last sixteen characters, so that nothing past the line is read:
  // the first four of them belong to the third vector as well.
  const __m128i v0 = values(0), v1 = values(16), v2 = values(32),
                v3 = values(44);
  pack_sixteen(v0, out);
  pack_sixteen(v1, out + 12);
  pack_sixteen(v2, out + 24);
  // The 45th byte's store stays inside the 63 bytes of the result.
  pack_sixteen(_mm_srli_si128(v3, 4), out + 36);
  // A code is in the alphabet when its value is below 64.
  const __m128i high =
      _mm_and_si128(_mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3)),
                    _mm_set1_epi8(-0x40));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) == 0xFFFF;
}

__attribute__((target("ssse3"))) bool decode_standard_line_ssse3(
    std::span<const unsigned char> line, unsigned char* out) {
  return decode_full_ssse3(line, out);
}
#endif

// The loop of decode_full_lines around one way of decoding a line; each
// way's copy is flattened, so that its kernel is inlined. The fields are
// copied out: the decoded bytes are stored through a pointer that could
// alias them, which would make every line load them again.
using LineDecoder = bool (*)(std::span<const unsigned char>, unsigned char*);

template <LineDecoder decode>
std::size_t decode_lines(FullLines& lines) {
  const unsigned char* text = lines.text;
  const unsigned char* const end = lines.end;
  unsigned char* out = lines.out;
  char expected = lines.expected;
  std::size_t done = 0;
  for (; done < lines.max_lines; ++done, out += k_full_bytes) {
    const std::size_t size = full_line_at(text, end, expected);
    if (size == 0 || !decode({text, k_full_chars}, out)) break;
    text += size;
    expected = step_back(expected);
  }
  lines.text = text;
  lines.expected = expected;
  return done;
}

#ifdef B7_DECODE_SSSE3
__attribute__((target("ssse3"), flatten)) std::size_t decode_lines_ssse3(
    FullLines& lines) {
  return decode_lines<decode_standard_line_ssse3>(lines);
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

namespace {

// Where the word after "begin" and its blanks starts in line, or none when
// the line is not "begin" followed by blanks or tabs and more.
std::optional<std::size_t> after_begin_word(std::string_view line) {
  if (!starts_with_keyword(line, k_begin_keyword)) return std::nullopt;
  std::size_t at = k_begin_keyword.size();
  const std::size_t blanks = at;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at == blanks || at == line.size()) return std::nullopt;
  return at;
}

bool is_part_word_at(std::string_view line, std::size_t at) {
  constexpr std::string_view k_part = "part";
  if (line.substr(at, k_part.size()) != k_part) return false;
  at += k_part.size();
  return at == line.size() || is_blank(line[at]) || line[at] == '\n';
}

}  // namespace

bool is_begin_word_line(std::string_view line) {
  const auto at = after_begin_word(line);
  if (!at) return false;
  if (line[*at] >= '0' && line[*at] <= '7') return true;
  return is_part_word_at(line, *at);
}

bool is_part_header_line(std::string_view line) {
  const auto at = after_begin_word(line);
  return at && is_part_word_at(line, *at);
}

PartHeader parse_part_header(std::string_view line) {
  PartHeader header;
  if (const auto third = nth_word(line, 3)) {
    header.has_letter = true;
    header.letter = line[*third];
  }
  if (const auto fourth = nth_word(line, 4))
    header.name = first_word(line.substr(*fourth));
  return header;
}

std::string_view first_word(std::string_view text) {
  const std::size_t end = text.find_first_of(" \t");
  return text.substr(0, end);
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
  return way == DecodeWay::portable || way == DecodeWay::words;
}

bool decode_standard_line_by(DecodeWay way, std::span<const unsigned char> line,
                             LineBytes out) {
#ifdef B7_DECODE_SSSE3
  if (way == DecodeWay::ssse3)
    return decode_standard_line_ssse3(line, out.data());
#endif
  if (way == DecodeWay::words)
    return decode_standard_line_words(line, out.data());
  return decode_standard_line_portable(line, out.data());
}

std::size_t decode_full_lines(DecodeWay way, FullLines& lines) {
#ifdef B7_DECODE_SSSE3
  if (way == DecodeWay::ssse3) return decode_lines_ssse3(lines);
#endif
  if (way == DecodeWay::words)
    return decode_lines<decode_standard_line_words>(lines);
  return decode_lines<decode_standard_line_portable>(lines);
}

DecodeWay decode_way() {
  switch (kernel()) {
    case Kernel::avx2:
    case Kernel::ssse3:
      if (decode_way_available(DecodeWay::ssse3)) return DecodeWay::ssse3;
      return DecodeWay::words;
    case Kernel::portable:
      return DecodeWay::words;
    case Kernel::general:
      break;
  }
  return DecodeWay::portable;
}

bool decode_standard_line(std::span<const unsigned char> line, LineBytes out) {
  return decode_standard_line_by(decode_way(), line, out);
}

std::optional<std::size_t> first_outside_alphabet(
    std::span<const unsigned char> line, const DecodeTable& table) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (table[line[i]] < 0) return i;
  return std::nullopt;
}
