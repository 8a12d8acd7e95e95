#include "runtime.hpp"

#include <algorithm>
#include <mutex>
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

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(std::size_t workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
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
