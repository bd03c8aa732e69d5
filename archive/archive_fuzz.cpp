// Fuzz target: arbitrary archive text through the scan and the extraction.
//
// The first byte chooses the run settings (bits 0 to 3) and the kernel and
// block size (bits 4 to 7, tune_by_choice), the rest is the archive. Members
// are extracted into a scratch directory that is emptied after each input;
// anything new beside it, or an archive changed by its own scan, aborts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* k_archive_name = "archive.kit";

fs::path g_parent;
fs::path g_scratch;
OutStream g_output;
OutStream g_errors;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "archive_fuzz: %s\n", what);
  std::abort();
}

void write_archive(const unsigned char* data, std::size_t size) {
  std::FILE* file = std::fopen(k_archive_name, "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size ||
      std::fclose(file) != 0)
    broken("cannot write the archive");
}

std::string read_back(const char* name) {
  std::string text;
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) broken("the archive is gone");
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
    text.append(block, n);
  std::fclose(file);
  return text;
}

RunSettings settings_from(unsigned char flags) {
  RunSettings settings;
  settings.listmode = (flags & 1) != 0;
  settings.verbose = (flags & 2) != 0;
  settings.as_shell = (flags & 8) != 0;
  if ((flags & 4) != 0) {
    settings.selnames = {"a", "b.txt", k_archive_name};
    settings.selcount = settings.selnames.size();
  }
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/arcpry_fuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) broken("cannot make the scratch parent");
  g_parent = pattern;
  g_scratch = g_parent / "scratch";
  fs::create_directory(g_scratch);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_parent, ignored);
  });
  if (!attach_output(g_output, open("/dev/null", O_WRONLY | O_CLOEXEC),
                     StreamMode::text) ||
      !attach_output(g_errors, open("/dev/null", O_WRONLY | O_CLOEXEC),
                     StreamMode::text))
    broken("cannot open /dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const RunSettings settings = settings_from(data[0]);
  tune_by_choice(data[0] >> 4);
  // libFuzzer's own paths may be relative: come back before returning.
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || chdir(g_scratch.c_str()) != 0)
    broken("cannot enter the scratch directory");
  write_archive(data + 1, size - 1);
  {
    InStream archive;
    if (!open_input(archive, k_archive_name,
                    settings.as_shell ? StreamMode::binary : StreamMode::text))
      broken("cannot open the archive");
    KitState kit;
    disembowel(settings, {archive, g_output, g_errors}, kit);
  }
  const std::string after = read_back(k_archive_name);
  const std::string_view before(reinterpret_cast<const char*>(data + 1),
                                size - 1);
  if (after != before) broken("the scan changed its own archive");
  for (const fs::directory_entry& entry : fs::directory_iterator(g_parent))
    if (entry.path() != g_scratch)
      broken(("a file appeared outside: " + entry.path().filename().string())
                 .c_str());
  for (const fs::directory_entry& entry : fs::directory_iterator(g_scratch))
    fs::remove_all(entry.path());
  if (fchdir(home) != 0) broken("cannot leave the scratch directory");
  close(home);
  return 0;
}
