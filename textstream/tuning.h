// How the hot loops run, which never changes what they produce: the
// kernels they use (a word at a time, or the widest vector unit the
// processor has) and the size of the blocks that streams read and write.
// Both are chosen once at the start and may be forced, for a machine or a
// test: B7_KERNEL=general|portable|ssse3|avx2 and B7_BLOCK_SIZE=BYTES in
// the environment, read before main.
#pragma once

#include <cstddef>

enum class Kernel {
  general,   // no fast path: every line takes the general path
  portable,  // fast paths, eight bytes a step in ordinary registers
  ssse3,     // fast paths, 16-byte vectors
  avx2,      // fast paths, 32-byte vectors where they pay, else 16
};
[[nodiscard]] bool kernel_available(Kernel kernel);
// The kernel in force: the widest available unless one was forced.
[[nodiscard]] Kernel kernel();
// Forces kernel, or the widest available one below it.
void set_kernel(Kernel kernel);
// True when fast paths may run at all.
[[nodiscard]] inline bool fast_paths() { return kernel() != Kernel::general; }

// Streams read in blocks of k_block_size bytes and write in blocks of
// k_output_block_size (standard output's own may be larger); blocks are
// allocated when a stream is first used.
constexpr std::size_t k_block_size = 256 * 1024;
constexpr std::size_t k_output_block_size = 256 * 1024;
[[nodiscard]] std::size_t block_size();
// A smaller block puts block edges where a test wants them: every stream
// then reads in blocks of bytes and writes in blocks of bytes, but at
// least k_min_output_block. 0 restores the usual sizes; sizes above
// k_block_size are taken as k_block_size.
constexpr std::size_t k_min_output_block = 128;
void set_block_size(std::size_t bytes);
// The size of a new output block whose usual size is natural.
[[nodiscard]] std::size_t output_block_size(std::size_t natural);

// Reads B7_KERNEL and B7_BLOCK_SIZE again; unknown values are ignored.
void tune_from_environment();

// For fuzz targets: the low two bits of choice pick the kernel (the one in
// force at the start, general, portable, the widest), the next two the
// block size (the usual one, 7, 64 or 1000 bytes).
void tune_by_choice(unsigned choice);
