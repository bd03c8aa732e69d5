// What b7d works out from a single line.
#include "decoder/decode_line.h"

namespace {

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
  if (name.empty() || name.front() == '/') return false;
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(at, slash - at) == "..") return false;
    at = slash + 1;
  }
  return true;
}

DecodedLine decode_line(std::span<const unsigned char> line, int n,
                        const DecodeTable& table) {
  DecodedLine decoded;
  const std::size_t groups = static_cast<std::size_t>(n + 2) / 3;
  const unsigned char* chars = line.data() + 1;
  unsigned char* out = decoded.bytes.data();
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
  if (all >= 0) return decoded;
  decoded.in_alphabet = false;
  chars = line.data() + 1;
  out = decoded.bytes.data();
  for (std::size_t g = 0; g < groups; ++g, chars += 4, out += 3) {
    const auto bytes = decode_group(table[chars[0]], table[chars[1]],
                                    table[chars[2]], table[chars[3]]);
    out[0] = bytes[0];
    out[1] = bytes[1];
    out[2] = bytes[2];
  }
  return decoded;
}

std::optional<std::size_t> first_outside_alphabet(
    std::span<const unsigned char> line, const DecodeTable& table) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (table[line[i]] < 0) return i;
  return std::nullopt;
}
