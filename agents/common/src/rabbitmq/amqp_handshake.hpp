// The opening of one AMQP connection, read top to bottom as its steps: resolve the host, connect,
// the TLS handshake for amqps, the protocol header, start / start-ok, tune / tune-ok, open /
// open-ok. Each AMQP step sends its method and awaits the broker's reply through one helper, which
// also takes a broker's connection.close at any step: answered with close-ok, it fails the opening
// with the broker's reply code, class and method.
//
// Runs as one coroutine on the connection's strand before the connection is open: nothing else
// touches the socket or the wire until it has ended, so it takes no lock. The opening is cut short
// on the strand, by its deadline or by its caller giving up, which close the socket and end the
// wait under way; a wait that completed just behind the cut ends the opening too, and the closed
// socket is not touched again.
#pragma once

#include <amqp.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <string>

#include "quillmore_common/rabbitmq/amqp.hpp"
#include "rabbitmq/amqp_frames.hpp"
#include "rabbitmq/amqp_wire.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

// What the opening agreed with the broker.
struct Tuning {
  int channel_max = 0;
  std::size_t frame_max = 0;
  int heartbeat = 0;  // seconds; 0 for none
};

// Whether the opening was cut short, and whether by its deadline; set on the strand.
struct Cut {
  bool done = false;
  bool by_deadline = false;
};

class Handshake {
 public:
  Handshake(boost::asio::ip::tcp::socket& socket, boost::asio::ip::tcp::resolver& resolver,
            Wire& wire, amqp_pool_t& pool, const Cut& cut);

  boost::asio::awaitable<Result<Tuning>> run(const amqp_connection_info& info);

 private:
  boost::asio::awaitable<Result<void>> connect_socket(const amqp_connection_info& info);
  boost::asio::awaitable<Result<void>> start_tls(const std::string& host);
  boost::asio::awaitable<Result<void>> await_start();
  boost::asio::awaitable<Result<Tuning>> start_ok(const amqp_connection_info& info);
  boost::asio::awaitable<Result<void>> open(const Tuning& tuning, const amqp_connection_info& info);

  // Sends what the step appended and awaits the next method on channel 0, which must be `reply`;
  // a broker's close fails the step, keeping its code.
  boost::asio::awaitable<Result<const amqp_method_t*>> exchange(amqp_method_number_t reply);
  boost::asio::awaitable<int> flush();
  boost::asio::awaitable<int> next_frame();
  // AMQP_STATUS_OK once the socket is ready, or the status that ends the wait.
  boost::asio::awaitable<int> wait(boost::asio::ip::tcp::socket::wait_type what);

  AmqpError failed(int status) const;
  AmqpError failed(AmqpError cause) const;
  AmqpError cannot_connect(std::string_view why) const;
  // Why resolving or connecting failed with `ec`: what cut the opening short, else the system's
  // text.
  std::string why_not(const boost::system::error_code& ec) const;
  // What a status means here: what cut the opening short, else the system's text for a failed
  // socket (the wire's or a wait's), else rabbitmq-c's.
  std::string status_text(int status) const;
  // The deadline's text, or the caller's giving up (nobody reads that one).
  std::string cut_text() const;

  boost::asio::ip::tcp::socket& socket_;
  boost::asio::ip::tcp::resolver& resolver_;
  Wire& wire_;
  amqp_pool_t& pool_;
  const Cut& cut_;
  std::string where_;                     // "host:port", for the error texts
  boost::system::error_code wait_error_;  // of a wait on the socket that failed
  Frame frame_;                           // the step's reply, decoded into pool_
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
