// The stream records, file identity and the three standard streams.
#include "textstream/streams.h"

#include <unistd.h>

#include <cstdlib>

#include "textstream/input.h"
#include "textstream/output.h"

namespace {

constexpr std::size_t k_stdout_buffer_size = 1024 * 1024;

InStream g_stdin;
OutStream g_stdout;
OutStream g_stderr;
// Static, so that they outlive every path to the exit.
alignas(k_page_size) unsigned char g_stdout_buffer[k_stdout_buffer_size];
unsigned char g_stderr_buffer[4096];

// What the standard streams hold goes out at the exit, whatever path led
// there; a failure is for the paths that check to report.
extern "C" void flush_standard_streams() {
  (void)flush_output(g_stdout);
  (void)flush_output(g_stderr);
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.regular = S_ISREG(st.st_mode);
  id.known = true;
  return id;
}

FileIdentity identity_of_fd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return identity_of(st);
}

PageBuffer make_page_buffer(std::size_t size) {
  return PageBuffer(static_cast<unsigned char*>(
      ::operator new[](size, std::align_val_t{k_page_size})));
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

bool names_same_file(const char* path, const FileIdentity& id) {
  struct stat st {};
  return stat(path, &st) == 0 && same_file(identity_of(st), id);
}

void setup_standard_streams() {
  static bool flushed_at_exit = false;
  if (!flushed_at_exit) {
    flushed_at_exit = true;
    (void)std::atexit(flush_standard_streams);
  }
  attach_input(g_stdin, STDIN_FILENO, StreamMode::text);
  setup_output(g_stdout, STDOUT_FILENO, false, StreamMode::text,
               g_stdout_buffer, output_block_size(sizeof g_stdout_buffer));
  setup_output(g_stderr, STDERR_FILENO, false, StreamMode::text,
               g_stderr_buffer, output_block_size(sizeof g_stderr_buffer));
  g_stderr.interactive = true;  // every message reaches it at once
}

InStream& standard_input() { return g_stdin; }
OutStream& standard_output() { return g_stdout; }
OutStream& standard_error() { return g_stderr; }
