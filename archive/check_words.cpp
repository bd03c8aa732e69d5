// The words of a kit's line as its checks read them, literal words only.
#include "archive/check_words.h"

#include <algorithm>
#include <charconv>

// Turns the tokens of a kit line into commands, plain words, numbers and member paths that a check
// can compare. Tokens are first cut into pieces, and words and redirection targets are then taken
// from a piece; the remaining helpers each interpret one such word. Nothing is kept between calls,
// and a word that does not fit the expected form gives an empty optional. Returned views point
// into the caller's text, so that text must outlive them.
std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(k_blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(k_blanks) + 1 - start);
}

// The result holds at least one piece: an empty line gives one without tokens, and a line ending
// in a separator gives an empty last piece. Callers must allow for both.
std::vector<Piece> pieces_of(const std::vector<ShellToken>& tokens) {
  static constexpr std::string_view k_openers[] = {
      "if", "then", "else", "elif", "do", "while", "until", "!", "{"};
  std::vector<Piece> pieces(1);
  for (const ShellToken& token : tokens) {
    Piece& piece = pieces.back();
    if (token.kind == ShellToken::Kind::separator) {
      piece.after = token.text;
      pieces.emplace_back();
      continue;
    }
    // Openers are dropped only while the piece is still empty, so "if ! test" leaves "test" but
    // "echo if" keeps both words.
    if (piece.tokens.empty() && token.kind == ShellToken::Kind::word &&
        std::find(std::begin(k_openers), std::end(k_openers), token.text) !=
            std::end(k_openers))
      continue;
    piece.tokens.push_back(token);
  }
  return pieces;
}

std::vector<std::string> words_of(const Piece& piece, bool skip_assignments) {
  std::vector<std::string> words;
  bool target = false;
  for (const ShellToken& token : piece.tokens) {
    if (token.kind == ShellToken::Kind::redirect) {
      target = true;
    } else if (target) {
      // This token is what the redirection takes, so "wc -c < f" gives only "wc" and "-c".
      target = false;
    } else if (token.text != "]" && !(skip_assignments && words.empty() &&
                                      is_assignment(token.text))) {
      words.push_back(token.text);
    }
  }
  return words;
}

std::optional<std::string> redirected(const Piece& piece,
                                      std::string_view kind) {
  // The bound leaves room for the following token, so a redirection that ends the piece gives
  // nothing; the first match wins.
  for (std::size_t i = 0; i + 1 < piece.tokens.size(); ++i)
    if (piece.tokens[i].kind == ShellToken::Kind::redirect &&
        piece.tokens[i].text == kind)
      return piece.tokens[i + 1].text;
  return std::nullopt;
}

std::optional<std::string_view> substitution(std::string_view word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
    word = trimmed(word.substr(1, word.size() - 2));
  for (const auto& [open, close] :
       {std::pair<std::string_view, std::string_view>{"`", "`"},
        {"\\`", "\\`"},
        {"$(", ")"}}) {
    // The length test keeps a lone backquote from serving as both the opening and the closing
    // mark.
    if (word.size() >= open.size() + close.size() && word.starts_with(open) &&
        word.ends_with(close))
      return word.substr(open.size(), word.size() - open.size() - close.size());
  }
  return std::nullopt;
}

std::optional<std::string_view> variable_named(std::string_view word,
                                               bool leading) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
    word = word.substr(1, word.size() - 2);
  if (!word.starts_with('$')) return std::nullopt;
  word.remove_prefix(1);
  if (word.starts_with('{')) {
    const std::size_t stop = word.find_first_of("}-:=+?");
    if (stop == std::string_view::npos) return std::nullopt;
    // Unless leading is set, the brace must close right after the name and end the word: ${f-x}
    // and ${f}y are refused, while with leading both give f.
    if (!leading && (word[stop] != '}' || stop + 1 != word.size()))
      return std::nullopt;
    word = word.substr(1, stop - 1);
  }
  if (word.size() == 1 && word[0] >= '1' && word[0] <= '9') return word;
  if (!is_shell_name(word)) return std::nullopt;
  return word;
}

std::optional<std::uint64_t> number_in(std::string_view word) {
  const std::string text = unquoted(word);
  const std::string_view digits = trimmed(text);
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for 64 bits fails here too, instead of being cut short.
  if (error != std::errc{} || end == digits.data()) return std::nullopt;
  const std::string_view rest =
      digits.substr(static_cast<std::size_t>(end - digits.data()));
  // "1425 file" gives 1425, but "1425x" gives nothing.
  if (!rest.empty() && k_blanks.find(rest.front()) == std::string_view::npos)
    return std::nullopt;
  return value;
}

std::optional<std::string> check_path(const KitState& kit,
                                      std::string_view word) {
  const auto name = expanded(word, kit.variables, true);
  if (!name || name->empty() || name->starts_with('/') ||
      is_outside(kit.folder))
    return std::nullopt;
  // Starting from the kit's folder lets ".." climb out of it: in lib, "../x.c" becomes "x.c",
  // while "../../x.c" runs out of parts and is refused.
  std::vector<std::string_view> parts(kit.folder.parts.begin(),
                                      kit.folder.parts.end());
  const std::string_view text = *name;
  // At the last part stop is the text's size, so start moves one past it and the loop ends.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t stop = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, stop - start);
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      return std::nullopt;  // outside: a name there is not held
    } else {
      parts.pop_back();
    }
  }
  std::string path;
  for (const std::string_view part : parts) {
    if (!path.empty()) path.push_back('/');
    path.append(part);
  }
  // A name such as ".." in lib resolves to the working directory itself, which is no member.
  if (path.empty()) return std::nullopt;
  return path;
}
