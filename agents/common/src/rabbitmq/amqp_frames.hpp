// AMQP 0-9-1 frames on the wire: rabbitmq-c encodes and decodes the methods, we lay out the frames
// around them (type, channel, size, payload, frame end), so that our own buffers and sockets carry
// them.
#pragma once

#include <amqp.h>
#include <amqp_framing.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmore_common::rabbitmq::amqp::detail {

inline constexpr char kProtocolHeader[] = {'A', 'M', 'Q', 'P', 0, 0, 9, 1};

// Appends one method frame; AMQP_STATUS_OK or the amqp_status_enum value of an encoding failure.
int append_method(std::string& out, std::uint16_t channel, amqp_method_number_t id, void* decoded);
// Appends a content header without properties and the body frames of `body`.
void append_content(std::string& out, std::uint16_t channel, std::string_view body,
                    std::size_t frame_max);
void append_heartbeat(std::string& out);

struct Frame {
  std::uint8_t type = 0;  // AMQP_FRAME_METHOD, _HEADER, _BODY or _HEARTBEAT
  std::uint16_t channel = 0;
  amqp_method_t method{};       // a method frame's, decoded into the caller's pool
  std::uint64_t body_size = 0;  // a content header's
  std::string_view body;        // a body frame's, pointing into the input
};

// Reads one frame from the start of `input`: the bytes it took (> 0), 0 when the frame is not
// complete yet, or a negative amqp_status_enum value for input that is not AMQP.
long parse_frame(std::string_view input, std::size_t frame_max, amqp_pool_t* pool, Frame& frame);

}  // namespace quillmore_common::rabbitmq::amqp::detail
