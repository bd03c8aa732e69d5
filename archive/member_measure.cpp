// Member files read as a check reads them, their MD5 by nettle.
#include "archive/member_measure.h"

#include <nettle/md5.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "textstream/beneath.h"

// Reads a file once, piece by piece, feeding each piece to MD5 while counting its bytes, line
// feeds and words. text_length opens and reads files the same way but counts only the bytes that
// are not CRs.
Measured measure_member(const std::string& path, StreamMode mode) {
  Measured measured;
  InStream in;
  if (!open_regular_beneath(in, path, mode)) {
    // Error 0 means read whole, so a refusal without an errno becomes EIO.
    measured.error = errno != 0 ? errno : EIO;
    return measured;
  }
  md5_ctx context;
  md5_init(&context);
  // Kept across pieces, so a word split between two reads counts once.
  bool in_word = false;
  for (;;) {
    const std::span<const unsigned char> bytes = read_some(in);
    if (bytes.empty()) break;
    md5_update(&context, bytes.size(), bytes.data());
    measured.bytes += bytes.size();
    for (const unsigned char c : bytes) {
      // wc's blanks in the C locale.
      const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
      measured.lines += c == k_lf ? 1 : 0;
      measured.words += !blank && !in_word ? 1 : 0;
      in_word = !blank;
    }
  }
  // An empty piece means end or failure; only this tells them apart. After a failure the counts
  // are partial and md5 stays empty.
  if (in.error != 0) {
    measured.error = in.error;
    return measured;
  }
  std::array<std::uint8_t, MD5_DIGEST_SIZE> digest{};
  md5_digest(&context, digest.size(), digest.data());
  constexpr std::string_view hex = "0123456789abcdef";
  for (std::uint8_t byte : digest) {
    measured.md5.push_back(hex[byte >> 4]);
    measured.md5.push_back(hex[byte & 15]);
  }
  return measured;
}

std::optional<std::uint64_t> text_length(const std::string& path,
                                         std::uint64_t raw) {
  InStream in;
  if (!open_regular_beneath(in, path, StreamMode::binary)) return std::nullopt;
  std::uint64_t length = 0;
  while (raw > 0) {
    std::span<const unsigned char> bytes = read_some(in);
    // A file shorter than raw gives none.
    if (bytes.empty()) return std::nullopt;
    // With raw 10 and pieces of 8, the second is cut to 2.
    bytes = bytes.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), raw)));
    raw -= bytes.size();
    length += bytes.size() - static_cast<std::size_t>(
                                 std::count(bytes.begin(), bytes.end(), k_cr));
  }
  return length;
}
