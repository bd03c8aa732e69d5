// b7e's entry point.
#include <string_view>
#include <vector>

#include "encoder/encoder.h"
#include "textstream/usage_box.h"

// Prepares the standard streams, answers help or version requests, then passes the arguments after
// argv[0] to the encoder.
int main(int argc, char** argv) {
  setup_standard_streams();
  answer_help_or_version(argc, argv, "b7e", encoder_usage_box, k_status_failed);
  std::vector<std::string_view> words(argv + 1, argv + argc);
  run_encoder(words);
}
