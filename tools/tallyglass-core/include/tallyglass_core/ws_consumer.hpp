// WebSocketConsumer: holds a connection to the alert server for the whole run. It turns alerts,
// news contexts and status messages into ConsumerEvents, answers pings, and after every failure
// reports the connection as down, pauses and connects again, until the shutdown signal stops it.
// Only the URL's part before its first "?", its password masked, ever reaches the log: the API key
// travels in the query (shown_url.hpp).
// A stop request never waits for the server: its answering Close is not awaited, and the write of
// our own Close frame is given up after 1 s. Nor does a failed read: a frame that the client
// refuses ends the connection at once, whatever the server does next, the client's Close frame
// given at most 1 s to leave; nor a Close from the server, answered with its code under the same
// limit. Nor does an opening: the lookup, the TCP connect over every address found, the TLS
// handshake and the upgrade take at most 30 s together, and a server that accepts and never
// answers is a failure like any other. The client offers no extension and no subprotocol: an
// upgrade answer that names one fails the opening. Once open, reading has no limit: a quiet
// alert stream is normal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "tallyglass_core/consumer_event.hpp"
#include "tallyglass_core/reconnect_pause.hpp"
#include "tallyglass_core/shown_url.hpp"

namespace tallyglass_core {

// How long an opening may take, from the lookup to the upgrade's answer.
inline constexpr std::chrono::steady_clock::duration kOpeningLimit = std::chrono::seconds(30);

class WebSocketConsumer {
 public:
  // Stores the values; no I/O. `extra_root_certificates` (PEM) adds trust anchors for wss beside
  // the built-in public roots, and `opening_limit` shortens the opening's: only tests pass them.
  static WebSocketConsumer create(
      std::string url, EventSender event_tx, ShutdownReceiver shutdown_rx,
      std::chrono::steady_clock::duration pause = kReconnectPause,
      std::string extra_root_certificates = {},
      std::chrono::steady_clock::duration opening_limit = kOpeningLimit);

  // Takes the consumer over and runs until the shutdown signal stops it; never fails. Its end
  // releases event_tx, which ends the event channel. The caller's executor must be a strand (the
  // program's tasks each run on one): a connection's operations and its races against the
  // signal run side by side, and their handlers must not run at once.
  static boost::asio::awaitable<void> run(WebSocketConsumer consumer);

 private:
  WebSocketConsumer(std::string url, EventSender event_tx, ShutdownReceiver shutdown_rx,
                    std::chrono::steady_clock::duration pause, std::string extra_roots,
                    std::chrono::steady_clock::duration opening_limit)
      : url_(std::move(url)),
        event_tx_(std::move(event_tx)),
        shutdown_rx_(std::move(shutdown_rx)),
        pause_(pause),
        extra_roots_(std::move(extra_roots)),
        opening_limit_(opening_limit) {}

  std::string url_;
  EventSender event_tx_;
  ShutdownReceiver shutdown_rx_;
  std::chrono::steady_clock::duration pause_;
  std::string extra_roots_;
  std::chrono::steady_clock::duration opening_limit_;
};

}  // namespace tallyglass_core
