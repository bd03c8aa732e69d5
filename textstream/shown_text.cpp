// Text shown to people: control escapes and message formatting.
#include "textstream/shown_text.h"

#include <cstdio>

namespace {

// Makes text from input fit to show on a terminal, and formats messages into strings.
// escape_controls walks the text once, copying ordinary characters and handing each control byte
// to append_octal; utf8_sequence tells it whether a high byte starts a character or stands alone.
// shown_text applies this just for a stream marked as a terminal. The functions keep no state
// between calls.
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
  // Written as a subtraction so that a sequence cut off by the end of the text is refused before
  // its missing bytes are read. at must be less than the size.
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
    // second matters for two-byte sequences alone, where C2 9B is the control 9B in UTF-8 and
    // becomes \302\233, while C2 A9 is a letter-like sign and passes.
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
  // The first vsnprintf, which just measures, uses up args, so the second one needs a copy taken
  // beforehand.
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}
