// b7d's entry point.
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decoder.h"
#include "textstream/usage_box.h"

int main(int argc, char** argv) {
  setup_standard_streams();
  answer_help_or_version(
      argc, argv, "b7d", [] { return joined_lines(decoder_usage_box()); },
      k_status_sequence_or_write);
  std::vector<std::string_view> words(argv + 1, argv + argc);
  run_decoder(words);
}
