// What a kit says of the member it has just made, read from the lines
// after the member's end marker up to the next opening line: the byte
// count of its size check (wc -c in the forms kit makers wrote: against a
// number with test or [ ], through set, a variable or case, old padded wc
// output included) and the digest of an md5sum -c here-document. Nothing
// in these lines is ever run. Nothing here prints or exits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/flow.h"
#include "textstream/textstream.h"

// The lines about one member, as they are read.
struct CheckWindow {
  std::string path;  // the member's, from the working directory; empty: none
  // Names whose value is the member's count: "1" after set `wc -c F`,
  // NAME after NAME=`wc -c < F`.
  std::vector<std::string> holders;
  bool in_case = false;    // a case on the count waits for its pattern
  bool md5_named = false;  // an md5 command came since the member
  bool size_read = false;
  bool md5_read = false;
};

void open_window(CheckWindow& window, std::string path);
void close_window(CheckWindow& window);

// What one line says of the member: the first size and the first digest
// each count, later ones are passed over.
struct KitSays {
  enum class Kind { nothing, size, md5 };
  Kind kind = Kind::nothing;
  std::uint64_t size = 0;
  std::string md5;  // 32 hexadecimal digits, lower case
};
[[nodiscard]] KitSays read_check(CheckWindow& window, std::string_view line,
                                 const KitState& kit);

constexpr std::size_t k_md5_digits = 32;

// What a text stream delivers of the first `raw` bytes of a file: their
// count less their CRs. None if they cannot be read.
[[nodiscard]] std::optional<std::uint64_t> text_length(const std::string& path,
                                                       std::uint64_t raw);

// The MD5 digest of a file's bytes as 32 lower-case hexadecimal digits,
// read through a stream of mode; none if it cannot be read whole.
[[nodiscard]] std::optional<std::string> file_md5(const std::string& path,
                                                  StreamMode mode);
