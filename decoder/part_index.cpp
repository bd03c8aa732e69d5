// Where the part headers of a seekable input lie.
#include "decoder/part_index.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "textstream/streams.h"

namespace {

// Cuts the raw bytes of a file into the same pieces the decoder reads, and records where each part
// header or begin line found there starts. build_part_index feeds blocks to scan_raw, which hands
// every completed piece to end_piece, and PieceScan carries the half-read piece and the counts
// across block borders. Entries are appended in input order, so their piece counts ascend and the
// lookups by piece can search by halves. Callers set taken and passed through the pointers
// returned, which find_part and has_part_left_over then read.
constexpr std::size_t k_scan_block = 64 * 1024;

// A name too long to keep leaves name_length at 0, so name_too_long has to be tested too, or such
// a header would pass for a nameless one and match any name.
bool matches(const PartPlace& place, char letter, std::string_view name) {
  if (place.taken || !place.has_letter || place.letter != letter) return false;
  if (place.name_length == 0 && !place.name_too_long) return true;
  return !place.name_too_long &&
         std::string_view(place.name.data(), place.name_length) == name;
}

void note_header(PieceScan& scan, std::string_view line, PartIndex& index) {
  if (index.places.size() == k_max_part_places) {
    index.full = true;
    return;
  }
  PartPlace place;
  place.offset = scan.table_before ? scan.table_offset : scan.piece_start;
  place.piece = scan.table_before ? scan.table_piece : scan.pieces;
  place.header_piece = scan.pieces + 1;
  // scan.offset still stands on the last byte of the piece here, because scan_raw moves it on only
  // after end_piece returns.
  place.header_end = scan.offset + 1;
  // The decoder parses a header without its last character, its line end.
  const PartHeader header = parse_part_header(line.substr(0, line.size() - 1));
  place.has_letter = header.has_letter;
  place.letter = header.letter;
  place.name_too_long = header.name.size() > place.name.size();
  if (!place.name_too_long) {
    place.name_length = header.name.size();
    std::copy(header.name.begin(), header.name.end(), place.name.begin());
  }
  index.places.push_back(place);
}

// A piece is complete: it is looked at as the decoder looks at a line met
// after an include or between texts.
void end_piece(PieceScan& scan, PartIndex& index) {
  const std::string_view line(scan.piece.data(), scan.length);
  if (is_table_word_line(line)) {
    // Lines that are neither header nor begin line leave this set, so the table's own lines may
    // stand between; a second table line replaces the first.
    scan.table_before = true;
    scan.table_offset = scan.piece_start;
    scan.table_piece = scan.pieces;
  } else if (is_part_header_line(line)) {
    note_header(scan, line, index);
    scan.table_before = false;
  } else if (is_begin_word_line(line)) {
    if (index.begins.size() < k_max_part_places) {
      BeginPlace begin;
      begin.offset = scan.table_before ? scan.table_offset : scan.piece_start;
      begin.piece = scan.table_before ? scan.table_piece : scan.pieces;
      begin.begin_piece = scan.pieces + 1;
      index.begins.push_back(begin);
    }
    scan.table_before = false;
  }
  ++scan.pieces;
  scan.piece_start = scan.offset + 1;
  scan.length = 0;
}

}  // namespace

void scan_raw(PieceScan& scan, std::span<const unsigned char> raw,
              PartIndex& index) {
  for (const unsigned char c : raw) {
    // Reading drops every CR, wherever it stands.
    if (c != k_cr) {
      scan.piece[scan.length++] = static_cast<char>(c);
      // A piece of 255 characters ends without a line end, so the rest of a long line is judged as
      // a line of its own. This also keeps length inside the array.
      if (c == '\n' || scan.length == scan.piece.size()) end_piece(scan, index);
    }
    // Dropped CRs are counted too, since offsets must be places in the file: "From: a\r\n" gives a
    // piece of 8 characters, but the next one starts at 9.
    ++scan.offset;
  }
}

void end_scan(PieceScan& scan, PartIndex& index) {
  if (scan.length == 0) return;
  --scan.offset;  // the piece ends at its last byte, not past it
  end_piece(scan, index);
  ++scan.offset;
}

bool build_part_index(int fd, std::uint64_t size, PartIndex& index) {
  index = PartIndex{};
  index.places.reserve(k_max_part_places);
  index.begins.reserve(k_max_part_places);
  const auto block = std::make_unique<unsigned char[]>(k_scan_block);
  PieceScan scan;
  // scan_raw moves scan.offset by the bytes it was given, so a short read simply goes on from
  // there.
  while (scan.offset < size) {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(k_scan_block, size - scan.offset));
    const ssize_t n =
        pread(fd, block.get(), want, static_cast<off_t>(scan.offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the file was cut meanwhile
    scan_raw(scan, {block.get(), static_cast<std::size_t>(n)}, index);
  }
  end_scan(scan, index);
  index.end_offset = scan.offset;
  // Set only here, so an index whose reading failed stays unbuilt.
  index.built = true;
  return true;
}

const BeginPlace* begin_at(const PartIndex& index, std::uint64_t begin_piece) {
  const auto at = std::ranges::lower_bound(index.begins, begin_piece, {},
                                           &BeginPlace::begin_piece);
  if (at == index.begins.end() || at->begin_piece != begin_piece)
    return nullptr;
  return &*at;
}

PartPlace* place_at(PartIndex& index, std::uint64_t header_piece) {
  const auto at = std::ranges::lower_bound(index.places, header_piece, {},
                                           &PartPlace::header_piece);
  if (at == index.places.end() || at->header_piece != header_piece)
    return nullptr;
  return &*at;
}

PartPlace* find_part(PartIndex& index, char letter, std::string_view name,
                     std::uint64_t after) {
  PartPlace* first = nullptr;
  for (PartPlace& place : index.places) {
    if (!matches(place, letter, name)) continue;
    // With matching headers at pieces 1 and 4, after = 1 gives the one at 4, and after = 4 falls
    // back to the one at 1.
    if (place.header_piece > after) return &place;
    if (first == nullptr) first = &place;
  }
  return first;
}

bool has_part_left_over(const PartIndex& index) {
  return std::ranges::any_of(index.places, [](const PartPlace& place) {
    return place.passed && !place.taken;
  });
}
