// A value that one thread replaces and other threads read without a lock: a sequence counter
// around the value's words. A reader that overlapped a write reads again; a writer never
// waits. Only one thread may write. (A 16-byte std::atomic is no help here: g++ makes it call
// into libatomic, which takes a lock.)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace hvx::devices {

template <class T>
class seqlock {
  static_assert(std::is_trivially_copyable_v<T>, "a seqlock copies its value word by word");

 public:
  explicit seqlock(const T& value = T{}) { store(value); }

  T load() const {
    std::array<std::uint64_t, word_count> words{};
    std::uint32_t before = 0;
    for (;;) {
      before = sequence_.load(std::memory_order_acquire);
      if (before & 1U) continue;  // a write is under way
      for (std::size_t i = 0; i < word_count; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) break;
    }
    T value;
    std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
    return value;
  }

  // From the one writing thread.
  void store(const T& value) {
    std::array<std::uint64_t, word_count> words{};
    std::memcpy(words.data(), &value, sizeof(T));
    const std::uint32_t now = sequence_.load(std::memory_order_relaxed);
    sequence_.store(now + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < word_count; ++i) words_[i].store(words[i], std::memory_order_relaxed);
    sequence_.store(now + 2, std::memory_order_release);
  }

  // Read, change, store back: the writer's only way to change one member.
  template <class Change>
  void update(Change change) {
    T value = load();
    change(value);
    store(value);
  }

  static constexpr bool is_lock_free = std::atomic<std::uint64_t>::is_always_lock_free &&
                                       std::atomic<std::uint32_t>::is_always_lock_free;

 private:
  static constexpr std::size_t word_count = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
  std::atomic<std::uint32_t> sequence_{0};
  std::array<std::atomic<std::uint64_t>, word_count> words_{};
};

}  // namespace hvx::devices
