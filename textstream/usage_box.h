// The framed usage box that the programs print, drawn with the code page
// 437 block characters (each program adds its own margins), the box as a
// terminal that expects UTF-8 shows it, and the answers to a lone --help or
// --version.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textstream/streams.h"

constexpr std::size_t k_box_inner_width = 58;
constexpr char k_full_block = '\xDB';
constexpr char k_upper_half_block = '\xDF';
constexpr char k_lower_half_block = '\xDC';

// The box's lines without margins or line ends: the top edge, one framed
// line per text (padded with blanks to the inner width, longer texts cut),
// and the bottom edge.
[[nodiscard]] std::vector<std::string> box_lines(
    std::span<const std::string_view> texts);

// A title padded so that the keyword ends gap blanks before the frame.
[[nodiscard]] std::string title_with_keyword(std::string_view title,
                                             std::string_view keyword,
                                             std::size_t gap);

// The author keyword and credits that every box of the suite carries.
constexpr std::string_view k_author_keyword = "$Author: b7tools $";
constexpr std::string_view k_credits = " Credits: the b7tools project";

// Each line followed by a line end.
[[nodiscard]] std::string joined_lines(std::span<const std::string> lines);

// The text with every byte of code page 437 above 0x7F written as the
// character it draws, in UTF-8 (0xDB is U+2588, the full block); the bytes
// up to 0x7F stay as they are.
[[nodiscard]] std::string code_page_as_utf8(std::string_view text);
// True when the locale that the environment gives character types
// (setlocale(LC_CTYPE, "")) has the codeset UTF-8. The locale of the run is
// left as it was, so nothing else reads bytes by another rule.
[[nodiscard]] bool locale_is_utf8();
// The box as out shows it: on a terminal whose locale is UTF-8, in UTF-8;
// to a file or a pipe, or on any other terminal, its bytes as drawn.
[[nodiscard]] std::string box_as_shown(const OutStream& out,
                                       std::string_view box);
// Writes the box to out as one message, as box_as_shown makes it.
void write_box(OutStream& out, std::string_view box);

// A lone --help or --version: exactly one argument after the program's
// name, spelt exactly so. Anything else is an ordinary command line.
enum class InfoRequest { none, help, version };
[[nodiscard]] InfoRequest info_request(int argc, const char* const* argv);

// What --help writes: the usage box as the program prints it, then the line
// naming the program's manual page.
[[nodiscard]] std::string help_text(std::string_view program,
                                    std::string_view box);
// What --version writes: "NAME (b7tools) VERSION" and a line end.
[[nodiscard]] std::string version_text(std::string_view program);

// For a lone --help or --version, writes its answer to standard output (the
// box as box_as_shown makes it) and exits 0; returns for every other command
// line. usage_box is called for
// --help only. When standard output cannot be written, "NAME: Error writing
// standard output: REASON" goes to standard error and the status is
// write_failed_status.
void answer_help_or_version(int argc, const char* const* argv,
                            std::string_view program,
                            std::string (*usage_box)(),
                            int write_failed_status);
