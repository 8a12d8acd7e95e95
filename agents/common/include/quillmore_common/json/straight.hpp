// The straight read of a merged record: the fast road for a message that reads without error.
//
// The exact read (record.hpp) of a merged record buffers every key that it does not claim and
// reads its parts from there afterwards; that fixes which error is found first and where it points.
// A message that reads without error needs none of that: the straight read takes the keys of the
// record and of all its parts from the text as they come, and gives up at the first thing that
// would fail (a value, a key given twice, a required key missing). Only a complete success counts;
// otherwise the caller rewinds and reads the object the exact way, which then finds the error.
//
// It may stand in for the exact read only when every field that it reads from the text, where the
// exact read would read a buffered value, reads alike both ways. Each codec says so itself
// (codecs.hpp); a codec that does not say stops the build here, rather than leaving a record on
// the slow road unnoticed.
//
//   Straight<R>::usable          whether read_text may try the straight read of R first
//   Straight<R>::all_read_alike  the same, for an R whose own fields are buffered too
//   Straight<R>::read(r, out)    after the opening brace; false: rewind and read the exact way
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "quillmore_common/json/codecs.hpp"
#include "quillmore_common/json/description.hpp"
#include "quillmore_common/json/reader.hpp"
#include "quillmore_common/json/value.hpp"

namespace quillmore_common::json::detail {

// Level L of the chain of a record and its merged parts (0: the record itself).
template <class R, std::size_t L>
struct Level {
  using Up = Level<R, L - 1>;
  using type = merged_part_t<typename Up::type>;
  static type& of(R& root) { return Up::of(root).*Record<typename Up::type>::merged.member; }
};
template <class R>
struct Level<R, 0> {
  using type = R;
  static R& of(R& root) { return root; }
};

template <class R>
constexpr std::size_t chain_length() {
  if constexpr (Info<R>::has_merged) {
    return 1 + chain_length<merged_part_t<R>>();
  } else {
    return 1;
  }
}

// Whether a field read with codec C reads alike; a record's own field (Own) need not.
template <class C, bool Own>
inline constexpr bool alike_unless_own = true;
template <class C>
inline constexpr bool alike_unless_own<C, false> = codec_reads_alike<C>();

template <class R>
struct Straight {
  static constexpr std::size_t kLevels = chain_length<R>();
  template <std::size_t L>
  using At = typename Level<R, L>::type;

  static constexpr std::size_t kFields = [] {
    std::size_t n = 0;
    [&]<std::size_t... L>(std::index_sequence<L...>) {
      ((n += Info<At<L>>::N), ...);
    }
    (std::make_index_sequence<kLevels>{});
    return n;
  }();
  static_assert(kFields <= 64, "a merged record of more than 64 fields");

  // Flat field k: its level and its index there.
  static constexpr std::array<std::pair<std::size_t, std::size_t>, kFields> places = [] {
    std::array<std::pair<std::size_t, std::size_t>, kFields> p{};
    std::size_t k = 0;
    [&]<std::size_t... L>(std::index_sequence<L...>) {
      (([&] {
         for (std::size_t i = 0; i < Info<At<L>>::N; ++i) p[k++] = {L, i};
       }()),
       ...);
    }
    (std::make_index_sequence<kLevels>{});
    return p;
  }();

  static constexpr std::array<std::string_view, kFields> key_list = [] {
    std::array<std::string_view, kFields> keys{};
    std::size_t k = 0;
    [&]<std::size_t... L>(std::index_sequence<L...>) {
      (([&] {
         for (std::string_view key : Info<At<L>>::key_list) keys[k++] = key;
       }()),
       ...);
    }
    (std::make_index_sequence<kLevels>{});
    return keys;
  }();
  static constexpr KeyIndex<kFields> keys{key_list};
  static_assert(
      [] {
        for (std::string_view key : key_list) {
          for (char c : key) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
          }
        }
        return true;
      }(),
      "a key that is written with an escape");

  template <std::size_t K>
  using CodecAt = typename Info<At<places[K].first>>::template F<places[K].second>::codec;

  // Every part's own fields are read on the text path by the exact read too (level 0), so only
  // the parts' fields (levels 1 and on) need to read alike.
  static constexpr bool usable = []<std::size_t... K>(std::index_sequence<K...>) {
    return (alike_unless_own<CodecAt<K>, places[K].first == 0> && ...);
  }
  (std::make_index_sequence<kFields>{});

  // Whether every field, the record's own included, reads alike (for a record that is itself
  // buffered by the exact read).
  static constexpr bool all_read_alike = []<std::size_t... K>(std::index_sequence<K...>) {
    return (codec_reads_alike<CodecAt<K>>() && ...);
  }
  (std::make_index_sequence<kFields>{});

  static constexpr std::uint64_t required_mask = [] {
    std::uint64_t m = 0;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((m |= Info<At<places[K].first>>::presence[places[K].second] == Presence::required
                 ? std::uint64_t{1} << K
                 : 0),
       ...);
    }
    (std::make_index_sequence<kFields>{});
    return m;
  }();

  template <std::size_t K>
  static bool read_field(Reader& r, R& root) {
    constexpr std::size_t L = places[K].first;
    return Info<At<L>>::template text_field<places[K].second>(r, Level<R, L>::of(root));
  }
  template <std::size_t K>
  static void default_field(R& root) {
    constexpr std::size_t L = places[K].first;
    Info<At<L>>::template default_field<places[K].second>(Level<R, L>::of(root));
  }
  using ReadFn = bool (*)(Reader&, R&);
  using DefaultFn = void (*)(R&);
  static constexpr auto read_fns = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<ReadFn, kFields>{&read_field<K>...};
  }
  (std::make_index_sequence<kFields>{});
  static constexpr auto default_fns = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<DefaultFn, kFields>{&default_field<K>...};
  }
  (std::make_index_sequence<kFields>{});

  // After the opening brace (or, with `first` false, after a key and value that the caller read
  // itself); stops at the closing brace (unread). False: give up, also at a key `reserved` that
  // names no field (one that the caller's exact read treats on its own).
  static bool read(Reader& r, R& out, std::string_view reserved = {}, bool first = true) {
    std::uint64_t seen = 0;
    std::size_t expect = 0;  // keys usually come in declared order: try that one first
    bool has;
    for (;;) {
      int i;
      std::string_view key;
      if (expect < kFields && r.next_key_is(first, key_list[expect])) {
        i = static_cast<int>(expect);
      } else {
        if (!r.next_key(first, key, has)) return false;
        if (!has) break;
        i = keys.find(key);
      }
      if (!r.object_colon()) return false;
      if (i < 0) {
        if (!reserved.empty() && key == reserved) return false;
        // Buffered, as the exact read does, so that its nesting counts alike.
        Value v;
        if (!r.buffer_value(v)) return false;
        continue;
      }
      std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return false;
      seen |= bit;
      if (!read_fns[static_cast<std::size_t>(i)](r, out)) return false;
      expect = static_cast<std::size_t>(i) + 1;
    }
    if ((required_mask & ~seen) != 0) return false;
    for (std::size_t k = 0; k < kFields; ++k) {
      if (((seen >> k) & 1) == 0) default_fns[k](out);
    }
    return true;
  }
};

}  // namespace quillmore_common::json::detail
