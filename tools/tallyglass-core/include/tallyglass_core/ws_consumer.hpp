// WebSocketConsumer: holds a connection to the alert server for the whole run. It turns alerts,
// news contexts and status messages into ConsumerEvents, answers pings, and after every failure
// reports the connection as down, pauses and connects again, until the shutdown signal stops it.
// Only the URL's part before its first "?", its password masked, ever reaches the log: the API key
// travels in the query (shown_url.hpp).
// A stop request never waits for the server: its answering Close is not awaited, and the write of
// our own Close frame is given up after 1 s. Nor does a failed read: a frame that the client
// refuses ends the connection at once, whatever the server does next, the client's Close frame
// given at most 1 s to leave.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "tallyglass_core/consumer_event.hpp"
#include "tallyglass_core/reconnect_pause.hpp"
#include "tallyglass_core/shown_url.hpp"

namespace tallyglass_core {

class WebSocketConsumer {
 public:
  // Stores the values; no I/O. `extra_root_certificates` (PEM) adds trust anchors for wss beside
  // the built-in public roots: only tests pass it, with their own certificate authority.
  static WebSocketConsumer create(std::string url, EventSender event_tx,
                                  ShutdownReceiver shutdown_rx,
                                  std::chrono::steady_clock::duration pause = kReconnectPause,
                                  std::string extra_root_certificates = {});

  // Takes the consumer over and runs until the shutdown signal stops it; never fails. Its end
  // releases event_tx, which ends the event channel. Runs on a strand of the caller's executor.
  static boost::asio::awaitable<void> run(WebSocketConsumer consumer);

 private:
  static boost::asio::awaitable<void> run_on_strand(WebSocketConsumer consumer);

  WebSocketConsumer(std::string url, EventSender event_tx, ShutdownReceiver shutdown_rx,
                    std::chrono::steady_clock::duration pause, std::string extra_roots)
      : url_(std::move(url)),
        event_tx_(std::move(event_tx)),
        shutdown_rx_(std::move(shutdown_rx)),
        pause_(pause),
        extra_roots_(std::move(extra_roots)) {}

  std::string url_;
  EventSender event_tx_;
  ShutdownReceiver shutdown_rx_;
  std::chrono::steady_clock::duration pause_;
  std::string extra_roots_;
};

}  // namespace tallyglass_core
