// Where the part headers of a seekable input lie, so that parts saved out
// of order can be read from their place: one pass over the file finds
// them, reading by offset so that the input's own position never moves,
// and the index then keeps which of them a run has taken as a part or
// passed over. Only places are kept, never what a part holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "decoder/decode_line.h"

// A text has at most 26 * 26 parts (.baa to .bzz), and an input is
// searched for no more part headers than that: those after them are read
// only where they stand.
constexpr std::size_t k_max_part_places = 26 * 26;

// The decoder reads lines in pieces of at most this many characters, CRs
// dropped; the index counts its pieces the same way.
constexpr std::size_t k_index_piece = 255;

struct PartPlace {
  std::uint64_t offset = 0;        // where reading the part starts
  std::uint64_t piece = 0;         // pieces of the input before offset
  std::uint64_t header_piece = 0;  // pieces up to and including the header
  std::uint64_t header_end = 0;    // the offset after the header
  bool has_letter = false;
  char letter = '\0';
  bool name_too_long = false;  // such a name is no part's that is asked for
  std::size_t name_length = 0;
  std::array<char, k_max_name> name{};
  bool taken = false;   // read as a part of a text
  bool passed = false;  // passed over, not (yet) read as a part
};

// A begin line, where a text starts, kept so that reading can come back
// to a text passed over while another text's parts were looked for.
struct BeginPlace {
  std::uint64_t offset = 0;       // its table section before it, or the line
  std::uint64_t piece = 0;        // pieces before offset
  std::uint64_t begin_piece = 0;  // pieces up to and including the line
};

struct PartIndex {
  bool built = false;
  bool full = false;  // the input holds more part headers than places
  std::uint64_t end_offset = 0;    // the size read
  std::vector<PartPlace> places;   // in the order of the input
  std::vector<BeginPlace> begins;  // as many at most, in the same order
};

// The pass over the raw bytes of an input, fed a block at a time. A part's
// reading starts at the table section right before its header, when there
// is one, so that a part read from its place gets its own alphabet as it
// would in order.
struct PieceScan {
  std::uint64_t offset = 0;       // of the next raw byte
  std::uint64_t pieces = 0;       // pieces completed
  std::uint64_t piece_start = 0;  // offset of the piece being gathered
  std::array<char, k_index_piece> piece{};
  std::size_t length = 0;
  bool table_before = false;  // a table keyword line since the last header
  std::uint64_t table_offset = 0;
  std::uint64_t table_piece = 0;
};
void scan_raw(PieceScan& scan, std::span<const unsigned char> raw,
              PartIndex& index);
// The last piece, which has no line end.
void end_scan(PieceScan& scan, PartIndex& index);

// Builds the index of the regular file open at fd from its first size
// bytes, by offset. False (errno set) if reading failed.
[[nodiscard]] bool build_part_index(int fd, std::uint64_t size,
                                    PartIndex& index);

// The begin line that is the given piece of the input, or null.
[[nodiscard]] const BeginPlace* begin_at(const PartIndex& index,
                                         std::uint64_t begin_piece);
// The place whose header is the given piece of the input, or null.
[[nodiscard]] PartPlace* place_at(PartIndex& index, std::uint64_t header_piece);
// The place of a part not yet taken whose letter is letter and whose name
// is name (a header without a name matches any), the first after the
// header at piece `after`, else the first from the start; null if none.
[[nodiscard]] PartPlace* find_part(PartIndex& index, char letter,
                                   std::string_view name, std::uint64_t after);
// True when a header the run passed over was never taken as a part.
[[nodiscard]] bool has_part_left_over(const PartIndex& index);
