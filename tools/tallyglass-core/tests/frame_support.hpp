// Helpers shared by the frame-reading tests: frames built around a payload in both key orders,
// and columns located by a piece of the frame instead of counted by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallyglass_core/server_message.hpp"

namespace tallyglass_core::testing {

// {"type":"TAG","data":DATA}: the payload is read straight from the text.
inline std::string type_first(std::string_view tag, std::string_view data) {
  return "{\"type\":\"" + std::string(tag) + "\",\"data\":" + std::string(data) + "}";
}

// {"data":DATA,"type":"TAG"}: the payload is buffered before its tag is known.
inline std::string data_first(std::string_view tag, std::string_view data) {
  return "{\"data\":" + std::string(data) + ",\"type\":\"" + std::string(tag) + "\"}";
}

// Column (1-based, bytes) of the last byte of the first occurrence of `needle` in a one-line text.
inline std::size_t column_of(std::string_view text, std::string_view needle) {
  auto at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << "'" << needle << "' not in " << text;
  return at + needle.size();
}

inline std::string at_column(std::string_view message, std::size_t column) {
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

// The error's display text, or a note that the read succeeded.
inline std::string error_of(const std::expected<ServerMessage, quillmore_common::ReadError>& r) {
  return r ? std::string("<no error>") : r.error().display();
}

// An object's entries as (key, raw JSON value), kept in order so duplicates and order can be set.
using Entries = std::vector<std::pair<std::string, std::string>>;

inline std::string object_of(const Entries& entries) {
  std::string s = "{";
  for (const auto& [key, value] : entries) {
    if (s.size() > 1) s += ',';
    s += '"' + key + "\":" + value;
  }
  return s + "}";
}

// Drops every entry of the keys.
inline Entries without(Entries e, std::initializer_list<const char*> keys) {
  for (const char* key : keys) std::erase_if(e, [&](const auto& kv) { return kv.first == key; });
  return e;
}

// Replaces the first entry of each key in place, or appends it.
inline Entries with(Entries e, const Entries& more) {
  for (const auto& kv : more) {
    auto it = std::find_if(e.begin(), e.end(), [&](const auto& x) { return x.first == kv.first; });
    if (it != e.end())
      it->second = kv.second;
    else
      e.push_back(kv);
  }
  return e;
}

// Appends, repeating keys that are already there.
inline Entries plus(Entries e, const Entries& more) {
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

// Local-time results depend on the zone: every test that reads one pins it.
class NewYorkTime : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "America/New_York", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

}  // namespace tallyglass_core::testing
