// ConsoleReader: the console-input thread. It waits on the console descriptor, decodes what
// arrives into console events and hands each one, or a read error, to `deliver`, in order; at the
// end of input, after a read error or when stopped it calls `finish` once and ends. A lone Esc is
// taken as the Esc key once no further byte follows within a short pause. Destroying the reader
// stops the thread and waits for it; the descriptor stays open (it belongs to the console).
// While the console is given back for a stop (raw_mode.hpp) the thread reads nothing, so that it
// never stops the program from the background; woken after a continue (console_wake.hpp), and
// every short while until then, it takes the console again once the program is in the
// foreground, and delivers a ResumedEvent.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "console/console_event.hpp"

namespace tallyglass_tui {

using ConsoleInput = std::expected<ConsoleEvent, std::string>;  // an event or a read error

class ConsoleReader {
 public:
  static std::expected<std::unique_ptr<ConsoleReader>, std::string> start(
      int fd, std::function<void(ConsoleInput)> deliver, std::function<void()> finish);
  ~ConsoleReader();

  ConsoleReader(const ConsoleReader&) = delete;
  ConsoleReader& operator=(const ConsoleReader&) = delete;

 private:
  ConsoleReader(int fd, int stop_read, int stop_write);
  void run(std::function<void(ConsoleInput)> deliver, std::function<void()> finish);

  int fd_;
  int stop_read_;
  int stop_write_;
  std::thread thread_;
};

}  // namespace tallyglass_tui
