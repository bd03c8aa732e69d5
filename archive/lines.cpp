// Archive lines: reading them, telling opening lines, and taking the
// member's name and end marker out of an opening line.
#include <algorithm>

#include "archive/archive.h"

namespace {

[[nodiscard]] bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the word taken at one sign begins, for the last two signs of one
// kind on a line.
struct SignStarts {
  std::optional<std::size_t> last;
  std::optional<std::size_t> before_last;

  void add(std::size_t start) {
    before_last = last;
    last = start;
  }
};

// The value that the signs of one kind leave behind. Every later sign
// replaces what an earlier one gave, so only the last one counts; when it
// gives no word the one before it does, because its word reaches at least
// to the last sign itself.
void take_last_word(std::string_view line, const SignStarts& signs,
                    std::optional<std::string>& value) {
  if (!signs.last) return;
  if (auto word = getword(line, *signs.last)) {
    value = std::move(word);
  } else if (signs.before_last) {
    if (auto earlier = getword(line, *signs.before_last))
      value = std::move(earlier);
  }
}

}  // namespace

std::int16_t fetchline(InStream& in, int skipblanks, std::string& line) {
  LineEnd end = read_line(in, line);
  if (skipblanks == 1) {
    auto first = std::find_if_not(line.begin(), line.end(), is_blank);
    line.erase(line.begin(), first);
  }
  return end == LineEnd::line_feed ? 0 : -1;
}

int comtype(std::string_view line) {
  for (int i = 1; i < 4; ++i)
    if (line.starts_with(comwords[i])) return i;
  return 0;
}

std::optional<std::string> getword(std::string_view line, std::size_t pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  if (pos >= line.size()) return std::nullopt;
  const char first = line[pos];
  if (first == '"' || first == '\'') {
    // A missing closing quote lets the word run to the end of the line.
    std::string_view rest = line.substr(pos + 1);
    return std::string(rest.substr(0, rest.find(first)));
  }
  std::string word;
  for (; pos < line.size() && !is_blank(line[pos]); ++pos)
    if (line[pos] != '\\') word.push_back(line[pos]);
  return word;
}

void getnames(std::string_view line, MemberNames& names) {
  line = line.substr(0, line.find('\0'));
  // The walk visits every position, those of the words it has just taken
  // too; only the position after a '<' that is itself a sign is stepped
  // over. Words are taken afterwards, for the signs that can still count,
  // so that a line full of signs costs no more than one pass.
  SignStarts name_signs;
  SignStarts marker_signs;
  for (std::size_t pos = 0; pos < line.size();) {
    if (line[pos] == '<') {
      ++pos;
      if (pos < line.size() && line[pos] == '<') ++pos;
      marker_signs.add(pos);
    } else if (line[pos] == '>') {
      ++pos;
      name_signs.add(pos);
    } else {
      ++pos;
    }
  }
  take_last_word(line, name_signs, names.name);
  take_last_word(line, marker_signs, names.endmarker);
}
