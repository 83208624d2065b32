#pragma once
// The memory of one engine call. Every block the engine allocates is linked into the heap, so the whole engine is
// given back at once when the heap goes: a call's engine need not free its objects one by one at its end, a
// collection over every function and object of the engine script that costs about as much as loading it.
#include <cstddef>

struct JSMallocFunctions;

namespace velmora::pine::runtime {

class EngineHeap {
 public:
  EngineHeap();
  // Frees every block still allocated.
  ~EngineHeap();
  EngineHeap(const EngineHeap&) = delete;
  EngineHeap& operator=(const EngineHeap&) = delete;

  // The engine's allocator over this heap: hand it to JS_NewRuntime2 with the heap as its opaque value.
  static const JSMallocFunctions& functions();

  void* allocate(std::size_t size);
  void* allocate_zeroed(std::size_t count, std::size_t size);
  void release(void* p);
  // A size of 0 frees the block and answers nullptr; a failed resize leaves the block as it was.
  void* resize(void* p, std::size_t size);
  static std::size_t usable_size(const void* p);

  // How many blocks are allocated.
  std::size_t blocks() const { return count_; }

 private:
  // Before each block; its size keeps the block as aligned as malloc's own.
  struct alignas(16) Link {
    Link* prev;
    Link* next;
  };
  void link(Link* l);
  static void unlink(Link* l);

  Link head_;
  std::size_t count_ = 0;
};

}  // namespace velmora::pine::runtime
