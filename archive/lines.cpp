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

void add_sign(SignWords& signs) {
  if (signs.signs > 0) signs.last ^= 1;
  signs.signs = std::min<std::size_t>(signs.signs + 1, 2);
  WordReader& word = signs.words[signs.last];
  word.phase = WordReader::Phase::blanks;
  word.text.clear();
}

// Where the words of the last two signs of one kind in a piece begin.
struct PieceSigns {
  std::array<std::size_t, 2> starts{};  // the one before the last, the last
  std::size_t count = 0;

  void add(std::size_t start) {
    starts[0] = starts[1];
    starts[1] = start;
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
    add_sign(signs);
    read_word(signs.words[signs.last], piece.substr(found.starts[i]));
  }
}

[[nodiscard]] std::size_t find_sign(std::string_view piece, std::size_t at) {
  for (; at < piece.size(); ++at)
    if (piece[at] == '<' || piece[at] == '>') return at;
  return std::string_view::npos;
}

std::optional<std::string> last_word(const SignWords& signs) {
  if (signs.signs == 0) return std::nullopt;
  if (auto word = finish_word(signs.words[signs.last])) return word;
  if (signs.signs == 2) return finish_word(signs.words[signs.last ^ 1]);
  return std::nullopt;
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
  if (walk.after_lt && !piece.empty()) {
    walk.after_lt = false;
    if (piece[0] == '<') ++at;
    markers.add(at);
  }
  while (at < piece.size()) {
    const std::size_t sign = find_sign(piece, at);
    if (sign == std::string_view::npos) break;
    at = sign + 1;
    if (piece[sign] == '>') {
      names.add(at);
    } else if (at == piece.size()) {
      walk.after_lt = true;
    } else {
      if (piece[at] == '<') ++at;
      markers.add(at);
    }
  }
  take_signs(walk.names, names, piece);
  take_signs(walk.markers, markers, piece);
  return piece;
}

MemberNames walked_names(NameWalk& walk) {
  if (walk.after_lt) {
    walk.after_lt = false;
    add_sign(walk.markers);
  }
  return {last_word(walk.names), last_word(walk.markers)};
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
