#include "rabbitmq/amqp_content.hpp"

#include <algorithm>

namespace quillmore_common::rabbitmq::amqp::detail {
namespace {

// A larger body announced by the broker grows as it comes rather than at once.
constexpr std::uint64_t kReserveAtMost = 1u << 27;

}  // namespace

void ContentAssembly::begin(std::shared_ptr<StreamSender> stream, Delivery delivery) {
  partial_ = Partial{std::move(stream), std::move(delivery)};
}

void ContentAssembly::header(std::uint64_t body_size) {
  if (!partial_ || partial_->have_header) return;
  partial_->have_header = true;
  partial_->body_size = body_size;
  if (partial_->stream && body_size <= kReserveAtMost) partial_->delivery.body.reserve(body_size);
  finish_if_complete();
}

void ContentAssembly::body(std::string_view bytes) {
  if (!partial_ || !partial_->have_header) return;
  if (partial_->stream)
    partial_->delivery.body.append(bytes);
  else
    partial_->body_size -= std::min<std::uint64_t>(partial_->body_size, bytes.size());
  finish_if_complete();
}

void ContentAssembly::finish_if_complete() {
  if (partial_->delivery.body.size() < partial_->body_size) return;
  Partial done = std::move(*partial_);
  partial_.reset();
  if (done.stream) done.stream->send(std::move(done.delivery));
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
