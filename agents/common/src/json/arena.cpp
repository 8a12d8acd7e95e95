#include "quillmore_common/json/arena.hpp"

#include <new>

namespace quillmore_common::json {

Arena::~Arena() {
  while (heap_ != nullptr) {
    Block* next = heap_->next;
    ::operator delete(heap_);
    heap_ = next;
  }
}

void* Arena::grow(std::size_t bytes, std::size_t align) {
  std::size_t size = capacity_ * 2;
  while (size < bytes + align + sizeof(Block)) size *= 2;
  auto* block = static_cast<Block*>(::operator new(size));
  block->next = heap_;
  heap_ = block;
  block_ = reinterpret_cast<char*>(block);
  capacity_ = size;
  used_ = sizeof(Block);
  // Keep the block's own alignment for the first allocation after the header.
  std::size_t p = (used_ + align - 1) & ~(align - 1);
  used_ = p + bytes;
  return block_ + p;
}

}  // namespace quillmore_common::json
