// The group characters of b7e's data lines: one group of three bytes, the
// sixty of a full line of 45 bytes by each way (twelve-bit look-ups,
// arithmetic in an ordinary register, SSSE3, AVX2), and runs of full lines
// written whole with their length, letter and line end. Every way gives
// the characters write_group gives, one group after another; the kernel in
// force (textstream/tuning.h) picks the way. Nothing here reads or writes a
// stream.
#pragma once

#include <cstddef>
#include <string_view>

#include "encoded/encoded.h"

// The groups of a full line.
constexpr std::size_t k_full_groups = k_line_bytes / 3;

// Writes the four characters of one group at out.
void write_group(char* out, unsigned char b0, unsigned char b1,
                 unsigned char b2);

// The ways to compute the 60 group characters of a full line of 45 bytes;
// all give the same characters, and encode_body takes the one of the kernel
// in force (textstream/tuning.h): twelve-bit look-ups for the general path,
// arithmetic on eight characters a step in an ordinary register, or
// sixteen or thirty-two in a vector.
enum class LineWay { portable, ssse3, words, avx2 };
[[nodiscard]] bool line_way_available(LineWay way);
void write_full_line_groups_by(LineWay way, char* out,
                               const unsigned char* bytes);

// The way of the kernel in force, or the nearest this machine has.
[[nodiscard]] LineWay line_way();

// Writes the 60 group characters of the full line of bytes at out.
using LineEncoder = void (*)(char*, const unsigned char*);
[[nodiscard]] LineEncoder line_encoder(LineWay way);

// Full data lines of bytes, lines of them, each the length character M,
// its groups, the sequence letter (then stepped back) and the line end eol.
struct FullLines {
  const unsigned char* bytes;
  std::size_t lines;
  std::string_view eol;
};

// Writes the lines from out on; returns where they end.
using LinesEncoder = char* (*)(char*, FullLines, char&);
[[nodiscard]] LinesEncoder lines_encoder(LineWay way);
