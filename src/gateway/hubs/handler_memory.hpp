#pragma once
// Memory for the asynchronous operations of one bridge. The operations of a message nest the
// WebSocket layer, the bridge's transport and the TLS stream, and come to more than the 1020
// bytes that Asio's per-thread cache of freed blocks takes; the blocks freed by one message's
// operations are kept here for the next message's instead.
#include <array>
#include <cstddef>
#include <new>
#include <utility>

namespace duskhaven::gateway {

// A bridge's operations all run on its one thread, so neither the reference count nor the kept
// blocks need a lock. The memory lives while any operation holds an allocator to it.
class HandlerMemory {
 public:
  static HandlerMemory* make() { return new HandlerMemory; }
  HandlerMemory(const HandlerMemory&) = delete;
  HandlerMemory& operator=(const HandlerMemory&) = delete;

  void add_ref() { ++refs_; }
  void drop_ref() {
    if (--refs_ == 0) destroy();
  }

  void* allocate(std::size_t size) {
    for (auto& kept : kept_)
      if (kept != nullptr && kept->size >= size) return std::exchange(kept, nullptr) + 1;
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
    block->size = size;
    return block + 1;
  }

  void deallocate(void* pointer) {
    Block* block = static_cast<Block*>(pointer) - 1;
    if (block->size <= LARGEST_KEPT) {
      for (auto& kept : kept_) {
        if (kept == nullptr) {
          kept = block;
          return;
        }
      }
    }
    ::operator delete(block);
  }

  // Frees the kept blocks, for a bridge that has fallen idle.
  void release_kept() {
    for (auto& kept : kept_) ::operator delete(std::exchange(kept, nullptr));
  }

 private:
  // The blocks a message's operations hold at once, pings and pongs included.
  static constexpr std::size_t KEPT_BLOCKS = 6;
  static constexpr std::size_t LARGEST_KEPT = 4096;

  struct alignas(std::max_align_t) Block {
    std::size_t size;
  };

  HandlerMemory() = default;
  // Out of line: inlined into Asio's operation teardown, g++ 12 at -O3 takes the delete for a
  // use after free of the memory a later deallocation still refers to (a false positive).
  [[gnu::noinline]] void destroy() { delete this; }
  ~HandlerMemory() { release_kept(); }

  std::size_t refs_ = 1;
  std::array<Block*, KEPT_BLOCKS> kept_{};
};

// The allocator the bridge binds to its operations' completion tokens.
template <class T = void>
class HandlerAllocator {
 public:
  using value_type = T;

  // Takes over the reference of a freshly made memory.
  static HandlerAllocator adopt(HandlerMemory* memory) { return HandlerAllocator{memory}; }

  HandlerAllocator(const HandlerAllocator& other) noexcept : memory_(other.memory_) { memory_->add_ref(); }
  template <class U>
  HandlerAllocator(const HandlerAllocator<U>& other) noexcept : memory_(other.memory_) {
    memory_->add_ref();
  }
  HandlerAllocator& operator=(HandlerAllocator other) noexcept {
    std::swap(memory_, other.memory_);
    return *this;
  }
  ~HandlerAllocator() { memory_->drop_ref(); }

  HandlerMemory& memory() const { return *memory_; }

  T* allocate(std::size_t count) { return static_cast<T*>(memory_->allocate(count * sizeof(T))); }
  void deallocate(T* pointer, std::size_t) { memory_->deallocate(pointer); }

  template <class U>
  bool operator==(const HandlerAllocator<U>& other) const noexcept {
    return memory_ == other.memory_;
  }

 private:
  template <class U>
  friend class HandlerAllocator;
  explicit HandlerAllocator(HandlerMemory* memory) : memory_(memory) {}

  HandlerMemory* memory_;
};

} // namespace duskhaven::gateway
