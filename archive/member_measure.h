// A member file as a kit's checks measure it: its bytes, lines, words and
// md5 digest, or what a text stream delivers of its first bytes. Only a
// regular file beneath the working directory is read, never through a
// link; nothing here prints or exits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "textstream/textstream.h"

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
