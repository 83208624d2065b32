#pragma once
// The live heap, its peak and the number of allocations of one benchmark program. Include it from exactly one
// source file of the program: it replaces the global operator new and delete.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace velmora::bench {

inline std::atomic<std::size_t> g_live{0};
inline std::atomic<std::size_t> g_peak{0};
inline std::atomic<std::size_t> g_allocs{0};

inline void count_alloc(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  const std::size_t now = g_live.fetch_add(n) + n;
  for (std::size_t p = g_peak.load(); now > p && !g_peak.compare_exchange_weak(p, now);) {
  }
}

}  // namespace velmora::bench

// Every allocation carries its size in front, so the live heap and its peak can be followed.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  velmora::bench::count_alloc(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* q) noexcept {
  if (!q) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t));
  velmora::bench::g_live.fetch_sub(*p);
  std::free(p);
}
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }
