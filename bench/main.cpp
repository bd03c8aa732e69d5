// granolit's entry point; arguments are ignored.
#include "bench/granolit.h"
#include "textstream/textstream.h"

int main() {
  setup_standard_streams();
  run_granolit();
}
