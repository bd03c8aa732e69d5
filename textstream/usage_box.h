// The framed usage box that four of the programs print, drawn with the code
// page 437 block characters; each program adds its own margins.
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
