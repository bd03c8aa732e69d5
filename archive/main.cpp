// arcpry's entry point.
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "textstream/usage_box.h"

int main(int argc, char** argv) {
  setup_standard_streams();
  answer_help_or_version(argc, argv, "arcpry", arcpry_usage_box,
                         k_status_output_failed);
  std::vector<std::string_view> words(argv, argv + argc);
  run_arcpry(words);
}
