// Counts the memory allocations of a process and of the processes it forks, for the benchmarks'
// counting runs; loaded with LD_PRELOAD. BENCH_ALLOC_COUNTS names a file of 64-byte slots that
// every process of the tree maps shared: the first slot hands out the others, one to each
// thread, which counts its own calls there without a lock or a shared cache line. The benchmark
// sums the slots before and after a run. Without BENCH_ALLOC_COUNTS nothing is counted.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

constexpr std::size_t SLOTS = 4096;

struct alignas(64) Slot {
  std::atomic<std::uint64_t> value;
};

// The last slot is shared by any threads beyond the others, so it is counted atomically.
Slot* slots = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local Slot* mine = nullptr;

void count() {
  if (slots == nullptr) return;
  if (mine == nullptr) {
    const auto claimed = slots[0].value.fetch_add(1, std::memory_order_relaxed) + 1;
    mine = &slots[claimed < SLOTS ? claimed : SLOTS - 1];
  }
  if (mine == &slots[SLOTS - 1]) {
    mine->value.fetch_add(1, std::memory_order_relaxed);
  } else {  // only this thread writes here
    mine->value.store(mine->value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

[[gnu::constructor]] void map_counts() {
  const char* path = std::getenv("BENCH_ALLOC_COUNTS");
  if (path == nullptr) return;
  const int file = ::open(path, O_RDWR | O_CREAT, 0644);
  if (file < 0 || ::ftruncate(file, SLOTS * sizeof(Slot)) != 0) std::abort();
  void* mapped = ::mmap(nullptr, SLOTS * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (mapped == MAP_FAILED) std::abort();
  ::close(file);
  // A forked child's thread claims a slot of its own rather than sharing its parent's.
  ::pthread_atfork(nullptr, nullptr, [] { mine = nullptr; });
  slots = static_cast<Slot*>(mapped);
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  count();
  return __libc_malloc(size);
}

void* calloc(std::size_t count_of, std::size_t size) noexcept {
  count();
  return __libc_calloc(count_of, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  count();
  return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  count();
  void* allocated = __libc_memalign(alignment, size);
  if (allocated == nullptr) return ENOMEM;
  *block = allocated;
  return 0;
}

}
