// Files for the text-stream layer's unit tests: scratch files and
// directories, and the bytes a file holds.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "textstream/textstream.h"

namespace test_files {

namespace fs = std::filesystem;

inline std::string file_bytes(const fs::path& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

inline fs::path scratch_file(const std::string& bytes) {
  fs::path dir = fs::temp_directory_path() /
                 ("textstream_test." + std::to_string(getpid()));
  fs::create_directories(dir);
  static int counter = 0;
  fs::path path = dir / std::to_string(counter++);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Options for a path that the user gave whole.
inline CreateOptions user_path(const fs::path& path) {
  CreateOptions options;
  options.trusted = path.string().size();
  return options;
}

// A fresh directory of its own, removed when the test passes.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string pattern =
        (fs::temp_directory_path() / "textstream_create.XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    path = pattern;
  }
  ~ScratchDir() {
    if (!testing::Test::HasFailure()) fs::remove_all(path);
  }
  // The temporary files of created outputs left in dir.
  std::vector<std::string> temporaries(const fs::path& dir) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with(k_temporary_prefix))
        found.push_back(entry.path().filename().string());
    return found;
  }
};

template <typename Body>
void inside(const fs::path& dir, Body body) {
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  body();
  fs::current_path(home);
}

}  // namespace test_files
