// md5sum's commands, digests and lists in a kit, read as literal words.
#include "archive/check_digests.h"

#include <algorithm>

namespace {

// Recognises md5sum commands and turns the digest lines they check into KitSays records.
// echoed_md5 joins the parts: it tests the command after the pipe with is_md5_command and
// checks_listed, then hands the expanded text to listed_md5, which needs both a digest from
// digest_in and a path from check_path. waits_for_list makes the same two tests on a command still
// without input.
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_md5_command(std::string_view word, const KitState& kit) {
  // A word that can be expanded is settled by its value, even when the answer is no; the
  // variable's name counts only when expansion fails.
  if (const auto value = expanded(word, kit.variables, false))
    return base_name(*value) == "md5sum";
  const auto name = variable_named(word, true);
  if (!name) return false;
  std::string lower(*name);
  for (char& c : lower) c = static_cast<char>(c | 0x20);
  return lower == "md5sum";
}

bool checks_listed(std::span<const std::string> options) {
  return std::any_of(options.begin(), options.end(), [](std::string_view o) {
    if (o == "--check") return true;
    // The second dash keeps long options out: --strict does not count for its c, while -wc does.
    return o.size() >= 2 && o[0] == '-' && o[1] != '-' &&
           o.find('c') != std::string_view::npos;
  });
}

std::optional<std::string> digest_in(std::string_view text) {
  text = trimmed(text);
  // A longer run of digits is refused, not cut: a 40-digit SHA-1 has a digit at index 32, where a
  // blank must stand.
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

std::optional<KitSays> listed_md5(const KitState& kit, std::string_view line) {
  std::string_view name;
  std::optional<std::string> digest;
  if (line.starts_with("MD5 (")) {
    // The last ") = " is taken, so the name may hold one itself. In MD5 (a.c) = DIGEST it stands
    // at 8: the name is the 3 characters from 5, the digest starts at 12.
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
  // Single quotes keep a $ or a blank in the name literal; a quote inside would end them early,
  // hence the refusal above.
  const auto path = check_path(kit, "'" + std::string(name) + "'");
  if (!path) return std::nullopt;
  KitSays says;
  says.kind = KitSays::Kind::md5;
  says.path = *path;
  says.md5 = std::move(*digest);
  return says;
}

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
  // A backslash and an n, which printf turns into the line's end; left here they would join the
  // name.
  if (w[0] == "printf" && line.ends_with("\\n")) line.remove_suffix(2);
  return listed_md5(kit, line);
}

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
