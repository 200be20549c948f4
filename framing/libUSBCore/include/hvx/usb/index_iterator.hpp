// A read-only iterator over a list that hands out its entries by index (the device enumerators):
// a pair of the list and an index, whose increment stops at the end.
#pragma once

#include <cstddef>

namespace hvx {

template <typename List, typename Entry>
class ConstIndexIterator {
 public:
  ConstIndexIterator(const List* list, std::size_t index) : list_(list), index_(index) {}
  const Entry& operator*() const { return (*list_)[index_]; }
  const Entry* operator->() const { return &(*list_)[index_]; }
  ConstIndexIterator& operator++() {
    if (index_ < list_->size()) ++index_;
    return *this;
  }
  ConstIndexIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const ConstIndexIterator&, const ConstIndexIterator&) = default;

 private:
  const List* list_;
  std::size_t index_;
};

}  // namespace hvx
