// Runs b7d in-process on arbitrary input. The first byte chooses -d (bit 0)
// and -n (bit 1), and with bits 2 to 5 the kernel and block size
// (tune_by_choice); the rest is the text, written to a scratch file that
// the decoder opens. Decoded and include files live in the same scratch
// directory (-s and -t), which is emptied after every input.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decoder.h"

namespace {

struct DecoderExit {
  int status;
};

[[noreturn]] void throw_exit(int status) { throw DecoderExit{status}; }

std::string g_scratch;  // ends in '/'

void empty_scratch() {
  DIR* dir = opendir(g_scratch.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = g_scratch + entry->d_name;
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  closedir(dir);
}

void remove_scratch() {
  empty_scratch();
  rmdir(g_scratch.c_str());
}

bool write_file(const std::string& path, const std::uint8_t* data,
                std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder's messages would swamp the fuzzer's report on stderr.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  setup_standard_streams();
  // So would the line that names a cut-short file on standard error: b7d's
  // own stream for it writes to /dev/null, the fuzzer's reports still go
  // to the real one.
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet >= 0) standard_error().fd = quiet;
  char scratch[] = "/tmp/b7dfuzz.XXXXXX";
  if (mkdtemp(scratch) == nullptr) std::abort();
  g_scratch = std::string(scratch) + "/";
  std::atexit(remove_scratch);
  set_exit_function(throw_exit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  if (!write_file(g_scratch + "in", data + 1, size - 1)) std::abort();
  std::vector<std::string> args;
  if ((data[0] & 1) != 0) args.emplace_back("-d");
  if ((data[0] & 2) != 0) args.emplace_back("-n");
  tune_by_choice(data[0] >> 2);
  for (const char* arg :
       {"-s", g_scratch.c_str(), "-t", g_scratch.c_str(), "in"})
    args.emplace_back(arg);
  const std::vector<std::string_view> words(args.begin(), args.end());
  try {
    run_decoder(words);
  } catch (const DecoderExit&) {
    // Every run ends here: the decoder never returns.
  }
  empty_scratch();
  return 0;
}
