// Size and md5 checks of a kit, and wc tables, read as literal words.
#include "archive/checks.h"

#include <nettle/md5.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "textstream/beneath.h"

namespace {

constexpr std::string_view k_blanks = " \t";
// The most commands a pipeline into awk is read back over for what it
// measures (cat F | wc -c | tr -d ' ' | awk ...).
constexpr std::size_t k_max_feeding = 4;

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(k_blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(k_blanks) + 1 - start);
}

// The commands of a line, each with the separator that ends it, so that a
// pipe tells what reads what. The reserved words that may open a command
// (if, then, do, ...) are left out.
struct Piece {
  std::vector<ShellToken> tokens;
  std::string after;  // ";", "|", "&&", ...; empty at the end of the line
};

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
    if (piece.tokens.empty() && token.kind == ShellToken::Kind::word &&
        std::find(std::begin(k_openers), std::end(k_openers), token.text) !=
            std::end(k_openers))
      continue;
    piece.tokens.push_back(token);
  }
  return pieces;
}

bool is_assignment_word(std::string_view word) {
  const std::size_t equals = word.find('=');
  return equals != std::string_view::npos &&
         is_shell_name(word.substr(0, equals));
}

// The words of a command, the redirections and the words they take left
// out, and a lone "]" too. With skip_assignments the NAME=value words
// before the command word (LC_ALL=C) go as well.
std::vector<std::string> words_of(const Piece& piece,
                                  bool skip_assignments = false) {
  std::vector<std::string> words;
  bool target = false;
  for (const ShellToken& token : piece.tokens) {
    if (token.kind == ShellToken::Kind::redirect) {
      target = true;
    } else if (target) {
      target = false;
    } else if (token.text != "]" && !(skip_assignments && words.empty() &&
                                      is_assignment_word(token.text))) {
      words.push_back(token.text);
    }
  }
  return words;
}

// The word that follows a redirection of the given kind ("<"), if any.
std::optional<std::string> redirected(const Piece& piece,
                                      std::string_view kind) {
  for (std::size_t i = 0; i + 1 < piece.tokens.size(); ++i)
    if (piece.tokens[i].kind == ShellToken::Kind::redirect &&
        piece.tokens[i].text == kind)
      return piece.tokens[i + 1].text;
  return std::nullopt;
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

// The name of the variable a word is nothing but ($NAME, ${NAME}, quoted
// or not), or of the variable a ${NAME-...} word starts with.
std::optional<std::string_view> variable_named(std::string_view word,
                                               bool leading = false) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
    word = word.substr(1, word.size() - 2);
  if (!word.starts_with('$')) return std::nullopt;
  word.remove_prefix(1);
  if (word.starts_with('{')) {
    const std::size_t stop = word.find_first_of("}-:=+?");
    if (stop == std::string_view::npos) return std::nullopt;
    if (!leading && (word[stop] != '}' || stop + 1 != word.size()))
      return std::nullopt;
    word = word.substr(1, stop - 1);
  }
  if (word.size() == 1 && word[0] >= '1' && word[0] <= '9') return word;
  if (!is_shell_name(word)) return std::nullopt;
  return word;
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The md5sum command, by its name, a path to it, or a variable the kit set
// to it or named after it (${MD5SUM}).
bool is_md5_command(std::string_view word, const KitState& kit) {
  if (const auto value = expanded(word, kit.variables, false))
    return base_name(*value) == "md5sum";
  const auto name = variable_named(word, true);
  if (!name) return false;
  std::string lower(*name);
  for (char& c : lower) c = static_cast<char>(c | 0x20);
  return lower == "md5sum";
}

// md5sum asked to check the digests its input lists: -c, --check, or a
// cluster of short options holding c.
bool checks_listed(std::span<const std::string> options) {
  return std::any_of(options.begin(), options.end(), [](std::string_view o) {
    if (o == "--check") return true;
    return o.size() >= 2 && o[0] == '-' && o[1] != '-' &&
           o.find('c') != std::string_view::npos;
  });
}

// What a pipeline of a line or a command substitution measures: the bytes
// of F (wc -c < F, wc -c F, cat F | wc -c) or its digest (md5sum < F,
// md5sum F, cat F | md5sum), with a tail that only trims what it prints
// (cut, awk, sed, tr).
struct Source {
  KitSays::Kind kind = KitSays::Kind::size;
  std::string path;
};

std::optional<Source> pipeline_source(std::span<const Piece> pieces,
                                      const KitState& kit) {
  if (pieces.empty()) return std::nullopt;
  std::optional<std::string> file;
  std::size_t at = 0;
  std::vector<std::string> w = words_of(pieces[0], true);
  if (w.size() == 2 && w[0] == "cat" && pieces[0].after == "|" &&
      pieces.size() > 1) {
    file = w[1];
    w = words_of(pieces[++at], true);
  } else if (const auto input = redirected(pieces[0], "<")) {
    file = *input;
  } else if (w.size() >= 2) {
    file = w.back();
    w.pop_back();
  }
  if (!file) return std::nullopt;
  Source source;
  if (w.size() == 2 && w[0] == "wc" && w[1] == "-c") {
    source.kind = KitSays::Kind::size;
  } else if (w.size() == 1 && is_md5_command(w[0], kit)) {
    source.kind = KitSays::Kind::md5;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = at; i + 1 < pieces.size(); ++i) {
    if (pieces[i].after != "|") return std::nullopt;
    const std::vector<std::string> tail = words_of(pieces[i + 1]);
    if (tail.empty() || (tail[0] != "cut" && tail[0] != "awk" &&
                         tail[0] != "sed" && tail[0] != "tr"))
      return std::nullopt;
  }
  const auto path = check_path(kit, *file);
  if (!path) return std::nullopt;
  source.path = *path;
  return source;
}

// What a word measures: a command substitution that measures a member, or
// a name that holds what one measured.
std::optional<Source> measured(const CheckReader& reader, const KitState& kit,
                               std::string_view word) {
  if (const auto command = substitution(word)) {
    std::vector<Piece> pieces = pieces_of(shell_tokens(*command));
    if (!pieces.empty() && pieces.back().tokens.empty()) pieces.pop_back();
    return pipeline_source(pieces, kit);
  }
  const auto name = variable_named(word);
  if (!name) return std::nullopt;
  for (auto it = reader.holders.rbegin(); it != reader.holders.rend(); ++it)
    if (it->name == *name) return Source{it->kind, it->path};
  return std::nullopt;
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

// The number a word gives as it stands or through a variable the kit set
// to a number (EXPECT=1425).
std::optional<std::uint64_t> number_of(const CheckReader& reader,
                                       const KitState& kit,
                                       std::string_view word) {
  if (const auto n = number_in(word)) return n;
  const auto name = variable_named(word);
  if (!name) return std::nullopt;
  for (auto it = reader.numbers.rbegin(); it != reader.numbers.rend(); ++it)
    if (it->first == *name) return it->second;
  const auto found = kit.variables.find(*name);
  if (found == kit.variables.end()) return std::nullopt;
  return number_in(found->second);
}

// The digest a text begins with: 32 hexadecimal digits, then nothing or a
// blank (md5sum follows the digest with the name, or "-").
std::optional<std::string> digest_in(std::string_view text) {
  text = trimmed(text);
  if (text.size() < k_md5_digits ||
      (text.size() > k_md5_digits &&
       k_blanks.find(text[k_md5_digits]) == std::string_view::npos))
    return std::nullopt;
  std::string digest(text.substr(0, k_md5_digits));
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c | 0x20);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return std::nullopt;
  }
  return digest;
}

// A line of md5sum's list: 32 hexadecimal digits, a blank, a blank or '*',
// the name; or the BSD form, MD5 (NAME) = DIGEST.
std::optional<KitSays> listed_md5(const KitState& kit, std::string_view line) {
  std::string_view name;
  std::optional<std::string> digest;
  if (line.starts_with("MD5 (")) {
    const std::size_t close = line.rfind(") = ");
    if (close == std::string_view::npos || close < 5) return std::nullopt;
    name = line.substr(5, close - 5);
    const std::string_view rest = line.substr(close + 4);
    if (rest.size() != k_md5_digits) return std::nullopt;
    digest = digest_in(rest);
  } else if (line.size() >= k_md5_digits + 3 && line[k_md5_digits] == ' ' &&
             (line[k_md5_digits + 1] == ' ' || line[k_md5_digits + 1] == '*')) {
    digest = digest_in(line.substr(0, k_md5_digits));
    name = line.substr(k_md5_digits + 2);
  }
  // md5sum takes the name as it stands.
  if (!digest || name.find('\'') != std::string_view::npos) return std::nullopt;
  const auto path = check_path(kit, "'" + std::string(name) + "'");
  if (!path) return std::nullopt;
  KitSays says;
  says.kind = KitSays::Kind::md5;
  says.path = *path;
  says.md5 = std::move(*digest);
  return says;
}

bool is_comparison(std::string_view word) {
  return word == "-ne" || word == "-eq" || word == "!=" || word == "=" ||
         word == "==";
}

// What a test of a measured word against a number or a digest states.
std::optional<KitSays> tested(const CheckReader& reader, const KitState& kit,
                              const std::vector<std::string>& w) {
  if (w.empty() || (w[0] != "test" && w[0] != "[")) return std::nullopt;
  for (std::size_t i = 2; i + 1 < w.size(); ++i) {
    if (!is_comparison(w[i])) continue;
    for (const auto& [side, other] :
         {std::pair{w[i - 1], w[i + 1]}, std::pair{w[i + 1], w[i - 1]}}) {
      const auto source = measured(reader, kit, side);
      if (!source) continue;
      KitSays says;
      says.kind = source->kind;
      says.path = source->path;
      if (source->kind == KitSays::Kind::size) {
        const auto n = number_of(reader, kit, other);
        if (!n) continue;
        says.size = *n;
      } else {
        auto digest = digest_in(unquoted(other));
        if (!digest) continue;
        says.md5 = std::move(*digest);
      }
      return says;
    }
  }
  return std::nullopt;
}

// The number an awk program prints after "Expected ": wc -c F | awk
// '{print "Got " $1 ", Expected " 1425}'.
std::optional<std::uint64_t> awk_expected(std::string_view program) {
  const std::string text = unquoted(program);
  const std::size_t label = text.find("Expected");
  if (label == std::string::npos) return std::nullopt;
  std::size_t at = text.find('"', label);
  if (at == std::string::npos) return std::nullopt;
  at = text.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t stop = text.find_first_not_of("0123456789", at);
  if (stop == at) return std::nullopt;
  return number_in(std::string_view(text).substr(at, stop - at));
}

template <typename T>
void keep_latest(std::vector<T>& list, T entry) {
  if (list.size() >= k_max_holders) list.erase(list.begin());
  list.push_back(std::move(entry));
}

void forget_name(CheckReader& reader, std::string_view name) {
  std::erase_if(reader.holders, [&](const auto& h) { return h.name == name; });
  std::erase_if(reader.numbers, [&](const auto& n) { return n.first == name; });
}

// Notes what the names of a command come to hold: set `wc -c F` gives F's
// count to $1, NAME=`wc -c < F` or NAME=$1 to NAME, NAME=1425 a number.
void note_names(CheckReader& reader, const KitState& kit,
                const std::vector<std::string>& w) {
  if (w[0] == "set") {
    std::size_t first = w.size() > 1 && w[1] == "--" ? 2 : 1;
    if (first >= w.size() || w[first].starts_with('-')) return;
    forget_name(reader, "1");
    if (w.size() == first + 1) {
      if (const auto source = measured(reader, kit, w[first]);
          source && substitution(w[first]))
        keep_latest(reader.holders,
                    CheckReader::Holder{"1", source->kind, source->path});
    }
    return;
  }
  if (!std::all_of(w.begin(), w.end(), [](const std::string& word) {
        return is_assignment_word(word);
      }))
    return;
  for (const std::string& word : w) {
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const std::string_view value = std::string_view(word).substr(equals + 1);
    const auto source = measured(reader, kit, value);
    const auto number = number_in(value);
    forget_name(reader, name);
    if (source)
      keep_latest(reader.holders,
                  CheckReader::Holder{name, source->kind, source->path});
    else if (number)
      keep_latest(reader.numbers,
                  std::pair<std::string, std::uint64_t>{name, *number});
  }
}

// echo "DIGEST  NAME" | md5sum -c: the line echoed is one of its list.
std::optional<KitSays> echoed_md5(const KitState& kit,
                                  const std::vector<std::string>& w,
                                  const Piece& piece, const Piece* next) {
  if (next == nullptr || piece.after != "|" || w.size() != 2 ||
      (w[0] != "echo" && w[0] != "printf"))
    return std::nullopt;
  const std::vector<std::string> reader = words_of(*next, true);
  if (reader.empty() || !is_md5_command(reader[0], kit) ||
      !checks_listed(std::span(reader).subspan(1)))
    return std::nullopt;
  const auto text = expanded(w[1], kit.variables, false);
  if (!text) return std::nullopt;
  std::string_view line = *text;
  if (w[0] == "printf" && line.ends_with("\\n")) line.remove_suffix(2);
  return listed_md5(kit, line);
}

// Whether a command is md5sum -c with no input of its own: no here-
// document, no file, no pipe into it.
bool waits_for_list(const KitState& kit, const std::vector<std::string>& w,
                    const Piece& piece, const Piece* before) {
  if (w.empty() || !is_md5_command(w[0], kit) ||
      !checks_listed(std::span(w).subspan(1)))
    return false;
  if (before != nullptr && before->after == "|") return false;
  return std::none_of(piece.tokens.begin(), piece.tokens.end(), [](auto& t) {
    return t.kind == ShellToken::Kind::redirect && t.text.starts_with('<');
  });
}

}  // namespace

std::optional<std::string> check_path(const KitState& kit,
                                      std::string_view word) {
  const auto name = expanded(word, kit.variables, true);
  if (!name || name->empty() || name->starts_with('/') ||
      is_outside(kit.folder))
    return std::nullopt;
  std::vector<std::string_view> parts(kit.folder.parts.begin(),
                                      kit.folder.parts.end());
  const std::string_view text = *name;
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
  if (path.empty()) return std::nullopt;
  return path;
}

std::vector<KitSays> read_check(CheckReader& reader, std::string_view line,
                                const KitState& kit) {
  std::vector<KitSays> said;
  const std::vector<Piece> pieces = pieces_of(shell_tokens(line));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    const std::vector<std::string> w = words_of(piece);
    if (w.empty()) continue;
    const Piece* next = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
    const Piece* before = i > 0 ? &pieces[i - 1] : nullptr;
    if (reader.case_path) {
      // The first pattern is the count the kit wants; any other pattern
      // ends the search.
      const std::string path = std::move(*reader.case_path);
      reader.case_path.reset();
      if (const auto n = number_in(w[0]))
        said.push_back({KitSays::Kind::size, path, *n, 0, 0, {}});
      continue;
    }
    if (w.size() >= 3 && w[0] == "case" && w[2] == "in") {
      const auto source = measured(reader, kit, w[1]);
      if (!source || source->kind != KitSays::Kind::size) continue;
      if (w.size() == 3)
        reader.case_path = source->path;
      else if (const auto n = number_in(w[3]))
        said.push_back({KitSays::Kind::size, source->path, *n, 0, 0, {}});
      continue;
    }
    if (auto says = tested(reader, kit, w)) {
      said.push_back(std::move(*says));
      continue;
    }
    if (auto says = echoed_md5(kit, w, piece, next)) {
      said.push_back(std::move(*says));
      continue;
    }
    if (w[0] == "awk" && w.size() == 2 && before != nullptr &&
        before->after == "|") {
      // The pipeline that feeds awk starts after the last separator that
      // is not a pipe.
      // A few commands at most: a line of many pipes costs no more than
      // its length.
      std::size_t first = i;
      while (first > 0 && i - first < k_max_feeding &&
             pieces[first - 1].after == "|")
        --first;
      const auto source =
          pipeline_source(std::span(pieces).subspan(first, i - first), kit);
      const auto n = awk_expected(w[1]);
      if (source && source->kind == KitSays::Kind::size && n)
        said.push_back({KitSays::Kind::size, source->path, *n, 0, 0, {}});
      continue;
    }
    if (waits_for_list(kit, w, piece, before)) reader.md5_waiting = true;
    note_names(reader, kit, w);
  }
  return said;
}

void start_body(CheckReader& reader, std::span<const std::string> command,
                const KitState& kit) {
  std::size_t first = 0;
  while (first < command.size() && is_assignment_word(command[first])) ++first;
  const std::span<const std::string> words = command.subspan(first);
  const bool listed = !words.empty() && is_md5_command(words[0], kit) &&
                      checks_listed(words.subspan(1));
  const bool closes_group =
      !words.empty() && (words[0] == ")" || words[0] == "}");
  reader.body = listed || (closes_group && reader.md5_waiting)
                    ? CheckReader::Body::md5
                    : CheckReader::Body::table;
  reader.md5_waiting = false;
}

std::optional<KitSays> read_body_line(const CheckReader& reader,
                                      std::string_view line,
                                      const KitState& kit) {
  if (reader.body == CheckReader::Body::md5) return listed_md5(kit, line);
  if (reader.body != CheckReader::Body::table) return std::nullopt;
  // A row of wc: lines, words and bytes, each padded, then the name.
  std::array<std::uint64_t, 3> counts{};
  std::string_view rest = line;
  for (std::uint64_t& count : counts) {
    rest = rest.substr(std::min(rest.find_first_not_of(k_blanks), rest.size()));
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), count);
    if (error != std::errc{} || end == rest.data()) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.empty() || k_blanks.find(rest[0]) == std::string_view::npos)
      return std::nullopt;
  }
  const std::string_view name = trimmed(rest);
  if (name.empty() || name.find_first_of("'$`\\") != std::string_view::npos)
    return std::nullopt;
  const auto path = check_path(kit, "'" + std::string(name) + "'");
  if (!path) return std::nullopt;
  KitSays says;
  says.kind = KitSays::Kind::counts;
  says.path = *path;
  says.lines = counts[0];
  says.words = counts[1];
  says.size = counts[2];
  return says;
}

void end_body(CheckReader& reader) { reader.body = CheckReader::Body::other; }

std::optional<FedDocument> fed_document(std::string_view line) {
  const std::vector<ShellToken> tokens = shell_tokens(line);
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
    if (tokens[i].kind == ShellToken::Kind::redirect &&
        tokens[i].text.starts_with("<<") &&
        tokens[i + 1].kind == ShellToken::Kind::word)
      at = i;
  if (!at) return std::nullopt;
  FedDocument document;
  document.endmarker = unquoted(tokens[*at + 1].text);
  document.strip_tabs = tokens[*at].text == "<<-";
  std::size_t start = *at;
  while (start > 0 && tokens[start - 1].kind != ShellToken::Kind::separator)
    --start;
  std::size_t stop = *at + 2;
  while (stop < tokens.size() &&
         tokens[stop].kind != ShellToken::Kind::separator)
    ++stop;
  for (std::size_t i = start; i < stop; ++i)
    if (i != *at && i != *at + 1) document.command.push_back(tokens[i].text);
  // ) << EOF: the here-document is the input of the subshell it closes.
  if (document.command.empty() && start > 0 && tokens[start - 1].text == ")")
    document.command.push_back(")");
  return document;
}

Measured measure_member(const std::string& path, StreamMode mode) {
  Measured measured;
  InStream in;
  if (!open_regular_beneath(in, path, mode)) {
    measured.error = errno != 0 ? errno : EIO;
    return measured;
  }
  md5_ctx context;
  md5_init(&context);
  bool in_word = false;
  for (;;) {
    const std::span<const unsigned char> bytes = read_some(in);
    if (bytes.empty()) break;
    md5_update(&context, bytes.size(), bytes.data());
    measured.bytes += bytes.size();
    for (const unsigned char c : bytes) {
      // wc's blanks in the C locale.
      const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
      measured.lines += c == k_lf ? 1 : 0;
      measured.words += !blank && !in_word ? 1 : 0;
      in_word = !blank;
    }
  }
  if (in.error != 0) {
    measured.error = in.error;
    return measured;
  }
  std::array<std::uint8_t, MD5_DIGEST_SIZE> digest{};
  md5_digest(&context, digest.size(), digest.data());
  constexpr std::string_view hex = "0123456789abcdef";
  for (std::uint8_t byte : digest) {
    measured.md5.push_back(hex[byte >> 4]);
    measured.md5.push_back(hex[byte & 15]);
  }
  return measured;
}

std::optional<std::uint64_t> text_length(const std::string& path,
                                         std::uint64_t raw) {
  InStream in;
  if (!open_regular_beneath(in, path, StreamMode::binary)) return std::nullopt;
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
