// The here-documents a kit's checks read: md5 lists and wc tables.
#include "archive/check_documents.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "archive/check_digests.h"
#include "archive/check_words.h"

// Finds the here-document a line opens and reads its lines as md5 digests or wc counts.
// fed_document gives the command, from which start_body sets reader.body; read_body_line goes by
// that choice for each line, so start_body must come first, and end_body stops the reading until
// the next start.
void start_body(CheckReader& reader, std::span<const std::string> command,
                const KitState& kit) {
  std::size_t first = 0;
  while (first < command.size() && is_assignment(command[first])) ++first;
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
    // On a line with nothing but blanks left the search gives npos, and substr would throw; the
    // clamp leaves an empty rest, which from_chars refuses.
    rest = rest.substr(std::min(rest.find_first_not_of(k_blanks), rest.size()));
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), count);
    // A number too large for 64 bits is refused here too, not wrapped.
    if (error != std::errc{} || end == rest.data()) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    // Each count needs a blank after it, so "3 10 52 a.c" gives 3 lines, 10 words and 52 bytes,
    // while "3 10 52" without a name is no row.
    if (rest.empty() || k_blanks.find(rest[0]) == std::string_view::npos)
      return std::nullopt;
  }
  const std::string_view name = trimmed(rest);
  // Under an unquoted end marker the shell expands $, ` and \, so the name written may not be the
  // name meant; a quote would break the quoting below.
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
  // Later matches overwrite at: of two here-documents on one command, the last is its input.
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
  // Words after the end marker still belong to the command: "md5sum << EOF -c; ls" feeds md5sum
  // -c.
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
