// Size and md5 checks of a kit, read as literal words.
#include "archive/checks.h"

#include <nettle/md5.h>

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view k_blanks = " \t";

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(k_blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(k_blanks) + 1 - start);
}

// The command inside a word that is one command substitution and nothing
// else, in double quotes or not: `...`, $(...), or the backquotes escaped
// as a kit writes them inside an echo.
std::optional<std::string_view> substitution(std::string_view word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
    word = trimmed(word.substr(1, word.size() - 2));
  for (const auto& [open, close] :
       {std::pair<std::string_view, std::string_view>{"`", "`"},
        {"\\`", "\\`"},
        {"$(", ")"}}) {
    if (word.size() >= open.size() + close.size() && word.starts_with(open) &&
        word.ends_with(close))
      return word.substr(open.size(), word.size() - open.size() - close.size());
  }
  return std::nullopt;
}

// The words of a command substitution, the assignments before its command
// (LC_ALL=C) left out.
std::vector<std::string> command_of(std::string_view text) {
  std::vector<std::string> words;
  for (const ShellToken& token : shell_tokens(text)) {
    if (words.empty() && token.kind == ShellToken::Kind::word &&
        token.text.find('=') != std::string::npos &&
        is_shell_name(token.text.substr(0, token.text.find('='))))
      continue;
    words.push_back(token.text);
  }
  return words;
}

// The file whose bytes a command counts: wc -c < F, wc -c F, cat F | wc -c.
std::optional<std::string> counted_file(std::string_view text) {
  const std::vector<std::string> w = command_of(text);
  if (w.size() == 4 && w[0] == "wc" && w[1] == "-c" && w[2] == "<") return w[3];
  if (w.size() == 3 && w[0] == "wc" && w[1] == "-c") return w[2];
  if (w.size() == 5 && w[0] == "cat" && w[2] == "|" && w[3] == "wc" &&
      w[4] == "-c")
    return w[1];
  return std::nullopt;
}

bool names_member(const CheckWindow& window, const KitState& kit,
                  std::string_view word) {
  const auto name = expanded(word, kit.variables, true);
  return name && joined_path(kit.folder, *name) == window.path;
}

// A word whose value is the member's count: a substitution that counts it,
// or a holder's value.
bool is_count(const CheckWindow& window, const KitState& kit,
              std::string_view word) {
  if (const auto command = substitution(word)) {
    const auto file = counted_file(*command);
    return file && names_member(window, kit, *file);
  }
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
    word = word.substr(1, word.size() - 2);
  if (!word.starts_with('$')) return false;
  word.remove_prefix(1);
  if (word.size() >= 2 && word.front() == '{' && word.back() == '}')
    word = word.substr(1, word.size() - 2);
  return std::find(window.holders.begin(), window.holders.end(), word) !=
         window.holders.end();
}

// The number a word gives, blanks around it allowed: old wc padded its
// counts, and wc -c F follows the count with the name.
std::optional<std::uint64_t> number_in(std::string_view word) {
  const std::string text = unquoted(word);
  const std::string_view digits = trimmed(text);
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end == digits.data()) return std::nullopt;
  const std::string_view rest =
      digits.substr(static_cast<std::size_t>(end - digits.data()));
  if (!rest.empty() && k_blanks.find(rest.front()) == std::string_view::npos)
    return std::nullopt;
  return value;
}

bool is_comparison(std::string_view word) {
  return word == "-ne" || word == "-eq" || word == "!=" || word == "=" ||
         word == "==";
}

// The words of a command, the redirections and the words they take left
// out; a lone "]" as well.
std::vector<std::string> command_words(const ShellCommand& command) {
  std::vector<std::string> words;
  bool target = false;
  for (const ShellToken& token : command.tokens) {
    if (token.kind == ShellToken::Kind::redirect)
      target = true;
    else if (target)
      target = false;
    else if (token.text != "]")
      words.push_back(token.text);
  }
  return words;
}

// The count that a test of the member's count against a number states.
std::optional<std::uint64_t> tested_count(const CheckWindow& window,
                                          const KitState& kit,
                                          const std::vector<std::string>& w) {
  if (w.empty() || (w[0] != "test" && w[0] != "[")) return std::nullopt;
  for (std::size_t i = 2; i + 1 < w.size(); ++i) {
    if (!is_comparison(w[i])) continue;
    if (is_count(window, kit, w[i - 1])) {
      if (auto n = number_in(w[i + 1])) return n;
    }
    if (is_count(window, kit, w[i + 1])) {
      if (auto n = number_in(w[i - 1])) return n;
    }
  }
  return std::nullopt;
}

// Notes the names that come to hold the count: set `wc -c F` gives it to
// $1, NAME=`wc -c < F` or NAME=$1 to NAME.
void note_holders(CheckWindow& window, const KitState& kit,
                  const std::vector<std::string>& w) {
  if (w.size() == 2 && w[0] == "set") {
    if (const auto command = substitution(w[1])) {
      const auto file = counted_file(*command);
      if (file && names_member(window, kit, *file)) window.holders = {"1"};
    }
    return;
  }
  for (const std::string& word : w) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos ||
        !is_shell_name(std::string_view(word).substr(0, equals)))
      return;
    if (is_count(window, kit, std::string_view(word).substr(equals + 1)))
      window.holders.push_back(word.substr(0, equals));
  }
}

bool mentions_md5(std::string_view line) {
  for (std::size_t at = 0; at + 3 <= line.size(); ++at) {
    const auto lower = [&](std::size_t i) { return line[at + i] | 0x20; };
    if (lower(0) == 'm' && lower(1) == 'd' && line[at + 2] == '5') return true;
  }
  return false;
}

// The digest of an md5sum line for the member: 32 hexadecimal digits, a
// blank, a blank or '*', the name.
std::optional<std::string> listed_md5(const CheckWindow& window,
                                      const KitState& kit,
                                      std::string_view line) {
  if (line.size() < k_md5_digits + 3 || line[k_md5_digits] != ' ' ||
      (line[k_md5_digits + 1] != ' ' && line[k_md5_digits + 1] != '*'))
    return std::nullopt;
  std::string digest(line.substr(0, k_md5_digits));
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c | 0x20);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return std::nullopt;
  }
  const std::string_view name = line.substr(k_md5_digits + 2);
  if (joined_path(kit.folder, name) != window.path) return std::nullopt;
  return digest;
}

}  // namespace

void open_window(CheckWindow& window, std::string path) {
  window = CheckWindow{};
  window.path = std::move(path);
}

void close_window(CheckWindow& window) { window = CheckWindow{}; }

KitSays read_check(CheckWindow& window, std::string_view line,
                   const KitState& kit) {
  KitSays says;
  if (window.path.empty()) return says;
  if (!window.md5_read) {
    if (window.md5_named) {
      if (auto digest = listed_md5(window, kit, line)) {
        window.md5_read = true;
        says.kind = KitSays::Kind::md5;
        says.md5 = std::move(*digest);
        return says;
      }
    }
    if (mentions_md5(line)) window.md5_named = true;
  }
  if (window.size_read) return says;
  for (const ShellCommand& command : shell_commands(shell_tokens(line))) {
    const std::vector<std::string> w = command_words(command);
    if (w.empty()) continue;
    std::optional<std::uint64_t> count;
    if (window.in_case) {
      // The first pattern is the count the kit wants; any other pattern
      // ends the search.
      window.in_case = false;
      count = number_in(w[0]);
    } else if (w.size() >= 3 && w[0] == "case" && w[2] == "in" &&
               is_count(window, kit, w[1])) {
      window.in_case = w.size() == 3;
      if (w.size() > 3) count = number_in(w[3]);
    } else {
      count = tested_count(window, kit, w);
      if (!count) note_holders(window, kit, w);
    }
    if (count) {
      window.size_read = true;
      says.kind = KitSays::Kind::size;
      says.size = *count;
      return says;
    }
  }
  return says;
}

std::optional<std::string> file_md5(const std::string& path, StreamMode mode) {
  InStream in;
  if (!open_input(in, path.c_str(), mode)) return std::nullopt;
  md5_ctx context;
  md5_init(&context);
  for (;;) {
    const std::span<const unsigned char> bytes = read_some(in);
    if (bytes.empty()) break;
    md5_update(&context, bytes.size(), bytes.data());
  }
  if (in.error != 0) return std::nullopt;
  std::array<std::uint8_t, MD5_DIGEST_SIZE> digest{};
  md5_digest(&context, digest.size(), digest.data());
  constexpr std::string_view hex = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text.push_back(hex[byte >> 4]);
    text.push_back(hex[byte & 15]);
  }
  return text;
}

std::optional<std::uint64_t> text_length(const std::string& path,
                                         std::uint64_t raw) {
  InStream in;
  if (!open_input(in, path.c_str(), StreamMode::binary)) return std::nullopt;
  std::uint64_t length = 0;
  while (raw > 0) {
    std::span<const unsigned char> bytes = read_some(in);
    if (bytes.empty()) return std::nullopt;
    bytes = bytes.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), raw)));
    raw -= bytes.size();
    length += bytes.size() - static_cast<std::size_t>(
                                 std::count(bytes.begin(), bytes.end(), k_cr));
  }
  return length;
}
