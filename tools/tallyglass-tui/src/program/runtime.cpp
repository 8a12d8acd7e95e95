#include "program/runtime.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace tallyglass_tui {
namespace {

// Never destroyed, like the contexts it holds.
void keep_abandoned(boost::asio::io_context* context) {
  static std::mutex mutex;
  static auto* contexts = new std::vector<boost::asio::io_context*>();
  std::lock_guard lock(mutex);
  contexts->push_back(context);
}

}  // namespace

boost::asio::awaitable<void> JoinHandle::join() {
  // Nothing is ever sent: the only outcome is the end of the channel (or a cancellation).
  (void)co_await done_.receive();
}

std::size_t Runtime::default_workers() {
  const char* named = std::getenv("TALLYGLASS_WORKER_THREADS");
  if (named != nullptr) {
    const std::string_view text(named);
    std::size_t count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec == std::errc{} && end == text.data() + text.size() && count > 0 && count <= kMaxWorkers)
      return count;
  }
  return kDefaultWorkers;
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(std::size_t workers) {
  if (workers == 0) workers = default_workers();
  std::unique_ptr<Runtime> rt;
  try {
    rt.reset(new Runtime());
    rt->main_.emplace(1);
    rt->workers_ = std::make_unique<boost::asio::io_context>(static_cast<int>(workers));
    rt->guard_.emplace(rt->workers_->get_executor());
    rt->threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      rt->threads_.emplace_back([ctx = rt->workers_.get()] { ctx->run(); });
    }
  } catch (const std::exception& e) {
    // The threads already started end with the runtime's destruction.
    return std::unexpected(std::string(e.what()));
  }
  return rt;
}

void Runtime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  guard_.reset();
  if (workers_) workers_->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Tasks still suspended on the workers are never resumed, and deliberately never destroyed:
  // tearing down a chain of suspended frames from outside runs their destructors in an order
  // that g++ 12 does not get right, and it can deadlock or crash the process at its very end.
  // The process ends right after this; the operating system takes back what they hold. Until
  // then the context stays reachable, so that a leak checker sees it as kept, not lost.
  keep_abandoned(workers_.release());
}

Runtime::~Runtime() {
  shutdown();
}

}  // namespace tallyglass_tui
