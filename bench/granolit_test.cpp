// granolit's routines, the state a run leaves, and the report arithmetic.
#include "bench/granolit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "textstream/textstream.h"

namespace {

// Checks the routines one by one against fixed expected values, then a whole run by the globals
// and records it leaves behind. The routines share state through globals, so a test sets those its
// cases depend on just before the call. Tables of cases run in loops, with a trace that identifies
// the failing row. text_of and view convert between string views and the zero-filled bench_text; s
// must be shorter than the text, so that a zero byte remains to end it.
bench_text text_of(std::string_view s) {
  bench_text text{};
  std::memcpy(text.data(), s.data(), s.size());
  return text;
}

// The result ends at the first zero byte, so text must contain one.
std::string_view view(const bench_text& text) {
  return reinterpret_cast<const char*>(text.data());
}

}  // namespace

TEST(Granolit, map_ordinal_maps_every_value) {
  // Only for value 2 does the global decide: 100 still gives fourth and 101 gives first, so the
  // limit itself is excluded.
  const struct {
    std::int16_t global;
    int from;
    ordinal to;
  } cases[] = {
      {5, 1, ordinal::first},     {5, 2, ordinal::fourth},
      {5, 3, ordinal::second},    {5, 4, ordinal::fourth},
      {5, 5, ordinal::third},     {5, 0, ordinal::fourth},
      {5, 6, ordinal::fourth},    {5, -1, ordinal::fourth},
      {101, 2, ordinal::first},   {100, 2, ordinal::fourth},
      {-100, 2, ordinal::fourth}, {32767, 2, ordinal::first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "global_int " << c.global << ", value " << c.from);
    global_int = c.global;
    // No case expects fifth, so a call that leaves out unwritten fails.
    ordinal out = ordinal::fifth;
    map_ordinal(static_cast<ordinal>(c.from), out);
    EXPECT_EQ(out, c.to);
  }
}

TEST(Granolit, small_routines) {
  global_int = 5;
  global_char_1 = 'A';
  std::int16_t x = 3;
  adjust_integer(x);
  EXPECT_EQ(x, 7);
  x = -32768;  // 16-bit wrap: -32768 + 4 stays in range, -32768 - 5 wraps
  global_int = 14;
  adjust_integer(x);
  EXPECT_EQ(x, 32763);
  // global_int is still 14 here, so an adjustment made by mistake would turn 3 into -2.
  for (bench_char c : {bench_char{'B'}, bench_char{'a'}, bench_char{0}}) {
    SCOPED_TRACE(int{c});
    global_char_1 = c;
    x = 3;
    adjust_integer(x);
    EXPECT_EQ(x, 3);
  }

  std::int16_t out = 0;
  sum_plus_two(2, 3, out);
  EXPECT_EQ(out, 7);
  // 32767 + 0 + 2 is 32769, which wraps to 32769 - 65536 = -32767.
  sum_plus_two(32767, 0, out);
  EXPECT_EQ(out, -32767);

  EXPECT_EQ(compare_chars('A', 'C'), ordinal::first);
  EXPECT_EQ(compare_chars('C', 'C'), ordinal::second);
  EXPECT_EQ(compare_chars(-1, 127), ordinal::first);
  EXPECT_EQ(is_third(ordinal::third), 1);
  EXPECT_EQ(is_third(ordinal::fourth), 0);

  // Each global starts away from its expected value, so a missing write shows.
  global_char_1 = 0;
  global_flag = 1;
  global_char_2 = 0;
  reset_char_1_and_flag();
  set_char_2();
  EXPECT_EQ(global_char_1, 'A');
  EXPECT_EQ(global_flag, 0);
  EXPECT_EQ(global_char_2, 'B');
}

TEST(Granolit, compare_strings_sorts_by_unsigned_bytes_and_always_ends) {
  // A result of 1 means s sorts after t; 0 covers both equal and earlier.
  const struct {
    std::string_view s, t;
    std::int16_t result;
  } cases[] = {
      // The benchmark's pair: the probe (s[1] 'I', t[2] 'V') differs.
      {"ZIVIZIVUZ PROGRAM, 1'ST STRING", "ZIVIZIVUZ PROGRAM, 2'ND STRING", 0},
      {"ZIVIZIVUZ PROGRAM, 2'ND STRING", "ZIVIZIVUZ PROGRAM, 1'ST STRING", 1},
      {"same", "same", 0},
      // Equal probed characters (s[1] and t[2] both 'b').
      {"abc", "abb", 1},
      {"xbb", "xbb", 0},
      {"", "", 0},
      {"\xff", "a", 1},  // bytes compare as unsigned: 0xFF sorts last
      {"ab", "abc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " vs " << c.t);
    EXPECT_EQ(compare_strings(text_of(c.s), text_of(c.t)), c.result);
  }
}

TEST(Granolit, fill_arrays_writes_seven_elements_and_sets_global_int) {
  static bench_row a1{};
  static bench_grid a2{};
  // A nonzero start tells an increment (10 to 11) from a plain store.
  a2[8][7] = 10;
  global_int = 0;
  fill_arrays(a1, a2, 3, 7);
  EXPECT_EQ(global_int, 5);
  EXPECT_EQ(a1[8], 7);
  EXPECT_EQ(a1[9], 7);
  EXPECT_EQ(a1[38], 8);
  EXPECT_EQ(a2[8][8], 8);
  EXPECT_EQ(a2[8][9], 8);
  EXPECT_EQ(a2[8][7], 11);
  EXPECT_EQ(a2[28][8], 7);
  // The increment wraps at 16 bits: 32767 + 1 becomes -32768.
  a2[8][7] = 32767;
  fill_arrays(a1, a2, 3, 7);
  EXPECT_EQ(a2[8][7], -32768);
}

TEST(Granolit, copy_bytes_copies_exactly_count_bytes) {
  const unsigned char source[] = {1, 2, 3, 4, 5, 6};
  for (int count : {0, 1, 5}) {
    SCOPED_TRACE(count);
    // The 9s occur nowhere in source, and even the largest count, 5, leaves the last byte to
    // reveal a copy that runs too far.
    unsigned char target[6] = {9, 9, 9, 9, 9, 9};
    copy_bytes(target, source, static_cast<std::int16_t>(count));
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(target[i], i < count ? source[i] : 9) << "byte " << i;
  }
}

TEST(Granolit, fetch_link_without_a_record_sets_global_int_only) {
  bench_record* saved = global_record;
  global_record = nullptr;
  global_int = 5;
  bench_record* slot = nullptr;
  fetch_link(slot);
  EXPECT_EQ(global_int, 100);
  EXPECT_EQ(slot, nullptr);
  // The checks above are EXPECTs, which carry on after a failure, so the shared pointer is always
  // put back.
  global_record = saved;
}

TEST(Granolit, report_gives_whole_seconds_and_the_rounded_rate) {
  constexpr std::int64_t s = k_ns_per_second;
  // The rate is 50000 passes over the net time, halves rounded up: 20,000 s gives 2.5 and so 3,
  // one nanosecond more gives 2. Seconds drop their fraction toward zero, so -1 ns gives 0. Times
  // of zero or less have rate 0, and results too large for 32 bits stop at the limits.
  const struct {
    std::int64_t net_ns;
    std::int32_t seconds, rate;
  } cases[] = {
      {12 * s, 12, 4167},
      {47 * s, 47, 1064},
      {60 * s, 60, 833},
      {1 * s, 1, 50000},
      {s - 1, 0, 50000},
      {8'000'000, 0, 6'250'000},
      {20'000 * s, 20'000, 3},
      {20'000 * s + 1, 20'000, 2},
      {200'000 * s, 200'000, 0},
      {0, 0, 0},
      {-1, 0, 0},
      {-3 * s, -3, 0},
      {1, 0, INT32_MAX},
      {INT64_MAX, INT32_MAX, 0},
      {INT64_MIN, INT32_MIN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net_ns);
    EXPECT_EQ(benchmark_seconds(c.net_ns), c.seconds);
    EXPECT_EQ(benchmark_rate(c.net_ns), c.rate);
  }
  // The rate comes from the full nanoseconds: 50000 / 12.345678901 is about 4050, while the
  // printed 12 seconds would give 4167.
  EXPECT_EQ(benchmark_report(12 * s + 345'678'901),
            "Zivizivuz(1.1) time for 50000 passes = 12\n"
            "This machine benchmarks at 4050 zivizivuzs/second\n");
  EXPECT_EQ(benchmark_report(7'654'321),
            "Zivizivuz(1.1) time for 50000 passes = 0\n"
            "This machine benchmarks at 6532258 zivizivuzs/second\n");
}

// The whole run, once per process: its records are never freed.
TEST(Granolit, a_run_leaves_the_documented_state) {
  setup_standard_streams();
  // Clearing both arrays lets the loops below demand 0 in every element the run should not touch,
  // and means the 10 in array_2[8][7] must come from the run itself.
  array_1.fill(0);
  array_2 = {};
  run_benchmark();

  EXPECT_EQ(global_int, 5);
  EXPECT_EQ(global_flag, 1);
  EXPECT_EQ(global_char_1, 'A');
  EXPECT_EQ(global_char_2, 'B');
  for (std::size_t r = 0; r < k_array_size; ++r) {
    SCOPED_TRACE(testing::Message() << "row " << r);
    EXPECT_EQ(array_1[r], r == 8 || r == 9 ? 7 : r == 38 ? 8 : 0);
    for (std::size_t k = 0; k < k_array_size; ++k) {
      std::int16_t expected = 0;
      if (r == 8 && (k == 8 || k == 9)) expected = 8;
      // 50010 - 65536 = -15526, one increment for each pass.
      if (r == 8 && k == 7) expected = -15526;  // 10 + 50000, wrapped
      if (r == 28 && k == 8) expected = 7;
      EXPECT_EQ(array_2[r][k], expected) << "column " << k;
    }
  }

  // These stop the test on failure, because the loop below dereferences both pointers.
  ASSERT_NE(global_record, nullptr);
  ASSERT_NE(spare_record, nullptr);
  ASSERT_NE(global_record, spare_record);
  const struct {
    const char* name;
    const bench_record* record;
    ordinal choice;
    std::int16_t number;
  } records[] = {{"global_record", global_record, ordinal::third, 17},
                 {"spare_record", spare_record, ordinal::second, 18}};
  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    // Both records link to spare_record, so that record links to itself.
    EXPECT_EQ(r.record->link, spare_record);
    EXPECT_EQ(r.record->variant, ordinal::first);
    EXPECT_EQ(r.record->choice, r.choice);
    EXPECT_EQ(r.record->number, r.number);
    EXPECT_EQ(view(r.record->text), "ZIVIZIVUZ PROGRAM, SOME STRING");
  }
  EXPECT_TRUE(flush_output(standard_output()));
}
