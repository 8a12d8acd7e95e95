// A double-ended queue of fixed capacity over storage reserved once: pushing at the front of a
// full ring drops the back element, so a flood of rows costs no allocation. Index 0 is the front.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tallyglass_tui {

template <typename T>
class RowRing {
 public:
  // Reserves room for `capacity` elements without constructing any; throws std::bad_alloc (or
  // std::length_error) when that room cannot be had.
  explicit RowRing(std::size_t capacity) : capacity_(capacity) {
    if (capacity_ > 0) data_ = std::allocator<T>{}.allocate(capacity_);
  }
  RowRing(RowRing&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        head_(std::exchange(other.head_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  RowRing& operator=(RowRing&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      head_ = std::exchange(other.head_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  RowRing(const RowRing&) = delete;
  RowRing& operator=(const RowRing&) = delete;
  ~RowRing() { release(); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t i) { return data_[slot(i)]; }
  const T& operator[](std::size_t i) const { return data_[slot(i)]; }

  // With capacity 0 the element is dropped at once.
  void push_front(T value) {
    if (capacity_ == 0) return;
    if (size_ == capacity_) pop_back();
    head_ = head_ == 0 ? capacity_ - 1 : head_ - 1;
    std::construct_at(data_ + head_, std::move(value));
    ++size_;
  }

  void pop_back() {
    std::destroy_at(data_ + slot(size_ - 1));
    --size_;
  }

 private:
  std::size_t slot(std::size_t i) const {
    std::size_t s = head_ + i;
    return s >= capacity_ ? s - capacity_ : s;
  }
  void release() {
    while (size_ > 0) pop_back();
    if (data_ != nullptr) std::allocator<T>{}.deallocate(data_, capacity_);
    data_ = nullptr;
  }

  T* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tallyglass_tui
