// What one news message costs the display: every allocation of this program is counted, so the
// bytes that marking many rows keeps are measured, not timed. A program of its own, since it
// replaces the global allocation functions.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "display/alert_display.hpp"
#include "display/text_sink.hpp"

namespace {

std::atomic<long long> live_bytes{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  live_bytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}

void* counted(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  void* p = std::aligned_alloc(align, (n + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  live_bytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  return counted(n);
}
void* operator new[](std::size_t n) {
  return counted(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return counted(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted(n, a);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  uncounted(p);
}

namespace tallyglass_tui {
namespace {

// A news message of 100,000 keywords for a symbol with 100 stored rows keeps about its own size,
// however many rows it marks.
TEST(NewsMemory, OneMessageIsStoredOnceForAllTheRowsItMarks) {
  constexpr int kRows = 100;
  constexpr int kKeywords = 100'000;
  auto out = std::make_shared<StringSink>();
  auto display = *AlertDisplay::create(
      {.max_alerts = 1000, .audio_alerts = false},
      DisplayIo{out, std::make_shared<StringSink>(), [] { return LocalTimestamp{}; }});
  for (int i = 0; i < kRows; ++i) {
    tallyglass_core::AlertRow row;
    row.symbol = "NVTS";
    display.add_alert(std::move(row));
  }
  std::vector<std::string> keywords;
  std::size_t keyword_bytes = 0;
  for (int i = 0; i < kKeywords; ++i) {
    keywords.push_back("kw" + std::to_string(i % 1000));
    keyword_bytes += keywords.back().size();
  }
  const std::string headline(200, 'h');
  out->reset();

  const long long before = live_bytes;
  display.apply_news("NVTS", headline, "2024-05-01T13:30:00Z", keywords, 0.8f);
  const long long added = live_bytes - before;

  std::cout << "news of " << kKeywords << " keywords (" << keyword_bytes << " bytes of text) on "
            << kRows << " rows: " << added << " bytes added (" << added / 1024 << " KiB)\n";
  RecordProperty("added_bytes", std::to_string(added));
  EXPECT_LT(added, 4LL << 20);
  EXPECT_GT(added, static_cast<long long>(keyword_bytes));  // held once, not dropped
  ASSERT_EQ(display.rows().size(), static_cast<std::size_t>(kRows));
}

}  // namespace
}  // namespace tallyglass_tui
