// A byte buffer for socket input: read into its free tail, consumed from its head, compacted
// rather than zero-filled or reallocated on every read.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace quillmore_common::rabbitmq::amqp::detail {

class ByteBuffer {
 public:
  const char* data() const { return bytes_.get() + begin_; }
  std::size_t size() const { return end_ - begin_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Room for at least `n` more bytes at tail(); keeps what is unread.
  char* reserve(std::size_t n) {
    if (capacity_ - end_ >= n) return tail();
    if (begin_ > 0) {
      std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (capacity_ - end_ < n) {
      std::size_t grown = capacity_ == 0 ? 65536 : capacity_;
      while (grown - end_ < n) grown *= 2;
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      if (end_ > 0) std::memcpy(bigger.get(), bytes_.get(), end_);
      bytes_ = std::move(bigger);
      capacity_ = grown;
    }
    return tail();
  }
  char* tail() { return bytes_.get() + end_; }
  std::size_t room() const { return capacity_ - end_; }
  void commit(std::size_t n) { end_ += n; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t begin_ = 0, end_ = 0, capacity_ = 0;
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
