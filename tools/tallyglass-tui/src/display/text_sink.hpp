// Where the display writes: the program gives it the standard output and error streams, tests a
// sink that keeps the bytes. Writes and flushes report nothing; the display ignores their outcome.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tallyglass_tui {

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
};

// A C stream such as stdout or stderr; the sink does not own it. Each write goes out at once, in
// one system call where the system takes it whole.
class FileSink final : public TextSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  void write(std::string_view text) override;
  void flush() override;

 private:
  std::FILE* file_;
};

// Keeps everything written, and counts the flushes.
class StringSink final : public TextSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  void flush() override { ++flushes_; }
  const std::string& text() const { return text_; }
  std::size_t flushes() const { return flushes_; }
  void reset() {
    text_.clear();
    flushes_ = 0;
  }

 private:
  std::string text_;
  std::size_t flushes_ = 0;
};

}  // namespace tallyglass_tui
