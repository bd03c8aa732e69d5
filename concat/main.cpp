// knit's entry point.
#include <span>

#include "concat/knit.h"

int main(int argc, char** argv) {
  setup_standard_streams();
  run_knit(std::span<const char* const>(argv + 1, argv + argc));
}
