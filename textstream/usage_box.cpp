// The framed usage box that four of the programs print.
#include "textstream/usage_box.h"

namespace {

std::string framed(std::string_view inner) {
  std::string line(1, k_full_block);
  line.append(inner.substr(0, k_box_inner_width));
  line.resize(1 + k_box_inner_width, ' ');
  line.push_back(k_full_block);
  return line;
}

}  // namespace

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
  std::size_t used = line.size() + keyword.size() + gap;
  if (used < k_box_inner_width) line.append(k_box_inner_width - used, ' ');
  line.append(keyword);
  return line;
}
