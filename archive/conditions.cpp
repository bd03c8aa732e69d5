// A kit's test commands, told from literal words and the tree beneath the
// working directory.
#include "archive/conditions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

#include "textstream/file_ops.h"

namespace {

// What a part of a test comes to. broken: a shell would answer with an
// error, or might read the words otherwise (an unknown word where an
// operator may stand); the whole test is then unknown, whatever the other
// parts say, since a shell's error status overrides them.
enum class Eval : unsigned char { no, yes, unknown, broken };

Eval of(bool value) { return value ? Eval::yes : Eval::no; }

Eval negated(Eval value) {
  if (value == Eval::yes) return Eval::no;
  if (value == Eval::no) return Eval::yes;
  return value;
}

Eval both(Eval a, Eval b) {
  if (a == Eval::broken || b == Eval::broken) return Eval::broken;
  if (a == Eval::no || b == Eval::no) return Eval::no;
  if (a == Eval::unknown || b == Eval::unknown) return Eval::unknown;
  return Eval::yes;
}

Eval either(Eval a, Eval b) {
  if (a == Eval::broken || b == Eval::broken) return Eval::broken;
  if (a == Eval::yes || b == Eval::yes) return Eval::yes;
  if (a == Eval::unknown || b == Eval::unknown) return Eval::unknown;
  return Eval::no;
}

bool is(const WordValue& word, std::string_view text) {
  return word && *word == text;
}

constexpr std::array<std::string_view, 11> k_unary = {
    "-f", "-d", "-e", "-s", "-r", "-w", "-x", "-h", "-L", "-z", "-n"};
constexpr std::array<std::string_view, 8> k_binary = {
    "=", "!=", "-eq", "-ne", "-lt", "-gt", "-le", "-ge"};
// Operators of some test commands that are not told here: where one stands
// the test is not told at all.
constexpr std::array<std::string_view, 20> k_other_operators = {
    "-b", "-c",  "-p",  "-S",  "-g", "-u", "-k", "-t", "-G", "-O",
    "-N", "-nt", "-ot", "-ef", "<",  ">",  "==", "=~", "-v", "-R"};

bool in(std::span<const std::string_view> set, const WordValue& word) {
  return word && std::find(set.begin(), set.end(), *word) != set.end();
}
bool is_unary(const WordValue& word) { return in(k_unary, word); }
bool is_binary(const WordValue& word) { return in(k_binary, word); }
bool is_other(const WordValue& word) { return in(k_other_operators, word); }

// A name that may be looked up beneath the working directory.
bool testable_name(std::string_view name, const KitState& kit) {
  if (is_outside(kit.folder) || name.starts_with('/') ||
      name.find('\0') != name.npos)
    return false;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t stop = std::min(name.find('/', start), name.size());
    if (name.substr(start, stop - start) == "..") return false;
    start = stop + 1;
  }
  return true;
}

bool in_group(gid_t gid) {
  if (gid == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) !=
                        groups.begin() + got;
}

// access(2)'s answer for the effective user, from the mode bits alone.
bool accessible(const struct stat& st, char op) {
  const mode_t mode = st.st_mode;
  if (geteuid() == 0) {
    if (op != 'x') return true;
    return (mode & 0111) != 0 || S_ISDIR(mode);
  }
  mode_t bits = mode & 07;
  if (st.st_uid == geteuid())
    bits = (mode >> 6) & 07;
  else if (in_group(st.st_gid))
    bits = (mode >> 3) & 07;
  const mode_t wanted = op == 'r' ? 04 : op == 'w' ? 02 : 01;
  return (bits & wanted) != 0;
}

// A file test of the entry that lstat gave.
Eval file_test(char op, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    if (op == 'h' || op == 'L' || op == 'e') return Eval::yes;
    if (op == 'f' || op == 'd') return Eval::no;
    return Eval::unknown;  // the answer lies with the file it leads to
  }
  switch (op) {
    case 'f':
      return of(S_ISREG(st.st_mode));
    case 'd':
      return of(S_ISDIR(st.st_mode));
    case 'e':
      return Eval::yes;
    case 's':
      return of(st.st_size > 0);
    case 'h':
    case 'L':
      return Eval::no;
    default:
      return of(accessible(st, op));
  }
}

Eval file_truth(char op, const WordValue& name, const KitState& kit) {
  if (!name) return Eval::unknown;
  if (name->empty()) return Eval::no;  // names nothing
  if (!testable_name(*name, kit)) return Eval::unknown;
  std::string path = joined_path(kit.folder, *name);
  if (path.empty()) path.push_back('.');  // the folder itself
  // A trailing slash asks for a directory; joined_path drops it.
  if (name->ends_with('/')) path.push_back('/');
  struct stat st {};
  if (stat_beneath(path, st)) return file_test(op, st);
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ENAMETOOLONG:
      return Eval::no;  // the shell's lookup fails alike
    default:
      return Eval::unknown;  // a link on the way, or outside
  }
}

Eval one_word(const WordValue& word) {
  return word ? of(!word->empty()) : Eval::unknown;
}

Eval unary(const std::string& op, const WordValue& operand,
           const KitState& kit) {
  if (op == "-z" || op == "-n") {
    if (!operand) return Eval::unknown;
    return of(operand->empty() == (op == "-z"));
  }
  return file_truth(op[1], operand, kit);
}

Eval binary(const WordValue& left, const std::string& op,
            const WordValue& right) {
  if (op == "=" || op == "!=") {
    if (!left || !right) return Eval::unknown;
    return of((*left == *right) == (op == "="));
  }
  // An unknown word may not be a number, and a shell fails on that.
  if (!left || !right) return Eval::broken;
  const auto a = test_integer(*left);
  const auto b = test_integer(*right);
  if (!a || !b) return Eval::broken;
  if (op == "-eq") return of(*a == *b);
  if (op == "-ne") return of(*a != *b);
  if (op == "-lt") return of(*a < *b);
  if (op == "-gt") return of(*a > *b);
  if (op == "-le") return of(*a <= *b);
  return of(*a >= *b);
}

using Words = std::span<const WordValue>;

// Expressions of -o, -a, ! and ( ) over a longer list: a parser whose
// depth is that of the parentheses, bounded.
struct Parser {
  Words words;
  const KitState& kit;
  std::size_t at = 0;
  std::size_t depth = 0;
};

Eval or_list(Parser& p);

Eval primary(Parser& p) {
  const Words& w = p.words;
  if (p.at >= w.size() || !w[p.at] || is_other(w[p.at])) return Eval::broken;
  const WordValue& word = w[p.at];
  const bool more = p.at + 1 < w.size();
  if (*word == "(") {
    if (++p.depth > k_max_test_depth) return Eval::broken;
    ++p.at;
    const Eval value = or_list(p);
    --p.depth;
    if (p.at >= w.size() || !is(w[p.at], ")")) return Eval::broken;
    ++p.at;
    return value;
  }
  if (more && is_unary(word)) {
    // "-f = x" could be read either way; a shell may not read it as this.
    if (is_binary(w[p.at + 1]) && p.at + 2 < w.size()) return Eval::broken;
    p.at += 2;
    return unary(*word, w[p.at - 1], p.kit);
  }
  if (more && (!w[p.at + 1] || is_other(w[p.at + 1]))) return Eval::broken;
  if (more && is_binary(w[p.at + 1])) {
    if (p.at + 2 >= w.size()) return Eval::broken;
    p.at += 3;
    return binary(word, *w[p.at - 2], w[p.at - 1]);
  }
  ++p.at;
  return one_word(word);
}

Eval negation(Parser& p) {
  bool negate = false;
  for (; p.at < p.words.size() && is(p.words[p.at], "!"); ++p.at)
    negate = !negate;
  const Eval value = primary(p);
  return negate ? negated(value) : value;
}

Eval and_list(Parser& p) {
  Eval value = negation(p);
  while (p.at < p.words.size() && is(p.words[p.at], "-a")) {
    ++p.at;
    value = both(value, negation(p));
  }
  return value;
}

Eval or_list(Parser& p) {
  Eval value = and_list(p);
  while (p.at < p.words.size() && is(p.words[p.at], "-o")) {
    ++p.at;
    value = either(value, and_list(p));
  }
  return value;
}

Eval expression(Words words, const KitState& kit) {
  Parser p{words, kit};
  const Eval value = or_list(p);
  return p.at == words.size() ? value : Eval::broken;
}

// The fixed rules for up to four arguments, by their count.
Eval by_count(Words w, const KitState& kit) {
  switch (w.size()) {
    case 0:
      return Eval::no;
    case 1:
      return one_word(w[0]);
    case 2:
      if (is(w[0], "!")) return negated(one_word(w[1]));
      if (is_unary(w[0])) return unary(*w[0], w[1], kit);
      return Eval::broken;
    case 3:
      if (!w[1] || is_other(w[1])) return Eval::broken;
      if (is_binary(w[1])) return binary(w[0], *w[1], w[2]);
      if (is(w[1], "-a")) return both(one_word(w[0]), one_word(w[2]));
      if (is(w[1], "-o")) return either(one_word(w[0]), one_word(w[2]));
      if (is(w[0], "!")) return negated(by_count(w.subspan(1), kit));
      if (is(w[0], "(") && is(w[2], ")")) return one_word(w[1]);
      return Eval::broken;
    case 4:
      if (is(w[0], "!")) return negated(by_count(w.subspan(1), kit));
      if (is(w[0], "(") && is(w[3], ")")) return by_count(w.subspan(1, 2), kit);
      return expression(w, kit);
    default:
      return expression(w, kit);
  }
}

}  // namespace

std::optional<long long> test_integer(std::string_view word) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const std::size_t first = word.find_first_not_of(blanks);
  if (first == word.npos) return std::nullopt;
  word = word.substr(first, word.find_last_not_of(blanks) - first + 1);
  // from_chars takes a '-' but no '+', and only one sign may stand.
  if (word.starts_with('+')) {
    word.remove_prefix(1);
    if (word.starts_with('-')) return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size())
    return std::nullopt;
  return value;
}

Truth test_truth(std::string_view command, std::span<const WordValue> args,
                 const KitState& kit) {
  if (command == "[") {
    if (args.empty() || !is(args.back(), "]")) return Truth::unknown;
    args = args.first(args.size() - 1);
  } else if (command != "test") {
    return Truth::unknown;
  }
  if (args.size() > k_max_test_args) return Truth::unknown;
  switch (by_count(args, kit)) {
    case Eval::no:
      return Truth::no;
    case Eval::yes:
      return Truth::yes;
    default:
      return Truth::unknown;
  }
}
