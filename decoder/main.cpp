// b7d's entry point.
#include <string_view>
#include <vector>

#include "decoder/decoder.h"

int main(int argc, char** argv) {
  setup_standard_streams();
  std::vector<std::string_view> words(argv + 1, argv + argc);
  run_decoder(words);
}
