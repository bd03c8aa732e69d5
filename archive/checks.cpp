// Size checks of a kit, and md5 checks in its lines, read as literal words.
#include "archive/checks.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "archive/check_digests.h"
#include "archive/check_words.h"

namespace {

// The most commands a pipeline into awk is read back over for what it
// measures (cat F | wc -c | tr -d ' ' | awk ...).
constexpr std::size_t k_max_feeding = 4;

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
  if (!std::all_of(w.begin(), w.end(),
                   [](const std::string& word) { return is_assignment(word); }))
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

}  // namespace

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
