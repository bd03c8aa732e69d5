// The three standard streams, the exit flush and whole messages.
#include "textstream/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// A console or pipe shows everything written before the program waits.
void flush_before_waiting() {
  if (g_stdout.interactive) (void)flush_output(g_stdout);
}

#ifdef O_PATH
constexpr int k_hold_root_flags = O_PATH | O_DIRECTORY;
#else
constexpr int k_hold_root_flags = O_RDONLY | O_DIRECTORY;
#endif

// Descriptors 0, 1 and 2 are taken by something, so that no file the run
// opens gets one of them: a program started with standard error closed
// would otherwise write its messages into the first file it creates.
// What a closed one gets reads as empty. Standard output's refuses every
// write (EBADF): a result written to a closed standard output is lost, and
// each program reports that failed write as it would any other there. A
// run that writes nothing there loses nothing. Standard error's swallows
// what is written, as no one is there to tell.
void hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one. Without /dev/null the root
    // directory holds it: reading and writing it fail, and are reported.
    // Where not even that opens, nothing safe can be done: the run ends
    // before it has done anything.
    const int access = fd == STDOUT_FILENO ? O_RDONLY : O_RDWR;
    int held = ::open("/dev/null", access | O_NOCTTY);
    if (held < 0) held = ::open("/", k_hold_root_flags);
    if (held != fd) std::_Exit(EXIT_FAILURE);
  }
}

// A write to a closed pipe, or past the file-size limit, is a failed write
// like any other (EPIPE, EFBIG), reported with the program's status for it
// once the file being written is finished or kept: these signals would end
// the run in the middle of a file instead.
void ignore_write_signals() {
  (void)std::signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace

void setup_standard_streams() {
  hold_standard_descriptors();
  ignore_write_signals();
  static bool flushed_at_exit = false;
  if (!flushed_at_exit) {
    flushed_at_exit = true;
    (void)std::atexit(flush_standard_streams);
  }
  set_standard_input_wait(flush_before_waiting);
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

void write_message(OutStream& out, std::string_view message) {
  if (&out == &standard_error()) (void)flush_output(standard_output());
  write_text(out, message);
  end_message(out);
}
