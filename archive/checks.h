// What a kit's lines say of the members it makes, wherever the lines stand:
// the byte count of a size check (wc -c in the forms kit makers wrote:
// against a number with test or [ ], through set, a variable or case, an
// EXPECT=N variable, an awk line printing "Got ... Expected N"; old padded
// wc output included), the digests of an md5sum command (the lines of its
// here-document, or md5sum NAME compared with a digest), and the rows of a
// table of wc counts in a here-document. A check names its member by the
// path from the working directory, resolved from the folder the kit is in
// at that line. Nothing in these lines is ever run; nothing here prints or
// exits. The member files themselves are read only by measure_member.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/flow.h"
#include "textstream/textstream.h"

// One thing a kit says of one member.
struct KitSays {
  enum class Kind {
    size,    // its bytes
    md5,     // its digest
    counts,  // a row of a wc table: lines, words, bytes, compared at the end
  };
  Kind kind = Kind::size;
  std::string path;         // the member's, from the working directory
  std::uint64_t size = 0;   // size, counts
  std::uint64_t lines = 0;  // counts
  std::uint64_t words = 0;  // counts
  std::string md5;          // 32 hexadecimal digits, lower case
};

// What earlier lines said that a later line builds on: the names that hold
// a member's count or digest, the numbers the kit assigned, a case waiting
// for its pattern, an md5 command waiting for its here-document. Each list
// keeps at most k_max_holders entries, the latest, so memory stays the same
// whatever the kit holds.
constexpr std::size_t k_max_holders = 64;
struct CheckReader {
  struct Holder {
    std::string name;  // "1" after set `wc -c F`
    KitSays::Kind kind = KitSays::Kind::size;
    std::string path;
  };
  std::vector<Holder> holders;
  std::vector<std::pair<std::string, std::uint64_t>> numbers;  // NAME=N
  std::optional<std::string> case_path;  // case `wc -c < F` in, F's path
  // An md5sum -c came with no input of its own: the here-document of the
  // subshell or group around it holds its digests.
  bool md5_waiting = false;
  enum class Body { other, md5, table };
  Body body = Body::other;
};

// What one whole kit line says, in the order it says it.
[[nodiscard]] std::vector<KitSays> read_check(CheckReader& reader,
                                              std::string_view line,
                                              const KitState& kit);

// A here-document that is data for the command of words begins: an md5
// command's lines are digests, any other's may be a table of wc counts.
void start_body(CheckReader& reader, std::span<const std::string> command,
                const KitState& kit);
// What one line of that here-document says.
[[nodiscard]] std::optional<KitSays> read_body_line(const CheckReader& reader,
                                                    std::string_view line,
                                                    const KitState& kit);
void end_body(CheckReader& reader);

// The here-document a line opens (its last << or <<-): the words of the
// command it feeds, as they stand, and its end marker with quotes removed.
struct FedDocument {
  std::vector<std::string> command;
  std::string endmarker;
  bool strip_tabs = false;
};
[[nodiscard]] std::optional<FedDocument> fed_document(std::string_view line);

// The path from the working directory of a name a check gives in the kit's
// folder; none when it holds what is not known here or lies outside.
[[nodiscard]] std::optional<std::string> check_path(const KitState& kit,
                                                    std::string_view word);

constexpr std::size_t k_md5_digits = 32;

// What a member file holds, read as a check reads it: only a regular file
// beneath the working directory, never through a link, opened without
// blocking. error is 0 when it was read whole, else the errno of the
// refusal (ELOOP, ENXIO, EISDIR, EXDEV: not a regular file beneath) or of
// the failure.
struct Measured {
  int error = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;  // line feeds
  std::uint64_t words = 0;  // runs of bytes other than blanks, as wc counts
  std::string md5;          // 32 lower-case hexadecimal digits
};
[[nodiscard]] Measured measure_member(const std::string& path, StreamMode mode);

// What a text stream delivers of the first `raw` bytes of a member file:
// their count less their CRs. Read as measure_member reads; none if it
// cannot be read so.
[[nodiscard]] std::optional<std::uint64_t> text_length(const std::string& path,
                                                       std::uint64_t raw);
