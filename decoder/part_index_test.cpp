// The places of part headers, counted in the decoder's pieces.
#include "decoder/part_index.h"

#include <gtest/gtest.h>

#include <string>

namespace {

PartIndex index_of(std::string_view raw, std::size_t block) {
  PartIndex index;
  PieceScan scan;
  for (std::size_t at = 0; at < raw.size(); at += block) {
    const std::string_view part = raw.substr(at, block);
    scan_raw(scan,
             {reinterpret_cast<const unsigned char*>(part.data()), part.size()},
             index);
  }
  end_scan(scan, index);
  return index;
}

std::string name_of(const PartPlace& place) {
  return {place.name.data(), place.name_length};
}

}  // namespace

TEST(PartIndex, finds_headers_where_the_decoder_reads_them) {
  const std::string long_line(255, 'x');
  const std::string raw =
      "From: a\r\nbegin part b r.bab\r\n"  // piece 2, bytes 9..29
      "beginning of the week\n"            // not a header
      "table\n" +
      std::string(32, '!') + "\nbegin part c r.bac\n" + long_line +
      "begin part d\n"  // the second piece of a long line
      "begin part";     // the last line, without its line end
  for (const std::size_t block : {std::size_t{1}, std::size_t{7}, raw.size()}) {
    SCOPED_TRACE(block);
    const PartIndex index = index_of(raw, block);
    ASSERT_EQ(index.places.size(), 4u);
    const PartPlace& b = index.places[0];
    EXPECT_EQ(b.offset, 9u);
    EXPECT_EQ(b.piece, 1u);
    EXPECT_EQ(b.header_piece, 2u);
    EXPECT_EQ(b.header_end, 29u);
    EXPECT_EQ(b.letter, 'b');
    EXPECT_EQ(name_of(b), "r.bab");
    // c is read from its table section on, four pieces before it.
    const PartPlace& c = index.places[1];
    EXPECT_EQ(c.offset, raw.find("table"));
    EXPECT_EQ(c.piece, 3u);
    EXPECT_EQ(c.header_piece, 6u);
    EXPECT_EQ(name_of(c), "r.bac");
    const PartPlace& d = index.places[2];
    EXPECT_EQ(d.header_piece, 8u);
    EXPECT_EQ(d.offset, raw.find("begin part d"));
    EXPECT_EQ(name_of(d), "");
    // Without its line end the header loses its last character, as the
    // decoder's reading does: "begin par" is no header, "begin part" is.
    EXPECT_EQ(index.places[3].header_piece, 9u);
    EXPECT_FALSE(index.places[3].has_letter);
  }
}

TEST(PartIndex, the_wanted_part_is_looked_for_after_the_header_first) {
  PartIndex index = index_of(
      "begin part b r.bab\nbegin part b s.bab\nbegin part c\n"
      "begin part b r.bab\n",
      4096);
  ASSERT_EQ(index.places.size(), 4u);
  EXPECT_EQ(find_part(index, 'b', "r.bab", 0), &index.places[0]);
  EXPECT_EQ(find_part(index, 'b', "r.bab", 1), &index.places[3]);
  EXPECT_EQ(find_part(index, 'b', "s.bab", 3), &index.places[1]);
  EXPECT_EQ(find_part(index, 'c', "r.bac", 0), &index.places[2]);
  EXPECT_EQ(find_part(index, 'd', "r.bad", 0), nullptr);
  index.places[3].taken = true;
  EXPECT_EQ(find_part(index, 'b', "r.bab", 1), &index.places[0]);
  EXPECT_EQ(place_at(index, 3), &index.places[2]);
  EXPECT_EQ(place_at(index, 5), nullptr);
  EXPECT_FALSE(has_part_left_over(index));
  index.places[0].passed = true;
  EXPECT_TRUE(has_part_left_over(index));
}

TEST(PartIndex, keeps_at_most_the_places_of_one_texts_parts) {
  std::string raw;
  for (std::size_t k = 0; k <= k_max_part_places; ++k) raw += "begin part b\n";
  const PartIndex index = index_of(raw, 4096);
  EXPECT_EQ(index.places.size(), k_max_part_places);
  EXPECT_TRUE(index.full);
}
