// The prefix that an opening line's own command strips, read the way a
// shell and sed would read the line.
#include "archive/strip_rule.h"

namespace {

[[nodiscard]] bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Regular-expression characters that a backslash makes literal.
constexpr std::string_view k_escapable = ".[]*^$\\/+?|";

// Splits a line into words, dropping redirections and their targets.
struct WordSplitter {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;     // a word has begun, even an empty quoted one
  bool quoted = false;      // it holds a quote or backslash
  bool redirected = false;  // the next word is a redirection's target

  // Digits right before a redirection name the descriptor it redirects.
  void drop_descriptor_number() {
    if (in_word && !quoted && !word.empty() &&
        word.find_first_not_of("0123456789") == std::string::npos) {
      word.clear();
      in_word = false;
    }
  }

  void end_word() {
    if (!in_word) return;
    if (redirected)
      redirected = false;
    else
      words.push_back(word);
    word.clear();
    in_word = false;
    quoted = false;
  }
};

// Skips a redirection operator at line[at] (one of > >> >| < << <<- <>);
// returns the position after it.
std::size_t skip_operator(std::string_view line, std::size_t at) {
  const char first = line[at++];
  if (at < line.size() && (line[at] == first || line[at] == '|' ||
                           (first == '<' && line[at] == '>')))
    ++at;
  if (first == '<' && at < line.size() && line[at] == '-' &&
      line[at - 1] == '<')
    ++at;
  return at;
}

}  // namespace

std::vector<std::string> command_words(std::string_view line) {
  WordSplitter s;
  for (std::size_t at = 0; at < line.size();) {
    const char c = line[at];
    if (is_blank(c)) {
      s.end_word();
      ++at;
    } else if (c == '<' || c == '>') {
      s.drop_descriptor_number();
      s.end_word();
      at = skip_operator(line, at);
      s.redirected = true;
    } else if (c == '|' || c == ';' || c == '&' || (c == '#' && !s.in_word)) {
      break;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', at + 1);
      const std::size_t stop =
          close == std::string_view::npos ? line.size() : close;
      s.word.append(line.substr(at + 1, stop - at - 1));
      s.in_word = s.quoted = true;
      at = stop + 1;
    } else if (c == '"') {
      s.in_word = s.quoted = true;
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        // Inside double quotes a backslash protects only these.
        if (line[at] == '\\' && at + 1 < line.size() &&
            std::string_view("$`\"\\").find(line[at + 1]) !=
                std::string_view::npos)
          ++at;
        s.word.push_back(line[at]);
      }
      ++at;
    } else if (c == '\\') {
      if (at + 1 < line.size()) s.word.push_back(line[at + 1]);
      s.in_word = s.quoted = true;
      at += 2;
    } else {
      s.word.push_back(c);
      s.in_word = true;
      ++at;
    }
  }
  s.end_word();
  return s.words;
}

std::optional<std::string> literal_pattern(std::string_view pattern) {
  std::string literal;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '\\') {
      if (++at == pattern.size()) return std::nullopt;
      // An escaped special stands for itself; \( \{ \1 \n and the like
      // are regular-expression syntax.
      if (k_escapable.find(pattern[at]) == std::string_view::npos)
        return std::nullopt;
      literal.push_back(pattern[at]);
      continue;
    }
    if (std::string_view(".[*+?(){}|").find(c) != std::string_view::npos)
      return std::nullopt;
    if (c == '$' && at + 1 == pattern.size()) return std::nullopt;
    literal.push_back(c);
  }
  if (literal.empty()) return std::nullopt;
  return literal;
}

namespace {

// The rule for a pattern and whether all its matches go.
StripRule rule_for(std::string_view pattern, bool every) {
  StripRule rule;
  rule.kind = StripRule::Kind::unknown;
  const bool anchored = pattern.starts_with('^');
  if (anchored) pattern.remove_prefix(1);
  if (pattern == ".") {
    rule.kind = every && !anchored ? StripRule::Kind::all_bytes
                                   : StripRule::Kind::one_byte;
    return rule;
  }
  auto literal = literal_pattern(pattern);
  if (!literal || literal->size() > k_max_strip_text) return rule;
  rule.text = std::move(*literal);
  rule.kind = anchored ? StripRule::Kind::anchored
              : every  ? StripRule::Kind::every
                       : StripRule::Kind::first;
  return rule;
}

// Splits a sed script s<d>pattern<d>replacement<d>flags at its delimiter;
// a delimiter after a backslash is part of the pattern as a literal.
std::optional<std::vector<std::string>> substitute_parts(
    std::string_view script) {
  if (script.size() < 4 || script[0] != 's') return std::nullopt;
  const char delimiter = script[1];
  if (delimiter == '\\') return std::nullopt;
  std::vector<std::string> parts(1);
  for (std::size_t at = 2; at < script.size(); ++at) {
    const char c = script[at];
    if (parts.size() == 3) {
      parts.back().push_back(c);  // the flags
    } else if (c == '\\' && at + 1 < script.size()) {
      const char next = script[++at];
      if (next != delimiter || k_escapable.find(next) != std::string_view::npos)
        parts.back().push_back('\\');
      parts.back().push_back(next);
    } else if (c == delimiter) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  if (parts.size() != 3) return std::nullopt;
  return parts;
}

StripRule sed_rule(const std::vector<std::string>& words) {
  std::optional<std::string> script;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-e" && i + 1 < words.size() && !script) {
      script = words[++i];
    } else if (w.starts_with("-e") && w.size() > 2 && !script) {
      script = w.substr(2);  // -e's/^X//' reaches sed as one word
    } else if (!w.starts_with('-') && !script) {
      script = w;
    } else {
      return {StripRule::Kind::unknown, {}};  // more scripts, files, options
    }
  }
  if (!script) return {StripRule::Kind::unknown, {}};
  // Every line is what the address 1,$ picks, as no address does.
  if (script->starts_with("1,$"))
    script->erase(0, script->find_first_not_of(" \t", 3));
  auto parts = substitute_parts(*script);
  if (!parts || !(*parts)[1].empty() ||
      ((*parts)[2] != "" && (*parts)[2] != "g"))
    return {StripRule::Kind::unknown, {}};
  return rule_for((*parts)[0], (*parts)[2] == "g");
}

}  // namespace

StripRule strip_rule(std::string_view line) {
  // The line ends at its first NUL, as the name walk takes it.
  const std::vector<std::string> words =
      command_words(line.substr(0, line.find('\0')));
  if (words.empty()) return {StripRule::Kind::unknown, {}};
  const std::string& command = words[0];
  if (command == "cat") {
    if (words.size() == 1 || (words.size() == 2 && words[1] == "-"))
      return {StripRule::Kind::none, {}};
    return {StripRule::Kind::unknown, {}};
  }
  if (command == "sed") return sed_rule(words);
  // gres substitutes every match of its pattern by its replacement.
  if (command == "gres" && words.size() == 3 && words[2].empty())
    return rule_for(words[1], true);
  return {StripRule::Kind::unknown, {}};
}

std::size_t stripped_length(std::string_view line, const StripRule& rule) {
  const std::string_view p = rule.text;
  switch (rule.kind) {
    case StripRule::Kind::anchored:
      return line.starts_with(p) ? line.size() - p.size() : line.size();
    case StripRule::Kind::first:
      return line.find(p) != std::string_view::npos ? line.size() - p.size()
                                                    : line.size();
    case StripRule::Kind::every: {
      std::size_t length = line.size();
      for (std::size_t at = line.find(p); at != std::string_view::npos;
           at = line.find(p, at + p.size()))
        length -= p.size();
      return length;
    }
    case StripRule::Kind::one_byte:
      return line.empty() ? 0 : line.size() - 1;
    case StripRule::Kind::all_bytes:
      return 0;
    case StripRule::Kind::none:
    case StripRule::Kind::unknown:
      break;
  }
  return line.size();
}
