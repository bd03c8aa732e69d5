// The framed usage box that the programs print, drawn with the code page
// 437 block characters (each program adds its own margins), and the answers
// to a lone --help or --version.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// For a lone --help or --version, writes its answer to standard output and
// exits 0; returns for every other command line. usage_box is called for
// --help only. When standard output cannot be written, "NAME: Error writing
// standard output: REASON" goes to standard error and the status is
// write_failed_status.
void answer_help_or_version(int argc, const char* const* argv,
                            std::string_view program,
                            std::string (*usage_box)(),
                            int write_failed_status);
