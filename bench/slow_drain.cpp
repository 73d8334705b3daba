// A serial stand-in for the benchmarks, loaded into tolvane with LD_PRELOAD: a drain of the
// serial device takes SLOW_DRAIN_MS after the last byte written to it, as on a real UART.
//
// A pseudo-terminal has no transmitter, so its drain returns at once. On a 16550 at 9600 baud a
// drain after one byte waits about one character time (1 ms); a USB serial adapter is polled
// once a kernel tick (about 4 ms). This library wraps the calls that drain (tcdrain, tcsetattr
// with TCSADRAIN or TCSAFLUSH, and ioctl TCSBRK, TCSBRKP, TCSETSW, TCSETSF, TCSETAW, TCSETAF)
// and the calls that write (write, writev). A descriptor is the serial device when it is a
// character device with the same device number as the path in SLOW_DRAIN_DEVICE (looked up
// anew whenever another character device is seen, so a device that comes back under the same
// path is still recognised); every other descriptor, the program's terminal among them, is left
// alone. When bytes were written to the serial device since its last drain, the next drain first
// sleeps until SLOW_DRAIN_MS after the last of those writes, then does the real drain. A signal
// during that sleep makes the call fail with EINTR, as a real drain does; the next call sleeps to
// the same end.
//
// With SLOW_DRAIN_COUNTS naming a file, the library keeps counters in it (mapped shared, so they
// survive an _exit): serial writes, drains that slept, and the microseconds slept in all.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

// The counters as they lie in the SLOW_DRAIN_COUNTS file.
struct Counts {
  std::atomic<uint64_t> serial_writes;
  std::atomic<uint64_t> slow_drains;
  std::atomic<uint64_t> slept_us;
};

struct State {
  bool ready = false;
  const char* device = nullptr;
  int64_t drain_ns = 0;
  std::atomic<dev_t> serial_rdev{0};
  std::atomic<bool> pending{false};
  std::atomic<int64_t> last_write_ns{0};
  Counts* counts = nullptr;
  ssize_t (*real_write)(int, const void*, size_t) = nullptr;
  ssize_t (*real_writev)(int, const iovec*, int) = nullptr;
  int (*real_tcdrain)(int) = nullptr;
  int (*real_tcsetattr)(int, int, const termios*) = nullptr;
  int (*real_ioctl)(int, unsigned long, void*) = nullptr;
};

State state;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

template <typename Function>
void Find(Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Runs before main, and earlier when another library's start-up writes first.
__attribute__((constructor)) void Setup() {
  if (state.ready) return;
  Find(state.real_write, "write");
  Find(state.real_writev, "writev");
  Find(state.real_tcdrain, "tcdrain");
  Find(state.real_tcsetattr, "tcsetattr");
  Find(state.real_ioctl, "ioctl");
  const char* device = std::getenv("SLOW_DRAIN_DEVICE");
  const char* ms = std::getenv("SLOW_DRAIN_MS");
  if (device != nullptr && device[0] != '\0') state.device = device;
  if (ms != nullptr) state.drain_ns = static_cast<int64_t>(std::strtod(ms, nullptr) * 1e6);
  if (const char* path = std::getenv("SLOW_DRAIN_COUNTS"); path != nullptr && path[0] != '\0') {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && ftruncate(fd, sizeof(Counts)) == 0) {
      void* shared = mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (shared != MAP_FAILED) state.counts = static_cast<Counts*>(shared);
    }
    if (fd >= 0) close(fd);
  }
  state.ready = state.real_write != nullptr && state.real_writev != nullptr &&
                state.real_tcdrain != nullptr && state.real_tcsetattr != nullptr &&
                state.real_ioctl != nullptr;
}

// Whether `fd` is the serial device named by SLOW_DRAIN_DEVICE.
bool IsSerial(int fd) {
  if (state.device == nullptr) return false;
  struct stat seen {};
  if (fstat(fd, &seen) != 0 || !S_ISCHR(seen.st_mode)) return false;
  if (seen.st_rdev == state.serial_rdev.load(std::memory_order_relaxed)) return true;
  struct stat named {};
  if (stat(state.device, &named) != 0 || !S_ISCHR(named.st_mode)) return false;
  state.serial_rdev.store(named.st_rdev, std::memory_order_relaxed);
  return seen.st_rdev == named.st_rdev;
}

void Wrote(int fd, ssize_t written) {
  if (written <= 0 || !IsSerial(fd)) return;
  state.last_write_ns.store(NowNs(), std::memory_order_relaxed);
  state.pending.store(true, std::memory_order_release);
  if (state.counts != nullptr) state.counts->serial_writes.fetch_add(1);
}

// The slow part of a drain of `fd`: false (errno EINTR) when a signal cut the sleep short.
bool SlowDrain(int fd) {
  if (!state.pending.load(std::memory_order_acquire) || !IsSerial(fd)) return true;
  const int64_t end = state.last_write_ns.load(std::memory_order_relaxed) + state.drain_ns;
  const int64_t start = NowNs();
  if (end > start) {
    const timespec deadline{static_cast<time_t>(end / 1000000000),
                            static_cast<long>(end % 1000000000)};
    const int failed = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    if (failed != 0) {
      errno = failed;
      return false;
    }
    if (state.counts != nullptr) {
      state.counts->slow_drains.fetch_add(1);
      state.counts->slept_us.fetch_add(static_cast<uint64_t>((NowNs() - start) / 1000));
    }
  }
  state.pending.store(false, std::memory_order_release);
  return true;
}

bool Drains(unsigned long request) {
  switch (request) {
    case TCSBRK:
    case TCSBRKP:
    case TCSETSW:
    case TCSETSF:
    case TCSETAW:
    case TCSETAF:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
  Setup();
  if (!state.ready) {
    errno = ENOSYS;
    return -1;
  }
  const ssize_t written = state.real_write(fd, buffer, size);
  const int saved = errno;
  Wrote(fd, written);
  errno = saved;
  return written;
}

ssize_t writev(int fd, const iovec* pieces, int count) {
  Setup();
  if (!state.ready) {
    errno = ENOSYS;
    return -1;
  }
  const ssize_t written = state.real_writev(fd, pieces, count);
  const int saved = errno;
  Wrote(fd, written);
  errno = saved;
  return written;
}

int tcdrain(int fd) {
  Setup();
  if (!state.ready) {
    errno = ENOSYS;
    return -1;
  }
  if (!SlowDrain(fd)) return -1;
  return state.real_tcdrain(fd);
}

int tcsetattr(int fd, int when, const termios* modes) noexcept {
  Setup();
  if (!state.ready) {
    errno = ENOSYS;
    return -1;
  }
  if ((when == TCSADRAIN || when == TCSAFLUSH) && !SlowDrain(fd)) return -1;
  return state.real_tcsetattr(fd, when, modes);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  Setup();
  if (!state.ready) {
    errno = ENOSYS;
    return -1;
  }
  if (Drains(request) && !SlowDrain(fd)) return -1;
  return state.real_ioctl(fd, request, argument);
}

}  // extern "C"
