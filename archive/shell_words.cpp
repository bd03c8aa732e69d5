// Shell lines split into words and operators, and literal words expanded.
#include "archive/shell_words.h"

#include <algorithm>
#include <vector>

namespace {

// A line continued inside quotes or after an operator holds line feeds;
// outside quotes they part words as blanks do.
[[nodiscard]] bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
[[nodiscard]] bool is_name_start(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

// Whether a backquote, $( or ${ opens a run at line[at].
bool opens_run(std::string_view line, std::size_t at) {
  if (line[at] == '`') return true;
  // A $ that ends the line opens nothing; the length test also keeps the look at the next
  // character inside the view.
  return line[at] == '$' && at + 1 < line.size() &&
         (line[at + 1] == '(' || line[at + 1] == '{');
}

// The position after the quoted or bracketed run that opens at line[at]:
// '...', "...", `...`, $(...) or ${...}; the end of the line if it is
// never closed. Runs nest inside each other ("$(a "$(b)")"); what is open
// is kept on a stack of its own, so a line of any depth costs no more than
// its length in memory and nothing on the call stack.
std::size_t skip_run(std::string_view line, std::size_t at) {
  // Each open run by the character that closes it; a $( or ${ also
  // counts the brackets of its kind opened inside it.
  struct Open {
    char close;
    int depth;
  };
  std::vector<Open> open;
  const auto push = [&](std::size_t where) -> std::size_t {
    const char c = line[where];
    if (c == '$') {
      open.push_back({line[where + 1] == '(' ? ')' : '}', 1});
      return where + 2;
    }
    open.push_back({c, 0});
    return where + 1;
  };
  at = push(at);
  while (at < line.size()) {
    Open& top = open.back();
    const char c = line[at];
    if (top.close == '\'') {
      if (c == '\'') open.pop_back();
      ++at;
    } else if (c == '\\') {
      at += 2;
    } else if (top.close == '"' || top.close == '`') {
      if (c == top.close) {
        open.pop_back();
        ++at;
      } else if (top.close == '"' && opens_run(line, at)) {
        at = push(at);
      } else {
        ++at;
      }
    } else if (c == '\'' || c == '"' || c == '`' || opens_run(line, at)) {
      at = push(at);
    } else {
      const char nest = top.close == ')' ? '(' : '{';
      if (c == nest) ++top.depth;
      if (c == top.close && --top.depth == 0) open.pop_back();
      ++at;
    }
    if (open.empty()) return at;
  }
  return line.size();
}

// The operator at line[at], if one begins there, and its kind.
std::optional<ShellToken> operator_at(std::string_view line, std::size_t at) {
  // The first match wins, so a longer operator has to stand before its own prefixes: with < ahead
  // of <<-, a here-document would be read as three tokens.
  static constexpr std::string_view k_operators[] = {
      "<<-", "<<", "<>", "<&", ">>", ">|", ">&", "<", ">",
      ";;",  ";",  "&&", "&",  "||", "|",  "(",  ")"};
  const std::string_view rest = line.substr(at);
  for (std::string_view op : k_operators) {
    if (!rest.starts_with(op)) continue;
    const bool redirect = op[0] == '<' || op[0] == '>';
    return ShellToken{
        redirect ? ShellToken::Kind::redirect : ShellToken::Kind::separator,
        std::string(op)};
  }
  return std::nullopt;
}

}  // namespace

std::vector<ShellToken> shell_tokens(std::string_view line) {
  std::vector<ShellToken> tokens;
  std::string word;
  bool in_word = false;
  bool quoted = false;  // the word holds a quote or a backslash
  const auto end_word = [&] {
    if (in_word) tokens.push_back({ShellToken::Kind::word, word});
    word.clear();
    in_word = quoted = false;
  };
  for (std::size_t at = 0; at < line.size();) {
    const char c = line[at];
    if (is_blank(c)) {
      end_word();
      ++at;
    } else if (c == '#' && !in_word) {
      break;
    } else if (const auto op = operator_at(line, at)) {
      // Digits right before a redirection name the descriptor it moves.
      int fd = -1;
      if (op->kind == ShellToken::Kind::redirect && in_word && !quoted &&
          word.size() <= 2 && std::all_of(word.begin(), word.end(), [](char d) {
            return d >= '0' && d <= '9';
          })) {
        fd = std::stoi(word);
        word.clear();
        in_word = false;
      }
      end_word();
      tokens.push_back(*op);
      tokens.back().fd = fd;
      at += op->text.size();
    } else if (c == '\\') {
      word.append(line.substr(at, 2));
      in_word = quoted = true;
      at += 2;
    } else if (c == '\'' || c == '"' || opens_run(line, at)) {
      const std::size_t stop = skip_run(line, at);
      word.append(line.substr(at, stop - at));
      in_word = quoted = true;
      at = stop;
    } else {
      word.push_back(c);
      in_word = true;
      ++at;
    }
  }
  end_word();
  return tokens;
}

std::vector<ShellCommand> shell_commands(
    const std::vector<ShellToken>& tokens) {
  static constexpr std::string_view k_openers[] = {
      "if", "then", "else", "elif", "do", "while", "until", "!", "{"};
  // The last element is the command being filled, so there must be one before the first token
  // arrives.
  std::vector<ShellCommand> commands(1);
  int depth = 0;
  for (const ShellToken& token : tokens) {
    ShellCommand& command = commands.back();
    if (token.kind == ShellToken::Kind::separator) {
      if (token.text == "(") ++depth;
      // A closing bracket with no opener, as after a case pattern, must not take depth below zero.
      if (token.text == ")" && depth > 0) --depth;
      // An empty command is used again, so separators in a row, as in && (, leave no empty
      // entries. The reference command may dangle after emplace_back, hence the fresh back()
      // below.
      if (!command.tokens.empty()) commands.emplace_back();
      // For (cd x; ls) && y, cd x and ls are marked and y is not.
      commands.back().in_subshell = depth > 0;
      continue;
    }
    // Openers are dropped only while the command is still empty: if ! cmp a b becomes cmp a b, but
    // echo if keeps its argument. A quoted "if" still has its quotes here and does not match.
    if (command.tokens.empty() && token.kind == ShellToken::Kind::word &&
        std::find(std::begin(k_openers), std::end(k_openers), token.text) !=
            std::end(k_openers))
      continue;
    command.tokens.push_back(token);
  }
  if (commands.back().tokens.empty()) commands.pop_back();
  return commands;
}

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  return equals != std::string_view::npos &&
         is_shell_name(word.substr(0, equals));
}

bool is_shell_name(std::string_view text) {
  return !text.empty() && is_name_start(text[0]) &&
         std::all_of(text.begin(), text.end(), is_name_char);
}

std::string unquoted(std::string_view word) {
  std::string text;
  char quote = 0;
  for (std::size_t at = 0; at < word.size(); ++at) {
    const char c = word[at];
    // Up to the closing quote everything is literal, backslashes included, so this test comes
    // before the others.
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        text.push_back(c);
    } else if (c == '\\' && at + 1 < word.size() &&
               (quote == 0 || std::string_view("$`\"\\").find(word[at + 1]) !=
                                  std::string_view::npos)) {
      // Within double quotes a backslash goes only before $, `, " or another backslash; elsewhere
      // it falls through and is kept, so "a\b" gives a\b while bare a\b gives ab.
      text.push_back(word[++at]);
    } else if (c == '"') {
      quote = quote == 0 ? '"' : 0;
    } else if (c == '\'' && quote == 0) {
      quote = '\'';
    } else {
      text.push_back(c);
    }
  }
  return text;
}

namespace {

// The positional parameters and their count: $1 to $9, $*, $@ and $#.
// The kit is run as `sh KIT`, so they are empty and $# is 0 until the kit
// sets them with set.
bool is_parameter(std::string_view name) {
  return name.size() == 1 && std::string_view("123456789*@#").find(name[0]) !=
                                 std::string_view::npos;
}

// Expands the $ at word[at] into text; the position after what it took,
// or none when a shell would expand it to something unknown here.
std::optional<std::size_t> expand_dollar(std::string_view word, std::size_t at,
                                         const ShellVariables& variables,
                                         std::string& text) {
  const std::size_t next = at + 1;
  if (next == word.size()) {
    text.push_back('$');
    return next;
  }
  std::string_view name;
  std::size_t after = 0;
  if (word[next] == '{') {
    const std::size_t close = word.find('}', next);
    if (close == std::string_view::npos) return std::nullopt;
    name = word.substr(next + 1, close - next - 1);
    if (!is_shell_name(name) && !is_parameter(name))
      return std::nullopt;  // ${x-y}, ${#x}
    after = close + 1;
  } else if (is_name_start(word[next])) {
    std::size_t stop = next;
    while (stop < word.size() && is_name_char(word[stop])) ++stop;
    name = word.substr(next, stop - next);
    after = stop;
  } else if (is_parameter(word.substr(next, 1))) {
    name = word.substr(next, 1);
    after = next + 1;
  } else if (std::string_view("0?-$!(").find(word[next]) !=
             std::string_view::npos) {
    return std::nullopt;
  } else {
    text.push_back('$');  // a dollar before anything else is itself
    return next;
  }
  const auto found = variables.find(name);
  if (found != variables.end()) {
    text.append(found->second);
  } else if (!is_parameter(name)) {
    return std::nullopt;
  } else if (name == "#") {
    text.push_back('0');  // the kit is run with no arguments
  }
  return after;
}

}  // namespace

std::optional<std::string> expanded(std::string_view word,
                                    const ShellVariables& variables,
                                    bool globs) {
  std::string text;
  // Only a bare tilde at the front is refused; '~' begins with a quote and a~ with a letter, so
  // both are literal.
  if (word.starts_with('~')) return std::nullopt;
  char quote = 0;
  for (std::size_t at = 0; at < word.size();) {
    const char c = word[at];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        text.push_back(c);
      ++at;
    } else if (c == '`') {
      // Double quotes do not shield a backquote, so quote is not asked; single quotes and a
      // backslash before it are dealt with in their own branches.
      return std::nullopt;
    } else if (c == '$') {
      // On none the text gathered so far is dropped with it, so a caller gets the whole value or
      // nothing.
      const auto after = expand_dollar(word, at, variables, text);
      if (!after) return std::nullopt;
      at = *after;
    } else if (c == '\\') {
      if (at + 1 == word.size()) return std::nullopt;  // a line continued
      const char next = word[at + 1];
      if (quote == '"' &&
          std::string_view("$`\"\\").find(next) == std::string_view::npos)
        text.push_back('\\');
      text.push_back(next);
      at += 2;
    } else if (c == '"') {
      quote = quote == 0 ? '"' : 0;
      ++at;
    } else if (c == '\'' && quote == 0) {
      quote = '\'';
      ++at;
    } else if (globs && quote == 0 && (c == '*' || c == '?' || c == '[')) {
      return std::nullopt;
    } else {
      text.push_back(c);
      ++at;
    }
  }
  return text;
}
