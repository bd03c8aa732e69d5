// md5sum as a kit uses it: the command named by a word, asked to check a
// list (-c), a digest at the start of a text, a line of its list, a line
// echoed into md5sum -c, and an md5sum -c left waiting for the here-
// document that follows. Pure: nothing is run, printed or read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/check_words.h"
#include "archive/flow.h"
#include "archive/kit_says.h"

constexpr std::size_t k_md5_digits = 32;

// The md5sum command, by its name, a path to it, or a variable the kit set
// to it or named after it (${MD5SUM}).
[[nodiscard]] bool is_md5_command(std::string_view word, const KitState& kit);

// md5sum asked to check the digests its input lists: -c, --check, or a
// cluster of short options holding c.
[[nodiscard]] bool checks_listed(std::span<const std::string> options);

// The digest a text begins with: 32 hexadecimal digits, then nothing or a
// blank (md5sum follows the digest with the name, or "-"); in lower case.
[[nodiscard]] std::optional<std::string> digest_in(std::string_view text);

// A line of md5sum's list: 32 hexadecimal digits, a blank, a blank or '*',
// the name; or the BSD form, MD5 (NAME) = DIGEST.
[[nodiscard]] std::optional<KitSays> listed_md5(const KitState& kit,
                                                std::string_view line);

// echo "DIGEST  NAME" | md5sum -c: the line echoed is one of its list. w
// are the words of piece, next the command after it, if any.
[[nodiscard]] std::optional<KitSays> echoed_md5(
    const KitState& kit, const std::vector<std::string>& w, const Piece& piece,
    const Piece* next);

// Whether a command is md5sum -c with no input of its own: no here-
// document, no file, no pipe into it. w are the words of piece, before the
// command before it, if any.
[[nodiscard]] bool waits_for_list(const KitState& kit,
                                  const std::vector<std::string>& w,
                                  const Piece& piece, const Piece* before);
