// KeyEventStream: the console's events for the display loop. A console-input thread decodes the
// console and sends each event, or a read error, into an unbounded channel; the display loop takes
// them from the channel's receiving end, which is a select source, and sees the channel's end once
// the thread has ended. Releasing the stream stops the thread and waits for it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "console/console_reader.hpp"
#include "quillmore_common/async/channel.hpp"

namespace tallyglass_tui {

class KeyEventStream {
 public:
  // Reads the console (see raw_mode.hpp for which descriptor that is).
  static std::expected<KeyEventStream, std::string> open();
  // Reads the given descriptor, which stays open.
  static std::expected<KeyEventStream, std::string> open(int fd);

  quillmore_common::async::Receiver<ConsoleInput>& events() { return events_; }

 private:
  KeyEventStream(quillmore_common::async::Receiver<ConsoleInput> events,
                 std::unique_ptr<ConsoleReader> reader)
      : events_(std::move(events)), reader_(std::move(reader)) {}

  quillmore_common::async::Receiver<ConsoleInput> events_;
  std::unique_ptr<ConsoleReader> reader_;  // released first: the thread stops before the receiver
};

}  // namespace tallyglass_tui
