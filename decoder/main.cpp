// b7d's entry point.
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decoder.h"
#include "textstream/usage_box.h"

namespace {

// The box was drawn for DOS; on this system the directories end with a
// slash, which the line after the box says.
constexpr std::string_view k_help_directories =
    "-s dir and -t dir are put in front of the names as they are: end them "
    "with / (an existing folder needs none)\n";

}  // namespace

int main(int argc, char** argv) {
  setup_standard_streams();
  answer_help_or_version(
      argc, argv, "b7d",
      [] {
        return joined_lines(decoder_usage_box()) +
               std::string(k_help_directories);
      },
      k_status_sequence_or_write);
  std::vector<std::string_view> words(argv + 1, argv + argc);
  run_decoder(words);
}
