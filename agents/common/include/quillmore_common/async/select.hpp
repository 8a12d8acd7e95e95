// select: one wait on several sources, ending with the first one that has a value ready.
//
// A source is anything with
//   using value_type = ...;
//   std::optional<value_type> try_take();     never waits; takes a value only when it returns one
//   void add_waker(std::shared_ptr<Waker>);   the source notifies it whenever a value may have
//                                             become ready
//   void remove_waker(const Waker&);
// Every look polls the sources one after another, either always in the given order (fixed) or
// starting at a source picked at random with even chances and going round from there (random).
// Only the winner is taken from: a source that loses keeps its value for the next wait, so no
// tick, event or key is lost by losing a race. Cancelling the wait takes nothing from any source.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <concepts>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "quillmore_common/async/waker.hpp"

namespace quillmore_common::async {

template <class S>
concept Source = requires(S& s, std::shared_ptr<Waker> w, const Waker& cw) {
  typename S::value_type;
  { s.try_take() } -> std::same_as<std::optional<typename S::value_type>>;
  s.add_waker(w);
  s.remove_waker(cw);
};

enum class SelectOrder { Fixed, Random };

// The winner's position among the arguments is the variant's index (types may repeat).
template <class... S>
using Selected = std::variant<typename S::value_type...>;

namespace detail {

// A start index in [0, n), from a per-thread generator seeded by the operating system.
std::size_t random_start(std::size_t n);

template <class... S>
class Registration {
 public:
  Registration(std::shared_ptr<Waker> w, S&... s) : waker_(std::move(w)), sources_(s...) {
    std::apply([&](auto&... src) { (src.add_waker(waker_), ...); }, sources_);
  }
  ~Registration() {
    std::apply([&](auto&... src) { (src.remove_waker(*waker_), ...); }, sources_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::shared_ptr<Waker> waker_;
  std::tuple<S&...> sources_;
};

template <std::size_t I, class Result, class Tuple>
bool take_one(Tuple& sources, std::optional<Result>& out) {
  if (auto v = std::get<I>(sources).try_take()) {
    out.emplace(std::in_place_index<I>, std::move(*v));
    return true;
  }
  return false;
}

template <class Result, class Tuple, std::size_t... I>
std::optional<Result> look(Tuple& sources, std::size_t start, std::index_sequence<I...>) {
  using Fn = bool (*)(Tuple&, std::optional<Result>&);
  static constexpr std::array<Fn, sizeof...(I)> take = {&take_one<I, Result, Tuple>...};
  std::optional<Result> out;
  for (std::size_t k = 0; k < sizeof...(I); ++k) {
    if (take[(start + k) % sizeof...(I)](sources, out)) break;
  }
  return out;
}

}  // namespace detail

// Waits until one source yields a value; gives it with the source's position, or operation_aborted
// when the wait was cancelled.
template <Source... S>
requires(sizeof...(S) > 0)
    boost::asio::awaitable<std::expected<Selected<S...>, boost::system::error_code>> select(
        SelectOrder order, S&... sources) {
  using Result = Selected<S...>;
  auto waker = Waker::create();
  // Registered before the first look, so that no wakeup is lost between a look and the wait.
  detail::Registration<S...> registration(waker, sources...);
  std::tuple<S&...> all(sources...);
  std::optional<Result> got;
  boost::system::error_code ec;
  while (!ec) {
    const std::size_t start = order == SelectOrder::Random ? detail::random_start(sizeof...(S)) : 0;
    got = detail::look<Result>(all, start, std::index_sequence_for<S...>{});
    if (got) break;
    ec = co_await waker->wait();
  }
  if (got) co_return std::move(*got);
  co_return std::unexpected(ec);
}

}  // namespace quillmore_common::async
