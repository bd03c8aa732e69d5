// What the kernels' own sources share (kernels.cpp, line_kernels.cpp):
// the distance between two places and the word-at-a-time test for a byte
// value. Nothing outside the kernels includes this.
#pragma once

#include <cstddef>
#include <cstdint>

[[nodiscard]] inline std::size_t left(const unsigned char* at,
                                      const unsigned char* end) {
  return static_cast<std::size_t>(end - at);
}

constexpr std::uint64_t k_ones = 0x0101010101010101u;
constexpr std::uint64_t k_highs = 0x8080808080808080u;

// The high bit of every byte of word that is zero; the lowest one set
// marks the first such byte (the bits above it may be false).
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
  return (word - k_ones) & ~word & k_highs;
}
