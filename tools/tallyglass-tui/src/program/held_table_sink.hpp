// The table's stream for a console that may be given back for a stop (console/raw_mode.hpp):
// what the display writes while the terminal is the shell's (the program stopped or in the
// background) is dropped, so that nothing is drawn over the shell's text and no write stops the
// program from the background; the redraw when the console is taken again draws it all anew.
// Left open: a stop that comes between the look and the write (microseconds) lets that one write
// through after a continue in the background, `stty tostop` or not: the drawing thread holds
// SIGTTOU off, as every thread but the one that takes the stop signals does.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "console/raw_mode.hpp"
#include "display/text_sink.hpp"

namespace tallyglass_tui {

class HeldTableSink final : public TextSink {
 public:
  explicit HeldTableSink(std::shared_ptr<TextSink> stream) : stream_(std::move(stream)) {}
  void write(std::string_view text) override {
    if (!console_given_back()) stream_->write(text);
  }
  void flush() override { stream_->flush(); }

 private:
  std::shared_ptr<TextSink> stream_;
};

}  // namespace tallyglass_tui
