// Small templates of the stack: a scope guard, a vector with its capacity in place, an array
// indexed by an enumeration and a pool of reusable objects.
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>

namespace hvx {

// Runs the callable when it ends, normally or through an exception, unless dismissed.
template <typename F>
class FinalAction {
 public:
  explicit FinalAction(F action) : action_(std::move(action)) {}
  FinalAction(FinalAction&& other) noexcept : action_(std::move(other.action_)), active_(other.active_) {
    other.active_ = false;
  }
  FinalAction(const FinalAction&) = delete;
  FinalAction& operator=(const FinalAction&) = delete;
  FinalAction& operator=(FinalAction&&) = delete;
  ~FinalAction() {
    if (active_) action_();
  }
  void Dismiss() { active_ = false; }

 private:
  F action_;
  bool active_ = true;
};

template <typename F>
FinalAction<F> Finally(F action) {
  return FinalAction<F>(std::move(action));
}

// A vector of at most N elements held in place; one more throws boost::container::bad_alloc.
template <typename T, std::size_t N>
using LocalVector = boost::container::static_vector<T, N>;

// N values indexed by an enumeration whose values are 0 to N - 1.
template <typename T, typename Enum, std::size_t N>
class EnumIndexedArray {
 public:
  constexpr T& operator[](Enum index) { return values_[static_cast<std::size_t>(index)]; }
  constexpr const T& operator[](Enum index) const { return values_[static_cast<std::size_t>(index)]; }
  static constexpr std::size_t size() { return N; }
  constexpr T* begin() { return values_.data(); }
  constexpr T* end() { return values_.data() + N; }
  constexpr const T* begin() const { return values_.data(); }
  constexpr const T* end() const { return values_.data() + N; }
  friend bool operator==(const EnumIndexedArray&, const EnumIndexedArray&) = default;

  std::array<T, N> values_{};
};

// A fixed number of objects made at once; taking one marks it in use until its element ends.
// The pool must outlive its elements; it is not synchronised.
template <typename T>
class Pool {
  struct Entry {
    T object{};
    bool in_use = false;
  };

 public:
  class Element {
   public:
    Element() = default;
    Element(Element&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), index_(other.index_) {}
    Element& operator=(Element&& other) noexcept {
      if (this != &other) {
        Release();
        pool_ = std::exchange(other.pool_, nullptr);
        index_ = other.index_;
      }
      return *this;
    }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    ~Element() { Release(); }

    explicit operator bool() const { return pool_ != nullptr; }
    T& operator*() const { return pool_->entries_[index_].object; }
    T* operator->() const { return &pool_->entries_[index_].object; }
    T* get() const { return pool_ ? &pool_->entries_[index_].object : nullptr; }

   private:
    friend class Pool;
    Element(Pool* pool, std::size_t index) : pool_(pool), index_(index) {}
    void Release() {
      if (!pool_) return;
      pool_->entries_[index_].in_use = false;
      ++pool_->free_count_;
      pool_ = nullptr;
    }
    Pool* pool_ = nullptr;
    std::size_t index_ = 0;
  };

  explicit Pool(std::size_t size) : free_count_(size), entries_(size) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The first free object, or an empty element when all are in use.
  Element Take() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].in_use) {
        entries_[i].in_use = true;
        --free_count_;
        return Element(this, i);
      }
    }
    return Element();
  }
  std::size_t FreeCount() const { return free_count_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t free_count_;
  std::vector<Entry> entries_;
};

}  // namespace hvx
