// granolit's entry point; arguments other than a lone --help or --version
// are ignored.
#include "bench/granolit.h"
#include "textstream/textstream.h"
#include "textstream/usage_box.h"

int main(int argc, char** argv) {
  setup_standard_streams();
  answer_help_or_version(argc, argv, "granolit", granolit_usage_box,
                         k_status_write_error);
  run_granolit();
}
