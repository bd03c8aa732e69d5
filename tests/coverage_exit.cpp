// Linked into every program of a coverage build, and only there. Tests cap
// the files a program may write by lowering the soft file-size limit; the
// counters that gcov writes at exit would meet the same cap and be lost,
// with a message on standard error. So the limit goes back up to the hard
// limit just before they are written.
#include <sys/resource.h>

namespace {

// Destructors run in the reverse order of their priorities, and gcov
// writes its counters from one of priority 100: this one runs just before.
[[gnu::destructor(101)]] void lift_file_size_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace
