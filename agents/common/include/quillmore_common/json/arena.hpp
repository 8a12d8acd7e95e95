// Arena: the bump allocator behind one JSON read, where buffered values and the texts they keep
// live.
//
// Every allocation is as large and as aligned as asked (a power of two up to
// alignof(std::max_align_t)) and stays where it is, untouched by later allocations, until the
// Arena is destroyed; nothing is freed one by one, and there is no reset. The first 4 KiB lie
// inside the object itself, so a typical message costs no heap allocation; beyond them the Arena
// takes blocks from the heap, each at least twice as large as the one before and large enough for
// the request, and gives them all back when it goes.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quillmore_common::json {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* allocate(std::size_t bytes, std::size_t align = alignof(std::max_align_t)) {
    std::size_t p = (used_ + align - 1) & ~(align - 1);
    if (p + bytes > capacity_) return grow(bytes, align);
    used_ = p + bytes;
    return block_ + p;
  }
  // A copy of n trivially copyable objects; nullptr when n is 0.
  template <class T>
  T* copy(const T* from, std::size_t n) {
    if (n == 0) return nullptr;
    T* to = static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
    std::memcpy(static_cast<void*>(to), from, n * sizeof(T));
    return to;
  }
  // A copy of the text; an empty view when it is empty.
  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* to = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(to, s.data(), s.size());
    return {to, s.size()};
  }

 private:
  void* grow(std::size_t bytes, std::size_t align);

  struct Block {
    Block* next;
  };
  static constexpr std::size_t kInline = 4096;
  alignas(std::max_align_t) char inline_[kInline];
  char* block_ = inline_;
  std::size_t used_ = 0;
  std::size_t capacity_ = kInline;
  Block* heap_ = nullptr;  // blocks taken from the heap, newest first
};

}  // namespace quillmore_common::json
