// Text and binary streams with the old DOS text-mode rules, on every host.
#include "textstream/textstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Reads descriptors in blocks and writes through stdio, applying the text-mode rules on the way.
// refill reads a raw block, cook_raw_block drops CRs and holds back trailing 0x1A marks, and the
// reading functions deliver first the due marks and then the buffer. write_bytes expands LFs into
// a stage buffer that goes to the stream's FILE, and the first write error stays in the stream
// until a flush or close reports it. A created file is written under a temporary name, listed in
// g_temporaries for the signal handler, and renamed by close_output. setup_standard_streams must
// run before the three standard streams are used.
constexpr std::size_t k_stage_size = 16 * 1024;
constexpr std::size_t k_stdout_buffer_size = 1024 * 1024;

// At file scope because refill and write_message reach g_stdout without being handed it.
InStream g_stdin;
OutStream g_stdout;
OutStream g_stderr;
// stdio keeps pointing at these until the exit has flushed it.
alignas(k_page_size) char g_stdout_buffer[k_stdout_buffer_size];
char g_stderr_buffer[4096];

// read_some hands out spans of this array in place of marks that are no longer in any buffer; a
// longer run is delivered in several spans.
const std::array<unsigned char, 4096> k_marks = [] {
  std::array<unsigned char, 4096> marks{};
  marks.fill(k_eof_mark);
  return marks;
}();

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.regular = S_ISREG(st.st_mode);
  id.known = true;
  return id;
}

// When fstat fails the identity stays unknown, and same_file then matches it with nothing.
FileIdentity identity_of_fd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return identity_of(st);
}

// The block is allocated at the first read and kept when the stream is attached to another
// descriptor.
void ensure_buffer(InStream& in) {
  if (!in.buffer) in.buffer = make_page_buffer(k_block_size);
}

std::size_t distance(const unsigned char* from, const unsigned char* to) {
  return static_cast<std::size_t>(to - from);
}

// Drops the CRs of buf[0..n) in place; returns the bytes kept.
std::size_t drop_carriage_returns(unsigned char* buf, std::size_t n) {
  auto* cr = static_cast<unsigned char*>(std::memchr(buf, k_cr, n));
  if (cr == nullptr) return n;
  unsigned char* out = cr;
  const unsigned char* p = cr + 1;
  const unsigned char* end = buf + n;
  // Moves each run between CRs down over the gap; the ranges can overlap, hence memmove. For
  // "a\rb\rc" the runs b and c move to 1 and 2, and 3 bytes are kept. After the last run p is past
  // end, which stops the loop.
  while (p < end) {
    const auto* next = static_cast<const unsigned char*>(
        std::memchr(p, k_cr, distance(p, end)));
    const unsigned char* stop = next ? next : end;
    std::memmove(out, p, distance(p, stop));
    out += stop - p;
    p = stop + 1;
  }
  return distance(buf, out);
}

}  // namespace

// Expects n raw bytes at the start of the buffer and everything earlier delivered, since pos, len
// and the due marks are overwritten. Returns whether there is now something to deliver.
bool cook_raw_block(InStream& in, std::size_t n) {
  in.pos = 0;
  if (in.mode == StreamMode::binary) {
    in.len = n;
    return n > 0;
  }
  // Whether marks at the end of a block are data depends on what follows. "ab" and two marks keep
  // 2 bytes and hold 2 marks; if the next block is "c", those 2 become due before it, and if the
  // file ends they are dropped.
  std::size_t kept = n;
  while (kept > 0 && in.buffer[kept - 1] == k_eof_mark) --kept;
  // A block of nothing but marks settles nothing, so it adds to the run already held.
  if (kept == 0) {
    in.held_marks += n;
    in.len = 0;
    return false;
  }
  // Data has followed the earlier marks, so they become due. This must come before held_marks
  // takes the count for the end of this block.
  in.due_marks = in.held_marks;
  in.held_marks = n - kept;
  in.len = drop_carriage_returns(in.buffer.get(), kept);
  // A block of CRs alone leaves no bytes, yet it still releases the marks held before it.
  return in.len > 0 || in.due_marks > 0;
}

void end_raw_input(InStream& in) {
  in.at_end = true;
  in.held_marks = 0;  // a run of marks that ends the file is not data
  in.pos = in.len = 0;
}

// Puts bytes from memory through the same cooking as a block read from a descriptor. At most
// k_block_size of them are taken.
bool feed_raw(InStream& in, std::span<const unsigned char> raw) {
  ensure_buffer(in);
  std::memcpy(in.buffer.get(), raw.data(), std::min(raw.size(), k_block_size));
  return cook_raw_block(in, std::min(raw.size(), k_block_size));
}

namespace {

// Reads raw blocks until one gives something to deliver. False at the end
// of the input or on a read error.
bool refill(InStream& in) {
  // The end is sticky: once a read has returned 0, as at an end-of-file key on a terminal, no
  // further read is made.
  if (in.at_end || in.fd < 0) return false;
  ensure_buffer(in);
  // A console or pipe shows everything written before the program waits.
  if (in.fd == STDIN_FILENO && g_stdout.interactive && g_stdout.file)
    std::fflush(g_stdout.file);
  // One read may yield nothing to deliver, when the block holds just CRs or marks, so reading goes
  // on until something comes, the input ends or a read fails.
  for (;;) {
    ssize_t got = ::read(in.fd, in.buffer.get(), k_block_size);
    if (got < 0 && errno == EINTR) continue;
    // An error ends the input just as the end of the file does; in.error is what tells the two
    // apart.
    if (got <= 0) {
      if (got < 0) in.error = errno;
      end_raw_input(in);
      return false;
    }
    if (cook_raw_block(in, static_cast<std::size_t>(got))) return true;
  }
}

// The unlocked call skips stdio's lock, so two threads must not write to one stream at the same
// time. A short count is a failed write.
void fwrite_checked(OutStream& out, const void* data, std::size_t n) {
  if (n != 0 && fwrite_unlocked(data, 1, n, out.file) != n)
    note_write_error(out);
}

// Line-end expansion: copies from [p, end) to [o, to_end) with every LF as
// CR LF, as far as both reach, and advances p and o past what was done. A
// line end is never split: the CR and its LF go out together.
//
// The wide versions move the input a whole vector a step whatever it holds,
// so that no load waits for the previous step. The vector is stored whole;
// each LF then gets its CR, and the rest of the vector is stored again one
// place further on. The first LF needs no branch: a vector without one
// writes a CR and a copy past its own end, which the next step overwrites.
// A step reads at most two vectors and writes at most three.

[[nodiscard]] std::size_t left(const unsigned char* at,
                               const unsigned char* end) {
  return static_cast<std::size_t>(end - at);
}

void expand_tail(const unsigned char*& p, const unsigned char* end,
                 unsigned char*& o, unsigned char* to_end) {
  while (p < end) {
    const unsigned char c = *p;
    // An LF needs room for two bytes. With one byte left the loop stops before p moves, so the LF
    // is still there for the next call.
    if (left(o, to_end) < (c == k_lf ? 2u : 1u)) break;
    ++p;
    if (c == k_lf) *o++ = k_cr;
    *o++ = c;
  }
}

#if defined(__x86_64__)

// With the first LF at 2, the vector is stored, o[2] becomes CR and the input from p + 2 is stored
// again at o + 3, which gives "ab\r\ncd". The output then moves on by 17 for 16 bytes read.
void expand_sse2(const unsigned char*& from, const unsigned char* end,
                 unsigned char*& to, unsigned char* to_end) {
  constexpr std::size_t width = 16;
  const unsigned char* p = from;
  unsigned char* o = to;
  const __m128i lf = _mm_set1_epi8(static_cast<char>(k_lf));
  // The worst step has an LF at 15 after 15 others: its last store starts at 15 + 15 + 1 = 31 and
  // ends at 47, within three vectors of 16. The loads start at p + 16 at the latest and so end
  // within two.
  while (left(p, end) >= 2 * width && left(o, to_end) >= 3 * width) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    auto mask =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    // The extra bit at 16 makes k equal to the width when there is no LF. The CR and the second
    // store then land just past the vector, where the next output goes.
    auto k = static_cast<std::size_t>(
        std::countr_zero(mask | (std::uint32_t{1} << width)));
    o[k] = k_cr;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k + 1),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
    // shift counts the CRs put in so far, which is how far the rest of this vector has moved.
    // Clearing the lowest bit leaves the LFs still to do, and an empty mask stays empty.
    std::size_t shift = mask != 0 ? 1 : 0;
    mask &= mask - 1;
    // With LFs at 2 and 5, the second finds shift 1: its CR goes to o[6], the input from p + 5 to
    // o + 7, and the step ends with shift 2. Ascending order matters, since each store rewrites
    // all that follows it.
    while (mask != 0) {  // rare: lines are mostly longer than a vector
      k = static_cast<std::size_t>(std::countr_zero(mask));
      o[k + shift] = k_cr;
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(o + k + shift + 1),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
      ++shift;
      mask &= mask - 1;
    }
    p += width;
    o += width + shift;
  }
  from = p;
  to = o;
}

// The same steps as expand_sse2 on 32 bytes. The attribute lets this one function use AVX2
// instructions in a program built without them, so it may be called only where
// expand_way_available has said yes.
[[gnu::target("avx2")]] void expand_avx2(const unsigned char*& from,
                                         const unsigned char* end,
                                         unsigned char*& to,
                                         unsigned char* to_end) {
  constexpr std::size_t width = 32;
  const unsigned char* p = from;
  unsigned char* o = to;
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(k_lf));
  while (left(p, end) >= 2 * width && left(o, to_end) >= 3 * width) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
    // The mask already fills 32 bits, so the extra bit at 32 needs a 64-bit value.
    auto k = static_cast<std::size_t>(
        std::countr_zero(std::uint64_t{mask} | (std::uint64_t{1} << width)));
    o[k] = k_cr;
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(o + k + 1),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
    std::size_t shift = mask != 0 ? 1 : 0;
    mask &= mask - 1;
    while (mask != 0) {
      k = static_cast<std::size_t>(std::countr_zero(mask));
      o[k + shift] = k_cr;
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(o + k + shift + 1),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
      ++shift;
      mask &= mask - 1;
    }
    p += width;
    o += width + shift;
  }
  from = p;
  to = o;
}

#endif

// The wide loops stop while up to two vectors of input, or nearly three of room, are left; the
// byte loop finishes from there. A way with no wide loop here is done by the byte loop alone.
void expand_by(ExpandWay way, const unsigned char*& p, const unsigned char* end,
               unsigned char*& o, unsigned char* to_end) {
#if defined(__x86_64__)
  if (way == ExpandWay::avx2) expand_avx2(p, end, o, to_end);
  if (way == ExpandWay::sse2) expand_sse2(p, end, o, to_end);
#endif
  expand_tail(p, end, o, to_end);
}

void expand_line_ends(const unsigned char*& p, const unsigned char* end,
                      unsigned char*& o, unsigned char* to_end) {
  // The processor is asked once, at the first call, and the widest way it has is kept for the rest
  // of the run.
  static const ExpandWay fastest =
      expand_way_available(ExpandWay::avx2)   ? ExpandWay::avx2
      : expand_way_available(ExpandWay::sse2) ? ExpandWay::sse2
                                              : ExpandWay::bytes;
  expand_by(fastest, p, end, o, to_end);
}

// setvbuf has to come before any other operation on file, and buffer must last until file is
// closed. Whatever is not a regular file counts as interactive, so pipes do too, while terminal
// also needs isatty.
void setup_output(OutStream& out, std::FILE* file, bool owns, StreamMode mode,
                  char* buffer, std::size_t size) {
  out.file = file;
  out.owns = owns;
  out.mode = mode;
  out.error = 0;
  out.identity = identity_of_fd(fileno(file));
  out.interactive = !out.identity.regular;
  out.terminal = !out.identity.regular && isatty(fileno(file)) == 1;
  std::setvbuf(file, buffer, _IOFBF, size);
}

}  // namespace

PageBuffer make_page_buffer(std::size_t size) {
  return PageBuffer(static_cast<unsigned char*>(
      ::operator new[](size, std::align_val_t{k_page_size})));
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// stat follows symbolic links, so a link to the file counts as naming it.
bool names_same_file(const char* path, const FileIdentity& id) {
  struct stat st {};
  return stat(path, &st) == 0 && same_file(identity_of(st), id);
}

InStream::~InStream() {
  if (owns && fd >= 0) ::close(fd);
}

// A created file still in its slot was never completed, so it is removed and does not appear under
// its final name. Any other stream closes its FILE just if it owns it.
OutStream::~OutStream() {
  if (slot >= 0) {
    abandon_output(*this);
    return;
  }
  if (owns && file != nullptr) std::fclose(file);
}

void setup_standard_streams() {
  attach_input(g_stdin, STDIN_FILENO, StreamMode::text);
  setup_output(g_stdout, stdout, false, StreamMode::text, g_stdout_buffer,
               sizeof g_stdout_buffer);
  setup_output(g_stderr, stderr, false, StreamMode::text, g_stderr_buffer,
               sizeof g_stderr_buffer);
  g_stderr.interactive = true;  // every message reaches it at once
}

InStream& standard_input() { return g_stdin; }
OutStream& standard_output() { return g_stdout; }
OutStream& standard_error() { return g_stderr; }

// The new file is opened and checked before the old one is closed, so a failure leaves in as it
// was, with errno set.
bool open_input(InStream& in, const char* path, StreamMode mode) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  // Opening a directory for reading succeeds and its first read would fail, so it is refused here.
  // st starts zeroed, so after a failed fstat it does not look like a directory and errno is used.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  close_input(in);
  attach_input(in, fd, mode);
  in.owns = true;
  in.identity = identity_of(st);
  return true;
}

// Does not close a descriptor that in may hold; open_input calls close_input first. The new one is
// not owned until the caller says so.
void attach_input(InStream& in, int fd, StreamMode mode) {
  in.fd = fd;
  in.owns = false;
  in.mode = mode;
  in.at_end = false;
  in.error = 0;
  in.held_marks = in.due_marks = 0;
  in.pos = in.len = 0;
  in.identity = identity_of_fd(fd);
}

// With at_end set and nothing left in the buffer, later reads return the end of input and do not
// touch a descriptor.
void close_input(InStream& in) {
  if (in.owns && in.fd >= 0) ::close(in.fd);
  in.fd = -1;
  in.owns = false;
  in.at_end = true;
  in.pos = in.len = 0;
  in.held_marks = in.due_marks = 0;
}

namespace {

// The temporary files of created outputs not yet complete, kept where a
// signal handler can reach them: an interrupted run removes them.
constexpr int k_max_temporaries = 8;
constexpr std::size_t k_temporary_letters = 6;
// Plain storage of fixed size, because the signal handler can neither allocate memory nor take a
// lock.
struct Temporary {
  // Tells the handler that name and dir_fd can be used, so it is set after both and cleared before
  // dir_fd is closed.
  volatile std::sig_atomic_t active = 0;
  int dir_fd = -1;
  std::array<char, k_temporary_prefix.size() + k_temporary_letters + 1> name{};
};
Temporary g_temporaries[k_max_temporaries];

// Only calls that a signal handler may make.
void remove_temporaries() {
  for (Temporary& t : g_temporaries) {
    if (t.active == 0) continue;
    (void)unlinkat(t.dir_fd, t.name.data(), 0);
    t.active = 0;
  }
}

// Restoring the default action and raising the signal again makes the run end by that signal,
// which a parent process can see. It is blocked while the handler runs and so takes effect on
// return.
extern "C" void remove_temporaries_and_die(int signal_number) {
  remove_temporaries();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Covers an exit that skips the destructors of local streams, as std::exit does.
extern "C" void remove_temporaries_at_exit() { remove_temporaries(); }

// Once, at the first created file: an interrupt, a hang-up or a kill by
// SIGTERM removes the temporary files first; a signal the caller chose to
// ignore stays ignored.
void watch_for_interruptions() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0 ||
        old.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signal_number, &action, nullptr);
  }
  (void)std::atexit(remove_temporaries_at_exit);
}

std::uint64_t next_random() {
  // The state is seeded once, from the random device and the process id, and each call steps it,
  // so successive names differ.
  static std::uint64_t state = (std::uint64_t{std::random_device{}()} << 32) ^
                               static_cast<std::uint64_t>(getpid());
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
  // Each letter is one base-36 digit of bits, lowest first: 37 gives "bb" and then four times "a".
  // Six letters make 36^6, about 2.2 billion names.
  std::uint64_t bits = next_random();
  for (std::size_t i = 0; i < k_temporary_letters; ++i, bits /= letters.size())
    *p++ = letters[bits % letters.size()];
  *p = '\0';
}

// Closes fd and fails with error.
bool close_and_fail(int fd, int error) {
  if (fd >= 0) ::close(fd);
  errno = error;
  return false;
}

#ifdef O_PATH
// With O_PATH, O_NOFOLLOW alone would open a symbolic link itself; O_DIRECTORY makes that open
// fail.
constexpr int k_directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int k_directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens the directory component name beneath dir, never through a symbolic
// link; creates it first if asked and missing. Closes dir.
int open_beneath(int dir, const std::string& name, bool make) {
  // dir is closed on each way out, so the caller goes on with the returned descriptor or -1 alone.
  if (name == "..") {
    close_and_fail(dir, EPERM);
    return -1;
  }
  int next = openat(dir, name.c_str(), k_directory_flags | O_NOFOLLOW);
  if (next < 0 && errno == ENOENT && make) {
    // EEXIST means something else created the name in the meantime. The second open then decides
    // whether it is a directory that can be used.
    if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
      close_and_fail(dir, errno);
      return -1;
    }
    next = openat(dir, name.c_str(), k_directory_flags | O_NOFOLLOW);
  }
  // close may change errno, which the caller needs when the open failed.
  const int error = errno;
  ::close(dir);
  if (next < 0) errno = error;
  return next;
}

// Opens the directory that the file at path goes in; leaf gets the file's
// own name. The user's part of the path is reached as any path is, the rest
// one component at a time beneath it.
int open_parent_directory(std::string_view path, const CreateOptions& options,
                          std::string_view& leaf) {
  // For "out/a/b.txt" with trusted 4, dir_end is 6 and the leaf "b.txt". The base "out/" is opened
  // in one go, then "a" is opened beneath it.
  const std::size_t last_slash = path.rfind('/');
  const std::size_t dir_end =
      last_slash == std::string_view::npos ? 0 : last_slash + 1;
  leaf = path.substr(dir_end);
  // A trusted length that ends inside a component is rounded down to the slash before it, so that
  // component is resolved as input. One that covers the whole path leaves nothing for the loop
  // below.
  const std::size_t trusted = std::min(options.trusted, dir_end);
  const std::size_t base_slash = path.substr(0, trusted).rfind('/');
  const std::size_t base_end =
      base_slash == std::string_view::npos ? 0 : base_slash + 1;
  const std::string base(path.substr(0, base_end));
  int dir = ::open(base.empty() ? "." : base.c_str(), k_directory_flags);
  for (std::size_t at = base_end; dir >= 0 && at < dir_end;) {
    const std::size_t stop = path.find('/', at);
    const std::string name(path.substr(at, stop - at));
    at = stop + 1;
    // Doubled slashes and "." name the directory already open.
    if (name.empty() || name == ".") continue;
    dir = open_beneath(dir, name, options.make_directories);
  }
  return dir;
}

// Whether the entry at leaf may be replaced by a created file.
bool may_replace(int dir, const std::string& leaf) {
  // The path ended in a slash and so names a directory.
  if (leaf.empty()) {
    errno = EISDIR;
    return false;
  }
  struct stat st {};
  if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // The rename replaces the link itself and leaves the file it points to alone.
  if (S_ISLNK(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode)) {
    errno = ENXIO;  // what opening a FIFO without a reader would say
    return false;
  }
  // A file the user could not write is not replaced either.
  return faccessat(dir, leaf.c_str(), W_OK, AT_EACCESS) == 0;
}

// The slot is not taken until create_output sets active. With all of them in use the result is -1,
// reported as EMFILE.
int free_slot() {
  for (int i = 0; i < k_max_temporaries; ++i)
    if (g_temporaries[i].active == 0) return i;
  return -1;
}

// Creates a fresh temporary file in dir for the slot; its descriptor. It
// is opened for reading too, so that what was written can be reworked.
int create_temporary(int dir, Temporary& t, mode_t permissions) {
  // O_EXCL makes a name already taken fail with EEXIST instead of opening that file, and another
  // name is tried. Other errors end the attempts at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fill_temporary_name(t);
    const int fd =
        openat(dir, t.name.data(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Forgets the temporary file of a created output, removing it if asked.
void release_created(OutStream& out, bool remove) {
  if (out.slot < 0) return;
  Temporary& t = g_temporaries[out.slot];
  // The file goes while the slot is still active, so an interruption before this point still finds
  // it listed.
  if (remove) (void)unlinkat(out.dir_fd, t.name.data(), 0);
  t.active = 0;
  ::close(out.dir_fd);
  out.dir_fd = -1;
  out.slot = -1;
  out.final_name.clear();
}

// Flushes and closes the stream's FILE; false (errno set) if anything
// written failed to reach it.
bool flush_and_close(OutStream& out) {
  // The FILE is closed even when the flush failed, but the error reported is the first one.
  bool ok = flush_output(out);
  if (out.file != nullptr && std::fclose(out.file) != 0 && ok) {
    out.error = errno;
    ok = false;
  }
  out.file = nullptr;
  out.owns = false;
  if (!ok) errno = out.error;
  return ok;
}

const char* temporary_name(const OutStream& out) {
  return g_temporaries[out.slot].name.data();
}

}  // namespace

bool create_output(OutStream& out, std::string_view path,
                   const CreateOptions& options) {
  if (out.slot >= 0) abandon_output(out);
  watch_for_interruptions();
  std::string_view leaf_view;
  const int dir = open_parent_directory(path, options, leaf_view);
  if (dir < 0) return false;
  const std::string leaf(leaf_view);
  // Everything that can be refused is checked before the temporary file exists, and dir is closed
  // on each failure.
  if (!may_replace(dir, leaf)) return close_and_fail(dir, errno);
  const int slot = free_slot();
  if (slot < 0) return close_and_fail(dir, EMFILE);
  Temporary& t = g_temporaries[slot];
  const int fd = create_temporary(dir, t, options.permissions);
  if (fd < 0) return close_and_fail(dir, errno);
  // active comes last, since the handler uses dir_fd as soon as it sees active set.
  t.dir_fd = dir;
  t.active = 1;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    (void)unlinkat(dir, t.name.data(), 0);
    t.active = 0;
    close_and_fail(fd, error);
    return close_and_fail(dir, error);
  }
  // The stream's earlier FILE may still be using out.buffer, so it is closed before the buffer
  // goes to the new one. Until here a failure leaves that FILE open.
  if (out.file != nullptr && out.owns) std::fclose(out.file);
  if (!out.buffer) out.buffer = make_page_buffer(k_block_size);
  setup_output(out, file, true, options.mode,
               reinterpret_cast<char*>(out.buffer.get()), k_block_size);
  out.dir_fd = dir;
  out.slot = slot;
  out.final_name = leaf;
  return true;
}

// On failure fd is not closed and stays with the caller; on success it belongs to the stream's
// FILE.
bool attach_output(OutStream& out, int fd, StreamMode mode) {
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) return false;
  if (!out.buffer) out.buffer = make_page_buffer(k_block_size);
  setup_output(out, file, true, mode, reinterpret_cast<char*>(out.buffer.get()),
               k_block_size);
  return true;
}

bool close_output(OutStream& out) {
  if (out.slot >= 0) {
    // The rename comes after a successful flush and close, so the final name never shows a file
    // whose writing failed. It replaces an existing file in one step.
    bool ok = flush_and_close(out);
    if (ok && renameat(out.dir_fd, temporary_name(out), out.dir_fd,
                       out.final_name.c_str()) != 0) {
      out.error = errno;
      ok = false;
    }
    // After a good rename the temporary name is gone and just the slot is freed; otherwise the
    // file is removed. The cleanup can change errno, so it is set again afterwards.
    release_created(out, !ok);
    if (!ok) errno = out.error;
    return ok;
  }
  // The stream was closed before or never opened; the answer is whether an error is on record.
  if (out.file == nullptr) return out.error == 0;
  if (!out.owns) return flush_output(out);
  return flush_and_close(out);
}

off_t output_offset(OutStream& out) {
  if (!flush_output(out)) return -1;
  const off_t at = ftello(out.file);
  if (at < 0) note_write_error(out);
  return at;
}

// Moving the position as well makes the next write go on at the cut. Otherwise it would land at
// the old end and leave a gap of zeros.
void truncate_output(OutStream& out, off_t offset) {
  if (!flush_output(out)) return;
  if (ftruncate(fileno(out.file), offset) != 0 ||
      fseeko(out.file, offset, SEEK_SET) != 0)
    note_write_error(out);
}

// Inserting X at 1 in "abcd" reads "bcd", writes it back at 2 and puts X at 1, giving "aXbcd". The
// flush in output_offset comes first, because pread and pwrite go past the FILE's buffer; its -1
// on failure is below any offset and returns here.
void insert_output_byte(OutStream& out, off_t offset, unsigned char c) {
  const off_t end = output_offset(out);
  if (end < offset) return;
  const int fd = fileno(out.file);
  // From the back, a block at a time, so that nothing is read after it
  // has been overwritten.
  std::array<unsigned char, k_stage_size> block;
  for (off_t stop = end; stop > offset;) {
    const auto n = static_cast<std::size_t>(
        std::min<off_t>(stop - offset, static_cast<off_t>(block.size())));
    const off_t from = stop - static_cast<off_t>(n);
    if (pread(fd, block.data(), n, from) != static_cast<ssize_t>(n) ||
        pwrite(fd, block.data(), n, from + 1) != static_cast<ssize_t>(n)) {
      note_write_error(out);
      return;
    }
    stop = from;
  }
  // pwrite does not move the file position, so it is set to the new end for the writes that
  // follow.
  if (pwrite(fd, &c, 1, offset) != 1 ||
      fseeko(out.file, end + 1, SEEK_SET) != 0)
    note_write_error(out);
}

// Flushing data that is about to be thrown away may fail; that must not count as an error of the
// stream, so the earlier value is put back.
void abandon_output(OutStream& out) {
  if (out.slot < 0) return;
  const int error = out.error;
  (void)flush_and_close(out);
  out.error = error;
  release_created(out, true);
}

// Gives an incomplete file its final name, but unlike close_output does not replace a file that
// already has it. Whatever the result, the slot is free afterwards.
Kept keep_partial_output(OutStream& out) {
  if (out.slot < 0) return Kept::failed;
  if (!flush_and_close(out)) {
    const int error = errno;
    release_created(out, true);
    errno = error;
    return Kept::failed;
  }
  const char* from = temporary_name(out);
  const char* to = out.final_name.c_str();
  int done = -1;
#ifdef RENAME_NOREPLACE
  done = renameat2(out.dir_fd, from, out.dir_fd, to, RENAME_NOREPLACE);
  // EINVAL and ENOSYS mean that the file system or kernel has no such rename, and the link below
  // is tried instead. Other errors are final.
  if (done != 0 && errno != EINVAL && errno != ENOSYS) {
    const int error = errno;
    release_created(out, true);
    errno = error;
    return error == EEXIST ? Kept::existing : Kept::failed;
  }
#endif
  if (done != 0) {
    // A link fails on an existing name as well; the temporary name then goes.
    done = linkat(out.dir_fd, from, out.dir_fd, to, 0);
    const int error = errno;
    release_created(out, true);
    errno = error;
    if (done != 0) return error == EEXIST ? Kept::existing : Kept::failed;
    return Kept::kept;
  }
  release_created(out, false);
  return Kept::kept;
}

// An earlier error makes this false even if the flush itself succeeds, so a caller may write many
// times and check once.
bool flush_output(OutStream& out) {
  if (out.file != nullptr && std::fflush(out.file) != 0) note_write_error(out);
  if (out.error != 0) errno = out.error;
  return out.error == 0;
}

void end_message(OutStream& out) {
  if (out.interactive && out.file != nullptr) (void)flush_output(out);
}

// Delivers in the order that the reading functions share: due marks, buffer, next block. They come
// here for a byte whenever they cannot copy straight from the buffer.
int get_slow(InStream& in) {
  for (;;) {
    if (in.due_marks > 0) {
      --in.due_marks;
      return k_eof_mark;
    }
    if (in.pos < in.len) return in.buffer[in.pos++];
    if (!refill(in)) return k_eof;
  }
}

// Just the first error is kept, as later ones often follow from it. EIO stands in when errno says
// nothing, since 0 would mean no error.
void note_write_error(OutStream& out) {
  if (out.error == 0) out.error = errno != 0 ? errno : EIO;
}

// Returns all that is ready without copying; an empty span means the end. The span points into the
// stream's block, so it holds until the next read from the stream. With 5000 marks due it gives
// 4096 and then 904.
std::span<const unsigned char> read_some(InStream& in) {
  for (;;) {
    if (in.due_marks > 0) {
      auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(in.due_marks, k_marks.size()));
      in.due_marks -= n;
      return {k_marks.data(), n};
    }
    if (in.pos < in.len) {
      std::span<const unsigned char> run(in.buffer.get() + in.pos,
                                         in.len - in.pos);
      in.pos = in.len;
      return run;
    }
    if (!refill(in)) return {};
  }
}

std::size_t read_bytes(InStream& in, std::span<unsigned char> dst) {
  std::size_t done = 0;
  while (done < dst.size()) {
    // Due marks come before the buffer, so a block copy is allowed only when none are left.
    if (in.due_marks == 0 && in.pos < in.len) {
      std::size_t n = std::min(dst.size() - done, in.len - in.pos);
      std::memcpy(dst.data() + done, in.buffer.get() + in.pos, n);
      in.pos += n;
      done += n;
      continue;
    }
    int c = get_slow(in);
    if (c == k_eof) break;
    dst[done++] = static_cast<unsigned char>(c);
  }
  return done;
}

// The LF is part of the piece, and a piece without one means that max was reached or the input
// ended. With max 3, "abc\n" comes as "abc" and then "\n". 0 is the end when max is not 0.
std::size_t read_line_piece(InStream& in, char* dst, std::size_t max) {
  std::size_t done = 0;
  while (done < max) {
    if (in.due_marks == 0 && in.pos < in.len) {
      const unsigned char* from = in.buffer.get() + in.pos;
      std::size_t room = std::min(max - done, in.len - in.pos);
      const void* lf = std::memchr(from, k_lf, room);
      std::size_t n = lf ? static_cast<std::size_t>(
                               static_cast<const unsigned char*>(lf) - from) +
                               1
                         : room;
      std::memcpy(dst + done, from, n);
      in.pos += n;
      done += n;
      if (lf) break;
      continue;
    }
    int c = get_slow(in);
    if (c == k_eof) break;
    dst[done++] = static_cast<char>(c);
    if (c == k_lf) break;
  }
  return done;
}

// Gives end_of_input also when the last line had text but no LF.
LineEnd skip_line(InStream& in) {
  for (;;) {
    if (in.due_marks == 0 && in.pos < in.len) {
      const unsigned char* from = in.buffer.get() + in.pos;
      const void* lf = std::memchr(from, k_lf, in.len - in.pos);
      if (lf != nullptr) {
        in.pos += distance(from, static_cast<const unsigned char*>(lf)) + 1;
        return LineEnd::line_feed;
      }
      in.pos = in.len;
      continue;
    }
    const int c = get_slow(in);
    if (c == k_eof) return LineEnd::end_of_input;
    if (c == k_lf) return LineEnd::line_feed;
  }
}

// The LF is consumed but not copied. If "abc\n" meets a dst of 3 bytes, the loop ends full and the
// peek finds the LF, so the result is 3 and line_feed instead of more with an empty piece to
// follow.
LinePart read_line_part(InStream& in, std::span<char> dst) {
  std::size_t done = 0;
  while (done < dst.size()) {
    if (in.due_marks == 0 && in.pos < in.len) {
      const unsigned char* from = in.buffer.get() + in.pos;
      const std::size_t room = std::min(dst.size() - done, in.len - in.pos);
      const void* lf = std::memchr(from, k_lf, room);
      const std::size_t n =
          lf ? distance(from, static_cast<const unsigned char*>(lf)) : room;
      std::memcpy(dst.data() + done, from, n);
      in.pos += n;
      done += n;
      if (lf != nullptr) {
        ++in.pos;
        return {done, PartEnd::line_feed};
      }
      continue;
    }
    const int c = get_slow(in);
    if (c == k_eof) return {done, PartEnd::end_of_input};
    if (c == k_lf) return {done, PartEnd::line_feed};
    dst[done++] = static_cast<char>(c);
  }
  // A full piece: only the next byte tells whether the line goes on.
  const int next = peek(in);
  if (next == k_eof) return {done, PartEnd::end_of_input};
  if (next == k_lf) {
    (void)get(in);
    return {done, PartEnd::line_feed};
  }
  return {done, PartEnd::more};
}

int peek(InStream& in) {
  for (;;) {
    if (in.due_marks > 0) return k_eof_mark;
    if (in.pos < in.len) return in.buffer[in.pos];
    if (!refill(in)) return k_eof;
  }
}

// Returns the first byte outside set without consuming it, or k_eof. The inner loop runs through
// the buffer directly; peek handles due marks and the next block.
int skip_any_of(InStream& in, std::string_view set) {
  const auto in_set = [set](int c) {
    return set.find(static_cast<char>(c)) != std::string_view::npos;
  };
  for (;;) {
    if (in.due_marks == 0) {
      while (in.pos < in.len && in_set(in.buffer[in.pos])) ++in.pos;
      if (in.pos < in.len) return in.buffer[in.pos];
    }
    const int c = peek(in);
    if (c == k_eof || !in_set(c)) return c;
    (void)get(in);
  }
}

void write_bytes(OutStream& out, std::span<const unsigned char> bytes) {
  if (out.mode == StreamMode::binary) {
    fwrite_checked(out, bytes.data(), bytes.size());
    return;
  }
  const unsigned char* p = bytes.data();
  const unsigned char* end = p + bytes.size();
  std::array<unsigned char, k_stage_size> stage;
  // Each round fills the stage as far as it goes, and an LF that no longer fits waits for the next
  // round. An empty stage has room for any byte, so each round makes progress.
  while (p < end) {
    unsigned char* o = stage.data();
    expand_line_ends(p, end, o, stage.data() + stage.size());
    fwrite_checked(out, stage.data(), left(stage.data(), o));
  }
}

bool expand_way_available(ExpandWay way) {
#if defined(__x86_64__)
  // SSE2 belongs to every x86-64 processor, so AVX2 alone has to be asked for.
  if (way == ExpandWay::avx2) return __builtin_cpu_supports("avx2");
  return true;
#else
  return way == ExpandWay::bytes;
#endif
}

// For a way that is not available, nothing is done and both counts are 0.
ExpandResult expand_line_ends_by(ExpandWay way,
                                 std::span<const unsigned char> src,
                                 std::span<unsigned char> dst) {
  const unsigned char* p = src.data();
  unsigned char* o = dst.data();
  if (expand_way_available(way))
    expand_by(way, p, p + src.size(), o, o + dst.size());
  return {left(src.data(), p), left(dst.data(), o)};
}

void write_text(OutStream& out, std::string_view text) {
  write_bytes(
      out, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::string_view line_end(const OutStream& out) {
  return out.mode == StreamMode::text ? "\r\n" : "\n";
}

// For text whose line ends are already in the stream's form; write_text would add a second CR
// before each LF.
void write_translated(OutStream& out, std::string_view text) {
  fwrite_checked(out, text.data(), text.size());
}

void write_message(OutStream& out, std::string_view message) {
  // Standard output is flushed first, so that on a shared terminal a message appears after the
  // output that came before it.
  if (&out == &g_stderr) (void)flush_output(g_stdout);
  write_text(out, message);
  end_message(out);
}

namespace {

void append_octal(std::string& out, unsigned char c) {
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + (c >> 6)));
  out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
  out.push_back(static_cast<char>('0' + (c & 7)));
}

// The length of the well-formed UTF-8 sequence at text[at], 0 if there is
// none there.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = lead >= 0xF0 && lead <= 0xF4   ? 4
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                                                 : 0;
  // The size is checked before the following bytes are read, so a sequence cut off by the end
  // gives 0. at must be less than the size.
  if (n == 0 || text.size() - at < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) {
      append_octal(out, c);
      ++at;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    const std::size_t n = utf8_sequence(text, at);
    // C2 followed by 80 to 9F is a C1 control in UTF-8. C2 A0 and above are ordinary characters
    // and pass unchanged.
    const unsigned char second =
        n == 2 ? static_cast<unsigned char>(text[at + 1]) : 0;
    // c is at least 0x80 here. In a cut sequence E2 82, E2 is copied as it is and 82 then stands
    // alone and becomes \202.
    if (n == 0 && c <= 0x9F) {  // a raw C1 control
      append_octal(out, c);
      ++at;
    } else if (n == 2 && c == 0xC2 && second <= 0x9F) {  // C1 in UTF-8
      append_octal(out, c);
      append_octal(out, second);
      at += 2;
    } else {  // other text: a character, or a byte of another code page
      const std::size_t take = n == 0 ? 1 : n;
      out.append(text.substr(at, take));
      at += take;
    }
  }
  return out;
}

std::string shown_text(const OutStream& out, std::string_view text) {
  return out.terminal ? escape_controls(text) : std::string(text);
}

std::string format_text(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = format_text_v(format, args);
  va_end(args);
  return text;
}

std::string format_text_v(const char* format, std::va_list args) {
  // Measuring uses up args, so the copy for the second pass is taken first. A format error gives n
  // below 0 and an empty string.
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra byte is for the terminating NUL, which lands on the one the string already keeps
  // after its last character.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}
