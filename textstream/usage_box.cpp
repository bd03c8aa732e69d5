// The framed usage box and the answers to --help and --version.
#include "textstream/usage_box.h"

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "textstream/textstream.h"

// The project's version, from the build.
#ifndef B7_VERSION
#error "B7_VERSION must be defined by the build"
#endif

namespace {

// The characters that code page 437 draws for the bytes 0x80 to 0xFF.
constexpr std::uint16_t k_code_page_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Every character above is below U+10000: two or three bytes.
void append_utf8(std::string& text, std::uint16_t code) {
  const auto byte = [](unsigned value) { return static_cast<char>(value); };
  // Two bytes carry 11 bits: 0x00C7 becomes C3 87, while 0x2588 takes three, E2 96 88. No one-byte
  // branch is needed, as the smallest code in the table is 0x00A0.
  if (code < 0x800) {
    text.push_back(byte(0xC0u | (code >> 6u)));
  } else {
    text.push_back(byte(0xE0u | (code >> 12u)));
    text.push_back(byte(0x80u | ((code >> 6u) & 0x3Fu)));
  }
  text.push_back(byte(0x80u | (code & 0x3Fu)));
}

// Gives exactly k_box_inner_width + 2 bytes: longer text is cut, shorter text padded. One byte is
// one column here, so the box must be framed before it is turned into UTF-8, not after.
std::string framed(std::string_view inner) {
  std::string line(1, k_full_block);
  line.append(inner.substr(0, k_box_inner_width));
  // The left frame byte is already in line, hence the 1 added to the width.
  line.resize(1 + k_box_inner_width, ' ');
  line.push_back(k_full_block);
  return line;
}

}  // namespace

// The borders go through framed too, so their corners are full blocks. No texts at all still give
// the two border lines.
std::vector<std::string> box_lines(std::span<const std::string_view> texts) {
  std::vector<std::string> lines;
  lines.reserve(texts.size() + 2);
  lines.push_back(framed(std::string(k_box_inner_width, k_upper_half_block)));
  for (std::string_view text : texts) lines.push_back(framed(text));
  lines.push_back(framed(std::string(k_box_inner_width, k_lower_half_block)));
  return lines;
}

std::string title_with_keyword(std::string_view title, std::string_view keyword,
                               std::size_t gap) {
  std::string line(title);
  // The gap is what stays free to the right of the keyword. Were the inner width 70, a title of
  // 20, a keyword of 10 and a gap of 2 would get 38 spaces, and the keyword would end at column
  // 68.
  std::size_t used = line.size() + keyword.size() + gap;
  // The sizes are unsigned, so without this test a long title would wrap the subtraction to a huge
  // count. Such a title is followed by the keyword with no space between.
  if (used < k_box_inner_width) line.append(k_box_inner_width - used, ' ');
  line.append(keyword);
  return line;
}

// The last line gets its LF as well, so more text can be appended directly; no lines give an empty
// string.
std::string joined_lines(std::span<const std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

// Takes code page bytes, not UTF-8: text converted twice would come out garbled. Bytes below 0x80,
// line feeds among them, pass unchanged.
std::string code_page_as_utf8(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      shown.push_back(c);
    else
      append_utf8(shown, k_code_page_high[byte - 0x80]);
  }
  return shown;
}

// Adopts the environment's locale for a moment, since a program starts in the "C" locale whatever
// the user has set, then puts the former one back. The locale belongs to the whole process, so no
// other thread should depend on it meanwhile.
bool locale_is_utf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the string that current points to.
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  // A locale that is not installed gives null and changes nothing; the answer is then false.
  if (std::setlocale(LC_CTYPE, "") != nullptr)
    utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  (void)std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

// Only a terminal in a UTF-8 locale gets converted text; files and pipes receive the code page
// bytes as they are. The terminal test comes first, so other outputs never touch the locale.
std::string box_as_shown(const OutStream& out, std::string_view box) {
  if (out.terminal && locale_is_utf8()) return code_page_as_utf8(box);
  return std::string(box);
}

void write_box(OutStream& out, std::string_view box) {
  write_message(out, box_as_shown(out, box));
}

InfoRequest info_request(int argc, const char* const* argv) {
  // The option counts only as the sole argument; this also keeps argv[1] from being read when
  // there is none.
  if (argc != 2) return InfoRequest::none;
  const std::string_view word = argv[1];
  if (word == "--help") return InfoRequest::help;
  if (word == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

// The box must bring its own final LF, or the manual line would run on from its last row.
std::string help_text(std::string_view program, std::string_view box) {
  std::string text(box);
  text.append("See the manual page: man ");
  text.append(program);
  text.push_back('\n');
  return text;
}

std::string version_text(std::string_view program) {
  std::string text(program);
  // The literals are joined at compile time, so B7_VERSION must itself be a string literal.
  text.append(" (b7tools) " B7_VERSION "\n");
  return text;
}

// Returns only when neither option was asked for; otherwise the run ends here. usage_box is called
// for --help alone.
void answer_help_or_version(int argc, const char* const* argv,
                            std::string_view program,
                            std::string (*usage_box)(),
                            int write_failed_status) {
  const InfoRequest request = info_request(argc, argv);
  if (request == InfoRequest::none) return;
  OutStream& out = standard_output();
  if (request == InfoRequest::help)
    write_box(out, help_text(program, usage_box()));
  else
    write_message(out, version_text(program));
  // Output gathered in the block may fail only when it is flushed, so success is reported after
  // that and not before.
  if (flush_output(out)) std::exit(0);
  std::string message(program);
  message.append(": Error writing standard output: ");
  message.append(std::strerror(errno));
  message.push_back('\n');
  write_message(standard_error(), message);
  std::exit(write_failed_status);
}
