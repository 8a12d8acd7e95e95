/*
 * Lays out AMQP 0-9-1 frames in a std::string and reads them back. The put helpers write
 * big-endian integers and the get helpers read them, frame_header writes the type, channel and
 * 32-bit size, and every frame ends with kFrameEnd. rabbitmq-c encodes and decodes the method
 * arguments. parse_frame checks the size and the end byte before it decodes anything, and it
 * leaves a body frame as a view into the caller's input, so that input must outlive the Frame.
 */
#include "rabbitmq/amqp_frames.hpp"

#include <cstring>
#include <vector>

namespace quillmore_common::rabbitmq::amqp::detail {
namespace {

// One type byte, two channel bytes and four size bytes. With the end byte, each frame adds 8 bytes
// to its payload.
constexpr std::size_t kHeaderSize = 7;
constexpr unsigned char kFrameEnd = 0xCE;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}
void frame_header(std::string& out, std::uint8_t type, std::uint16_t channel, std::uint32_t size) {
  out.push_back(static_cast<char>(type));
  put16(out, channel);
  put32(out, size);
}

std::uint16_t get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(get16(p)) << 16 | get16(p + 2);
}
std::uint64_t get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(get32(p)) << 32 | get32(p + 4);
}

}  // namespace

int append_method(std::string& out, std::uint16_t channel, amqp_method_number_t id, void* decoded) {
  // Most methods fit the stack buffer; one with large tables gets a frame's worth.
  char small[4096];
  std::vector<char> large;
  // amqp_encode_method returns the encoded length, or a negative status when the buffer is too
  // small. The retry uses 131072 bytes, the client's largest frame.
  int n = amqp_encode_method(id, decoded, amqp_bytes_t{sizeof small, small});
  const char* encoded = small;
  if (n < 0) {
    large.resize(131072);
    n = amqp_encode_method(id, decoded, amqp_bytes_t{large.size(), large.data()});
    if (n < 0) return n;
    encoded = large.data();
  }
  // The size counts the four-byte method id written next plus the encoded arguments.
  frame_header(out, AMQP_FRAME_METHOD, channel, static_cast<std::uint32_t>(n + 4));
  put32(out, id);
  out.append(encoded, static_cast<std::size_t>(n));
  out.push_back(static_cast<char>(kFrameEnd));
  return AMQP_STATUS_OK;
}

void append_content(std::string& out, std::uint16_t channel, std::string_view body,
                    std::size_t frame_max) {
  // The 14 payload bytes are class (2), weight (2), body size (8) and property flags (2).
  frame_header(out, AMQP_FRAME_HEADER, channel, 14);
  put16(out, AMQP_BASIC_CLASS);
  put16(out, 0);  // weight
  put64(out, body.size());
  put16(out, 0);  // no properties
  out.push_back(static_cast<char>(kFrameEnd));
  // Each body frame carries at most frame_max minus the 8 bytes of framing; for example, 131072
  // gives 131064. An empty body sends the header frame only.
  const std::size_t chunk = frame_max - kHeaderSize - 1;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::size_t n = std::min(chunk, body.size() - at);
    frame_header(out, AMQP_FRAME_BODY, channel, static_cast<std::uint32_t>(n));
    out.append(body.data() + at, n);
    out.push_back(static_cast<char>(kFrameEnd));
  }
}

void append_heartbeat(std::string& out) {
  frame_header(out, AMQP_FRAME_HEARTBEAT, 0, 0);
  out.push_back(static_cast<char>(kFrameEnd));
}

// Checks run in this order: a stray protocol header, an incomplete header, an oversized frame, an
// incomplete frame, then the end byte. A return of 0 means more bytes are needed, and the caller
// passes the same input start again.
long parse_frame(std::string_view input, std::size_t frame_max, amqp_pool_t* pool, Frame& frame) {
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  // A broker that speaks another protocol version answers with its own protocol header.
  if (input.size() >= 4 && std::memcmp(p, "AMQP", 4) == 0)
    return AMQP_STATUS_INCOMPATIBLE_AMQP_VERSION;
  if (input.size() < kHeaderSize) return 0;
  const std::uint32_t size = get32(p + 3);
  // Widened to 64 bits so that a size near 2^32 cannot wrap when the overhead is added. An
  // oversized frame is rejected before its bytes are waited for.
  if (static_cast<std::uint64_t>(size) + kHeaderSize + 1 > frame_max)
    return AMQP_STATUS_BAD_AMQP_DATA;
  if (input.size() < kHeaderSize + size + 1) return 0;
  if (p[kHeaderSize + size] != kFrameEnd) return AMQP_STATUS_BAD_AMQP_DATA;
  const unsigned char* payload = p + kHeaderSize;
  frame.type = p[0];
  frame.channel = get16(p + 1);
  switch (frame.type) {
    case AMQP_FRAME_METHOD: {
      if (size < 4) return AMQP_STATUS_BAD_AMQP_DATA;
      frame.method.id = get32(payload);
      amqp_bytes_t args{size - 4, const_cast<unsigned char*>(payload + 4)};
      // The decoded arguments live in `pool` and stay valid only until the caller recycles it.
      int r = amqp_decode_method(frame.method.id, pool, args, &frame.method.decoded);
      if (r < 0) return r;
      break;
    }
    case AMQP_FRAME_HEADER:
      if (size < 12) return AMQP_STATUS_BAD_AMQP_DATA;
      // Skips the class id and weight (4 bytes); the properties are not read.
      frame.body_size = get64(payload + 4);
      break;
    case AMQP_FRAME_BODY:
      frame.body = std::string_view(reinterpret_cast<const char*>(payload), size);
      break;
    case AMQP_FRAME_HEARTBEAT:
      break;
    default:
      return AMQP_STATUS_BAD_AMQP_DATA;
  }
  // For example, a heartbeat frame with an empty payload gives 8.
  return static_cast<long>(kHeaderSize + size + 1);
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
