// The JSON read's bump allocator: sizes and alignment, storage that stays put while the arena
// grows, the first block inside the object, and the copies.
#include "quillmore_common/json/arena.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmore_common::json {
namespace {

struct Allocation {
  unsigned char* at;
  std::size_t bytes;
  unsigned char fill;
};

bool aligned(const void* p, std::size_t align) {
  return reinterpret_cast<std::uintptr_t>(p) % align == 0;
}

bool inside(const Arena& arena, const void* p, std::size_t bytes) {
  auto* first = reinterpret_cast<const unsigned char*>(&arena);
  auto* at = static_cast<const unsigned char*>(p);
  return at >= first && at + bytes <= first + sizeof(Arena);
}

// Fills every allocation with a byte of its own and checks them all at the end: an allocation that
// overlaps another, or storage that moves or is reused while the arena grows, shows as a wrong
// byte. Sizes and alignments vary, and the total runs through the inline block into several heap
// blocks, one of them taken by a single request larger than any block before it.
TEST(Arena, AllocationsAreAlignedDisjointAndStayPutWhileItGrows) {
  Arena arena;
  const std::size_t aligns[] = {1, 2, 4, 8, 16};
  const std::size_t sizes[] = {0, 1, 3, 8, 17, 100, 1000};
  std::vector<Allocation> all;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t a : aligns) {
      for (std::size_t b : sizes) {
        auto* p = static_cast<unsigned char*>(arena.allocate(b, a));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned(p, a)) << "align " << a << ", round " << round;
        const auto fill = static_cast<unsigned char>(all.size() * 37 + 1);
        for (std::size_t i = 0; i < b; ++i) p[i] = fill;
        all.push_back({p, b, fill});
      }
    }
    if (round == 20) {
      const std::size_t big = 1 << 20;
      auto* p = static_cast<unsigned char*>(arena.allocate(big));
      EXPECT_TRUE(aligned(p, alignof(std::max_align_t)));
      for (std::size_t i = 0; i < big; ++i) p[i] = 0xAB;
      all.push_back({p, big, 0xAB});
    }
  }
  for (const Allocation& a : all) {
    for (std::size_t i = 0; i < a.bytes; ++i) {
      ASSERT_EQ(a.at[i], a.fill) << "allocation of " << a.bytes << " bytes, byte " << i;
    }
  }
}

TEST(Arena, TheFirstFourKibibytesLieInsideTheObject) {
  Arena arena;
  std::size_t total = 0;
  while (total + 64 <= 4096) {
    void* p = arena.allocate(64);
    EXPECT_TRUE(inside(arena, p, 64)) << "after " << total << " bytes";
    total += 64;
  }
  void* beyond = arena.allocate(64);
  EXPECT_FALSE(inside(arena, beyond, 64));
  EXPECT_TRUE(aligned(beyond, alignof(std::max_align_t)));
}

TEST(Arena, CopiesAreEqualAndOwnedEmptyOnesTakeNothing) {
  Arena arena;
  struct Pair {
    std::uint64_t a;
    double b;
  };
  const Pair pairs[] = {{1, 0.5}, {2, -1.25}, {3, 1e300}};
  Pair* copied = arena.copy(pairs, 3);
  ASSERT_NE(copied, static_cast<Pair*>(nullptr));
  EXPECT_NE(copied, pairs);
  EXPECT_TRUE(aligned(copied, alignof(Pair)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(copied[i].a, pairs[i].a);
    EXPECT_EQ(copied[i].b, pairs[i].b);
  }
  EXPECT_EQ(arena.copy(pairs, 0), static_cast<Pair*>(nullptr));

  std::string text = "caf\xC3\xA9 \"quoted\"";
  std::string_view kept = arena.copy(std::string_view(text));
  EXPECT_NE(kept.data(), text.data());
  text.assign(text.size(), 'x');  // the copy does not follow the original
  EXPECT_EQ(kept, "caf\xC3\xA9 \"quoted\"");
  EXPECT_TRUE(arena.copy(std::string_view()).empty());

  // A copy larger than the inline block goes to the heap whole.
  const std::string large(10000, 'q');
  std::string_view far = arena.copy(std::string_view(large));
  EXPECT_EQ(far, large);
  EXPECT_FALSE(inside(arena, far.data(), far.size()));
}

}  // namespace
}  // namespace quillmore_common::json
