// arcpry's entry point.
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "textstream/usage_box.h"

namespace {

// The box stays as it was drawn; the option it predates is named after it.
constexpr std::string_view k_help_as_shell =
    "-u  make each file as a POSIX shell would: LF line ends, directories "
    "made\n";

}  // namespace

int main(int argc, char** argv) {
  setup_standard_streams();
  answer_help_or_version(
      argc, argv, "arcpry",
      [] { return arcpry_usage_box() + std::string(k_help_as_shell); },
      k_status_output_failed);
  std::vector<std::string_view> words(argv, argv + argc);
  run_arcpry(words);
}
