// Temporary files: random names, the list, and its clean-up on signals
// and at exit.
#include "textstream/temporaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <random>

namespace {

// The listed files, kept where a signal handler can reach them.
constexpr std::size_t k_temporary_letters = 6;
struct Temporary {
  volatile std::sig_atomic_t active = 0;
  int dir_fd = -1;
  std::array<char, k_temporary_prefix.size() + k_temporary_letters + 1> name{};
};
Temporary g_temporaries[k_max_temporaries];

// The signals whose default ends the run for a reason outside it: each
// removes the temporary files first and then ends the run by the same
// signal, so that whoever sent it sees it. Those that tell of a fault of the
// program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, and
// SIGSYS, a system call the program may not make) keep their default, as
// SIGKILL and SIGSTOP must; SIGPIPE and SIGXFSZ are ignored from the start,
// so that they fail a write instead (streams.h). The real-time signals
// join them at run time.
constexpr int k_ending_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGXCPU
    SIGXCPU,
#endif
#if defined(__linux__)  // elsewhere these are ignored by default or missing
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#endif
};
sigset_t g_ending_signals;
// How a shell shows a run ended by a signal; used only if raising the
// signal again should fail to end it.
constexpr int k_status_signal_base = 128;

// Only calls that a signal handler may make.
void remove_temporaries() {
  for (Temporary& t : g_temporaries) {
    if (t.active == 0) continue;
    (void)unlinkat(t.dir_fd, t.name.data(), 0);
    t.active = 0;
  }
}

// Runs with every ending signal held, so a second one cannot cut the
// clean-up short; the signal raised again is let through alone.
extern "C" void remove_temporaries_and_die(int signal_number) {
  remove_temporaries();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)sigaction(signal_number, &action, nullptr);
  (void)raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(k_status_signal_base + signal_number);  // not reached
}

extern "C" void remove_temporaries_at_exit() { remove_temporaries(); }

// Once, at the first created file: every ending signal removes the
// temporary files first. A signal the caller chose to ignore stays ignored,
// and one that already has a handler keeps it.
void watch_for_interruptions() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  sigemptyset(&g_ending_signals);
  for (const int signal_number : k_ending_signals)
    sigaddset(&g_ending_signals, signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    sigaddset(&g_ending_signals, signal_number);
#endif
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_die;
  action.sa_mask = g_ending_signals;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction old {};
    if (sigismember(&g_ending_signals, signal_number) != 1 ||
        sigaction(signal_number, nullptr, &old) != 0 ||
        (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
      continue;
    (void)sigaction(signal_number, &action, nullptr);
  }
  (void)std::atexit(remove_temporaries_at_exit);
}

std::uint64_t g_random_state = 0;
bool g_random_seeded = false;

std::uint64_t next_random() {
  if (!g_random_seeded) {
    g_random_state = (std::uint64_t{std::random_device{}()} << 32) ^
                     static_cast<std::uint64_t>(getpid());
    g_random_seeded = true;
  }
  std::uint64_t& state = g_random_state;
  state += 0x9E3779B97F4A7C15u;  // splitmix64
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

void fill_temporary_name(Temporary& t) {
  constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  char* p = std::copy(k_temporary_prefix.begin(), k_temporary_prefix.end(),
                      t.name.data());
  std::uint64_t bits = next_random();
  for (std::size_t i = 0; i < k_temporary_letters; ++i, bits /= letters.size())
    *p++ = letters[bits % letters.size()];
  *p = '\0';
}

int free_slot() {
  for (int i = 0; i < k_max_temporaries; ++i)
    if (g_temporaries[i].active == 0) return i;
  return -1;
}

// A file at a fresh name in dir for t; its descriptor, -1 with errno set.
// A name already taken is passed over, whatever holds it.
int create_at_fresh_name(int dir, Temporary& t, mode_t permissions) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fill_temporary_name(t);
    const int fd =
        openat(dir, t.name.data(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
  (void)sigprocmask(SIG_BLOCK, &g_ending_signals, &old);
}
EndingSignalsHeld::~EndingSignalsHeld() {
  (void)sigprocmask(SIG_SETMASK, &old, nullptr);
}

int create_temporary(int dir_fd, mode_t permissions, int& fd) {
  watch_for_interruptions();
  const int slot = free_slot();
  if (slot < 0) {
    errno = EMFILE;
    return -1;
  }
  Temporary& t = g_temporaries[slot];
  const EndingSignalsHeld held;
  fd = create_at_fresh_name(dir_fd, t, permissions);
  if (fd < 0) return -1;
  t.dir_fd = dir_fd;
  t.active = 1;
  return slot;
}

const char* temporary_name(int slot) { return g_temporaries[slot].name.data(); }

void move_temporary(int slot, int dir_fd) {
  const EndingSignalsHeld held;
  g_temporaries[slot].dir_fd = dir_fd;
}

void release_temporary(int slot, bool remove) {
  Temporary& t = g_temporaries[slot];
  if (remove) (void)unlinkat(t.dir_fd, t.name.data(), 0);
  t.active = 0;
}

void seed_temporary_names(std::uint64_t seed) {
  g_random_state = seed;
  g_random_seeded = true;
}
