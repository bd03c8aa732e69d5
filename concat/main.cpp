// knit's entry point.
#include <span>

#include "concat/knit.h"
#include "textstream/usage_box.h"

// Prepares the standard streams first, then handles help or version, then hands the remaining
// arguments to run_knit, which exits.
int main(int argc, char** argv) {
  setup_standard_streams();
  answer_help_or_version(argc, argv, "knit", knit_usage_box,
                         k_status_write_error);
  run_knit(std::span<const char* const>(argv + 1, argv + argc));
}
