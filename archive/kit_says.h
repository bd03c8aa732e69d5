// What a kit's checks say of the members it makes, and what the reading of
// its lines keeps from one line to the next: the records every unit of
// the checks shares. Only records and constants live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
