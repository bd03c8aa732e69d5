// arcpry's entry point.
#include <string_view>
#include <vector>

#include "archive/archive.h"

int main(int argc, char** argv) {
  setup_standard_streams();
  std::vector<std::string_view> words(argv, argv + argc);
  run_arcpry(words);
}
