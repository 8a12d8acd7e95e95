// The display loop: what each source leads to, which keys end it, and that the end of the event
// channel ends it only after every queued event was applied.
#include "program/display_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "display/text_sink.hpp"

namespace tallyglass_tui {
namespace {

namespace asio = boost::asio;
namespace async = quillmore_common::async;
namespace event = tallyglass_core::event;
using tallyglass_core::ConsumerEvent;

tallyglass_core::NewsContextArticle article(std::string headline,
                                            quillmore_common::UtcTimestamp time = {}) {
  tallyglass_core::NewsContextArticle a;
  a.headline = std::move(headline);
  a.article_time = time;
  return a;
}

AlertRow row(std::string symbol) {
  AlertRow r;
  r.symbol = std::move(symbol);
  r.tier = QualityTier::B;
  return r;
}

KeyEvent key(char32_t c, KeyModifiers m = KeyModifiers::None,
             KeyEventKind kind = KeyEventKind::Press) {
  return KeyEvent{KeyCode::character(c), m, kind};
}

// The loop's state, with the display writing into strings and a redraw period far beyond a test.
struct Loop {
  asio::io_context io;
  std::shared_ptr<StringSink> out = std::make_shared<StringSink>();
  std::shared_ptr<StringSink> err = std::make_shared<StringSink>();
  AlertDisplay display =
      *AlertDisplay::create({.max_alerts = 1000, .audio_alerts = false, .display_lines = 3},
                            DisplayIo{out, err, [] { return LocalTimestamp{}; }});
  std::pair<tallyglass_core::EventSender, tallyglass_core::EventReceiver> events =
      tallyglass_core::make_event_channel();
  std::pair<tallyglass_core::ShutdownSender, tallyglass_core::ShutdownReceiver> shutdown =
      tallyglass_core::make_shutdown_signal();
  std::pair<async::Sender<ConsoleInput>, async::Receiver<ConsoleInput>> keys =
      async::make_channel<ConsoleInput>();
  RedrawTimer redraw{io.get_executor(), std::chrono::hours(1)};

  // Runs the loop until it returns; false when it had not returned once nothing was left to run.
  bool run() {
    bool ended = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await run_display_loop(display, events.second, shutdown.first, keys.second, redraw);
          ended = true;
          io.stop();
        },
        asio::detached);
    io.run_for(std::chrono::seconds(5));
    return ended;
  }
  bool shutdown_set() { return shutdown.second.try_take().has_value() && shutdown.second.get(); }
  std::vector<std::string> symbols() const {
    std::vector<std::string> s;
    for (std::size_t i = 0; i < display.rows().size(); ++i)
      s.push_back(display.rows()[i].alert().symbol);
    return s;
  }
};

TEST(DisplayLoop, QuitKeysEndItAndSetTheSignal) {
  const ConsoleEvent quits[] = {
      key('q'),
      key('Q'),
      key('q', KeyModifiers::Control | KeyModifiers::Alt),
      key('c', KeyModifiers::Control),
      key('c', KeyModifiers::Control | KeyModifiers::Shift),
      KeyEvent{KeyCode::named(Key::Esc), KeyModifiers::Shift, KeyEventKind::Press}};
  for (const ConsoleEvent& quit : quits) {
    Loop loop;
    // None of these quits; the loop carries on past each of them.
    loop.keys.first.send(key('c'));
    loop.keys.first.send(key('C', KeyModifiers::Control));
    loop.keys.first.send(key('q', KeyModifiers::None, KeyEventKind::Release));
    loop.keys.first.send(key('q', KeyModifiers::None, KeyEventKind::Repeat));
    loop.keys.first.send(ConsoleEvent{ResizeEvent{80, 24}});
    loop.keys.first.send(ConsoleEvent{MouseEvent{}});
    loop.keys.first.send(std::unexpected(std::string("Input/output error")));
    loop.keys.first.send(quit);
    loop.keys.first.send(key('x'));
    EXPECT_TRUE(loop.run());
    EXPECT_TRUE(loop.shutdown_set());
    // The key after the quit is still unread: the loop stopped at the quit.
    auto left = loop.keys.second.try_take();
    ASSERT_TRUE(left && *left && **left);
    EXPECT_EQ(std::get<KeyEvent>(***left), std::get<KeyEvent>(ConsoleEvent{key('x')}));
  }
}

TEST(DisplayLoop, EndOfTheEventChannelEndsItAfterEveryQueuedEvent) {
  Loop loop;
  for (int i = 0; i < 100; ++i) loop.events.first.send(event::Row{row(std::to_string(i))});
  loop.events.first.send(event::Connected{});
  loop.events.first.send(event::ErrorMessage{"RabbitMQ error: gone"});
  loop.events.first.send(event::Disconnected{});
  { auto gone = std::move(loop.events.first); }
  EXPECT_TRUE(loop.run());
  EXPECT_FALSE(loop.shutdown_set());
  const auto symbols = loop.symbols();
  ASSERT_EQ(symbols.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(symbols[static_cast<std::size_t>(i)], std::to_string(99 - i));
}

TEST(DisplayLoop, AnEndedKeyStreamIsIgnored) {
  Loop loop;
  { auto gone = std::move(loop.keys.first); }
  loop.events.first.send(event::Row{row("AAPL")});
  { auto gone = std::move(loop.events.first); }
  EXPECT_TRUE(loop.run());
  EXPECT_EQ(loop.symbols(), std::vector<std::string>{"AAPL"});
  EXPECT_FALSE(loop.shutdown_set());
}

TEST(DisplayLoop, TheFirstTickRedrawsAtOnce) {
  Loop loop;
  bool quit_sent = false;
  // Quit only once something was drawn: the first tick is due at once.
  asio::co_spawn(
      loop.io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(loop.io);
        while (loop.out->text().find("ALERTS") == std::string::npos) {
          t.expires_after(std::chrono::milliseconds(1));
          co_await t.async_wait(asio::use_awaitable);
        }
        quit_sent = true;
        loop.keys.first.send(key('q'));
      },
      asio::detached);
  EXPECT_TRUE(loop.run());
  EXPECT_TRUE(quit_sent);
}

TEST(KeyInput, GivesTheEndOnceAndThenNothing) {
  auto [tx, rx] = async::make_channel<ConsoleInput>();
  KeyInput input(rx);
  tx.send(key('a'));
  { auto gone = std::move(tx); }
  auto first = input.try_take();
  ASSERT_TRUE(first && *first);
  auto end = input.try_take();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_FALSE(input.try_take());
  EXPECT_FALSE(input.try_take());
}

TEST(ApplyEvent, NewsMarksOnlyWithBreakingNewsAndFromTheFirstArticle) {
  Loop loop;
  loop.display.add_alert(row("AAPL"));
  loop.display.add_alert(row("MSFT"));
  tallyglass_core::NewsContext quiet;
  quiet.symbol = "AAPL";
  quiet.has_breaking_news = false;
  quiet.articles.push_back(article("Ignored"));
  apply_event(loop.display, event::NewsContext{quiet});
  EXPECT_FALSE(loop.display.rows()[1].has_breaking_news());

  tallyglass_core::NewsContext bare;
  bare.symbol = "AAPL";
  bare.has_breaking_news = true;
  bare.keywords = {"merger", "guidance"};
  bare.news_sentiment = 0.5f;
  apply_event(loop.display, event::NewsContext{bare});
  const StoredRow& marked = loop.display.rows()[1];
  EXPECT_TRUE(marked.has_breaking_news());
  EXPECT_EQ(marked.news_headline(), std::optional<std::string_view>("Breaking news available"));
  EXPECT_EQ(marked.latest_news_ts(), std::nullopt);
  ASSERT_EQ(marked.keyword_count(), 2u);
  EXPECT_EQ(marked.keyword(0), "merger");
  EXPECT_EQ(marked.keyword(1), "guidance");
  EXPECT_EQ(marked.alert().news_sentiment, std::optional<float>(0.5f));
  EXPECT_FALSE(loop.display.rows()[0].has_breaking_news());

  tallyglass_core::NewsContext full = bare;
  full.symbol = "MSFT";
  full.articles.push_back(article("First", {1'700'000'000, 250'000'000}));
  full.articles.push_back(article("Second"));
  apply_event(loop.display, event::NewsContext{full});
  EXPECT_EQ(loop.display.rows()[0].news_headline(), std::optional<std::string_view>("First"));
  EXPECT_EQ(loop.display.rows()[0].latest_news_ts(),
            std::optional<std::string>("2023-11-14T22:13:20.250+00:00"));
}

}  // namespace
}  // namespace tallyglass_tui
