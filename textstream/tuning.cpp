// The kernel and block size in force.
#include "textstream/tuning.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Keeps the kernel and block size in force in plain variables that the setters change and the
// getters return. They start at the widest available kernel and the usual size; a static
// initializer then applies the environment. It must stay below those variables: initialization
// runs from top to bottom, and g_kernel would otherwise overwrite its choice.
Kernel widest_available() {
  if (kernel_available(Kernel::avx2)) return Kernel::avx2;
  if (kernel_available(Kernel::ssse3)) return Kernel::ssse3;
  return Kernel::portable;
}

Kernel g_kernel = widest_available();
std::size_t g_block_size = k_block_size;
bool g_block_size_forced = false;

// Read before main, so that every program and test binary runs as the
// environment says from its first byte on.
const bool g_tuned = [] {
  tune_from_environment();
  return true;
}();

}  // namespace

bool kernel_available(Kernel kernel) {
#if defined(__x86_64__)
  __builtin_cpu_init();  // it may be asked before the constructors have run
#endif
  switch (kernel) {
    case Kernel::general:
    case Kernel::portable:
      return true;
    case Kernel::ssse3:
#if defined(__x86_64__)
      return __builtin_cpu_supports("ssse3");
#else
      return false;
#endif
    case Kernel::avx2:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

Kernel kernel() { return g_kernel; }

void set_kernel(Kernel kernel) {
  // Steps down the enum, whose order therefore matters. portable is available everywhere and ends
  // the walk: without either vector unit, avx2 becomes ssse3, then portable.
  while (!kernel_available(kernel))
    kernel = static_cast<Kernel>(static_cast<int>(kernel) - 1);
  g_kernel = kernel;
}

std::size_t block_size() { return g_block_size; }

void set_block_size(std::size_t bytes) {
  g_block_size_forced = bytes != 0;
  g_block_size = bytes == 0 ? k_block_size : std::min(bytes, k_block_size);
}

std::size_t output_block_size(std::size_t natural) {
  if (!g_block_size_forced) return natural;
  // A forced size of 7 with a natural 262144 gives 128; a natural size below 128 stays as it is.
  return std::min(natural, std::max(g_block_size, k_min_output_block));
}

void tune_from_environment() {
  if (const char* name = std::getenv("B7_KERNEL")) {
    const std::string_view names[] = {"general", "portable", "ssse3", "avx2"};
    // The index becomes the enum value, so names must keep the enum's order.
    for (std::size_t i = 0; i < std::size(names); ++i)
      if (names[i] == name) set_kernel(static_cast<Kernel>(i));
  }
  if (const char* text = std::getenv("B7_BLOCK_SIZE")) {
    std::size_t bytes = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, bytes);
    // The whole text must be a number: "64k" stops at the k and is ignored.
    if (error == std::errc{} && stop == end) set_block_size(bytes);
  }
}

void tune_by_choice(unsigned choice) {
  // Fixed on the first call, before set_kernel below, so later calls can return to that kernel.
  static const Kernel usual = kernel();
  const Kernel kernels[] = {usual, Kernel::general, Kernel::portable,
                            Kernel::avx2};
  constexpr std::size_t blocks[] = {0, 7, 64, 1000};
  set_kernel(kernels[choice & 3]);
  // A choice of 6 is binary 0110: portable, with blocks of 7 bytes.
  set_block_size(blocks[(choice >> 2) & 3]);
}
