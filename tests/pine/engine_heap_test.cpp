// The heap of one engine call: its blocks behave as malloc's. Every call of the engine host leaves its engine to
// its heap; the sanitizer pass of the host's tests checks that nothing of it leaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "pine/engine_heap.hpp"

namespace velmora::pine::runtime {
namespace {

TEST(PineEngineHeap, BlocksAreAlignedSizedAndCounted) {
  EngineHeap heap;
  std::vector<void*> blocks;
  for (std::size_t size : {1u, 15u, 16u, 17u, 511u, 4096u, 70'000u, 1u << 20}) {
    void* p = heap.allocate(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
    EXPECT_GE(EngineHeap::usable_size(p), size);
    std::memset(p, 0xab, size);
    blocks.push_back(p);
  }
  EXPECT_EQ(heap.blocks(), blocks.size());
  heap.release(blocks[0]);
  heap.release(blocks[5]);
  heap.release(nullptr);
  EXPECT_EQ(heap.blocks(), blocks.size() - 2);
  // The rest goes with the heap.
}

TEST(PineEngineHeap, ZeroedBlocksResizesAndFailures) {
  EngineHeap heap;
  void* used = heap.allocate(256);
  std::memset(used, 0xff, 256);
  heap.release(used);
  auto* z = static_cast<unsigned char*>(heap.allocate_zeroed(64, 4));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(z[i], 0) << i;
  EXPECT_EQ(heap.allocate_zeroed(std::numeric_limits<std::size_t>::max() / 2, 4), nullptr);
  EXPECT_EQ(heap.allocate(std::numeric_limits<std::size_t>::max() - 4), nullptr);

  auto* p = static_cast<char*>(heap.resize(nullptr, 8));
  std::memcpy(p, "1234567", 8);
  p = static_cast<char*>(heap.resize(p, 100'000));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "1234567");
  EXPECT_EQ(heap.blocks(), 2u);
  // A resize that cannot be made leaves the block as it was.
  EXPECT_EQ(heap.resize(p, std::numeric_limits<std::size_t>::max() - 4), nullptr);
  EXPECT_STREQ(p, "1234567");
  EXPECT_EQ(heap.blocks(), 2u);
  EXPECT_EQ(heap.resize(p, 0), nullptr);
  EXPECT_EQ(heap.blocks(), 1u);
}

}  // namespace
}  // namespace velmora::pine::runtime
