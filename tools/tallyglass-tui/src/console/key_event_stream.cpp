#include "console/key_event_stream.hpp"

#include <optional>

#include "console/raw_mode.hpp"

namespace tallyglass_tui {

std::expected<KeyEventStream, std::string> KeyEventStream::open() {
  auto fd = console_fd();
  if (!fd) return std::unexpected(fd.error());
  return open(*fd);
}

std::expected<KeyEventStream, std::string> KeyEventStream::open(int fd) {
  auto [tx, rx] = quillmore_common::async::make_channel<ConsoleInput>();
  // The thread owns the only sender and lets it go when it ends, which ends the channel.
  auto sender =
      std::make_shared<std::optional<quillmore_common::async::Sender<ConsoleInput>>>(std::move(tx));
  auto reader = ConsoleReader::start(
      fd, [sender](ConsoleInput item) { (*sender)->send(std::move(item)); },
      [sender] { sender->reset(); });
  if (!reader) return std::unexpected(reader.error());
  return KeyEventStream(std::move(rx), std::move(*reader));
}

}  // namespace tallyglass_tui
