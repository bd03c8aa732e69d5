// Archive lines: reading them in pieces, telling opening lines, and taking
// the member's name and end marker out of an opening line.
#include <algorithm>

#include "archive/archive.h"

namespace {

constexpr std::string_view k_blanks = " \t";

// Adds a byte to the word; a word that passes the bound is too long, and
// nothing after that can change it. False once it is.
bool keep(WordReader& word, char c) {
  word.text.push_back(c);
  if (word.text.size() <= k_max_word) return true;
  word.phase = WordReader::Phase::done;
  return false;
}

void add_sign(SignWords& signs, bool doubled) {
  if (signs.signs > 0) signs.last ^= 1;
  signs.signs = std::min<std::size_t>(signs.signs + 1, 2);
  WordReader& word = signs.words[signs.last];
  word.phase = WordReader::Phase::blanks;
  word.text.clear();
  signs.doubled[signs.last] = doubled;
}

// Where the words of the last two signs of one kind in a piece begin.
struct PieceSigns {
  std::array<std::size_t, 2> starts{};  // the one before the last, the last
  std::array<bool, 2> doubled{};
  std::size_t count = 0;

  void add(std::size_t start, bool twice) {
    starts[0] = starts[1];
    starts[1] = start;
    doubled[0] = doubled[1];
    doubled[1] = twice;
    ++count;
  }
};

// Brings the readers of one kind past a piece: those of earlier signs that
// are still among the last two read all of it, those of the piece's own
// last signs read it from their start. A sign that a later one in the same
// piece pushes out of the last two costs nothing.
void take_signs(SignWords& signs, const PieceSigns& found,
                std::string_view piece) {
  const std::size_t fresh = std::min<std::size_t>(found.count, 2);
  if (fresh == 0) {
    for (std::size_t i = 0; i < signs.signs; ++i)
      read_word(signs.words[i], piece);
  } else if (fresh == 1 && signs.signs > 0) {
    read_word(signs.words[signs.last], piece);
  }
  for (std::size_t i = 2 - fresh; i < 2; ++i) {
    add_sign(signs, found.doubled[i]);
    read_word(signs.words[signs.last], piece.substr(found.starts[i]));
  }
}

[[nodiscard]] std::size_t find_sign(std::string_view piece, std::size_t at) {
  for (; at < piece.size(); ++at)
    if (piece[at] == '<' || piece[at] == '>') return at;
  return std::string_view::npos;
}

// The word that counts, and whether its sign was doubled.
std::optional<std::string> last_word(const SignWords& signs, bool& doubled) {
  doubled = false;
  if (signs.signs == 0) return std::nullopt;
  std::size_t reader = signs.last;
  auto word = finish_word(signs.words[reader]);
  if (!word && signs.signs == 2) word = finish_word(signs.words[reader ^= 1]);
  if (word) doubled = signs.doubled[reader];
  return word;
}

// A "<<" ends at `at` in piece: its word begins there, or after a '-'
// there; a piece that ends first leaves the question to the next.
void add_here_marker(NameWalk& walk, PieceSigns& markers,
                     std::string_view piece, std::size_t& at) {
  if (at == piece.size()) {
    walk.after_lt = 2;
    return;
  }
  const bool dash = piece[at] == '-';
  if (dash) ++at;
  markers.add(at, dash);
}

}  // namespace

LinePiece fetchline(InStream& in, int skipblanks, std::span<char> buf) {
  if (skipblanks == 1) (void)skip_any_of(in, k_blanks);
  const LinePart part = read_line_part(in, buf);
  return {{buf.data(), part.length}, part.end};
}

int comtype(std::string_view line) {
  for (int i = 1; i < 4; ++i)
    if (line.starts_with(comwords[i])) return i;
  return 0;
}

void read_word(WordReader& word, std::string_view piece) {
  using Phase = WordReader::Phase;
  const char* at = piece.data();
  const char* const end = at + piece.size();
  while (at < end) {
    switch (word.phase) {
      case Phase::done:
        return;
      case Phase::blanks:
        while (at < end && (*at == ' ' || *at == '\t')) ++at;
        if (at == end) return;
        if (*at == '"' || *at == '\'') {
          word.quote = *at++;
          word.phase = Phase::quoted;
        } else {
          word.phase = Phase::plain;
        }
        break;
      case Phase::plain:
        for (; at < end; ++at) {
          if (*at == ' ' || *at == '\t') {
            word.phase = Phase::done;
            return;
          }
          if (*at != '\\' && !keep(word, *at)) return;
        }
        return;
      case Phase::quoted:
        for (; at < end; ++at) {
          if (*at == word.quote) {
            word.phase = Phase::done;
            return;
          }
          if (!keep(word, *at)) return;
        }
        return;
    }
  }
}

std::optional<std::string> finish_word(const WordReader& word) {
  if (word.phase == WordReader::Phase::blanks) return std::nullopt;
  // A quoted word whose closing quote is missing runs to the end of the
  // line.
  return word.text;
}

std::optional<std::string> getword(std::string_view line, std::size_t pos) {
  WordReader word;
  if (pos < line.size()) read_word(word, line.substr(pos));
  return finish_word(word);
}

std::string_view walk_names(NameWalk& walk, std::string_view piece) {
  if (walk.ended) return {};
  if (const std::size_t nul = piece.find('\0'); nul != std::string_view::npos) {
    piece = piece.substr(0, nul);
    walk.ended = true;
  }
  // Every position is walked, those of the words being read too; only a
  // second '<' right after a first is no sign of its own. A sign's word
  // begins after it.
  PieceSigns names;
  PieceSigns markers;
  std::size_t at = 0;
  if (walk.after_lt != 0 && !piece.empty()) {
    const int after = walk.after_lt;
    walk.after_lt = 0;
    if (after == 2) {
      add_here_marker(walk, markers, piece, at);
    } else if (piece[0] == '<') {
      ++at;
      add_here_marker(walk, markers, piece, at);
    } else {
      markers.add(at, false);
    }
  }
  while (at < piece.size()) {
    const std::size_t sign = find_sign(piece, at);
    if (sign == std::string_view::npos) break;
    at = sign + 1;
    if (piece[sign] == '>') {
      names.add(at, (sign > 0 ? piece[sign - 1] : walk.last_char) == '>');
    } else if (at == piece.size()) {
      walk.after_lt = 1;
    } else if (piece[at] == '<') {
      ++at;
      add_here_marker(walk, markers, piece, at);
    } else {
      markers.add(at, false);
    }
  }
  take_signs(walk.names, names, piece);
  take_signs(walk.markers, markers, piece);
  if (!piece.empty()) walk.last_char = piece.back();
  return piece;
}

MemberNames walked_names(NameWalk& walk) {
  if (walk.after_lt != 0) {
    walk.after_lt = 0;
    add_sign(walk.markers, false);
  }
  MemberNames names;
  names.name = last_word(walk.names, names.append);
  names.endmarker = last_word(walk.markers, names.strip_tabs);
  return names;
}

MemberNames getnames(std::string_view line) {
  NameWalk walk;
  (void)walk_names(walk, line);
  return walked_names(walk);
}

bool opens_member(const MemberNames& names) {
  return names.name && names.endmarker && names.name->size() <= k_max_word &&
         names.endmarker->size() <= k_max_word;
}
