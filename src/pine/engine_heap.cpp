#include "pine/engine_heap.hpp"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include <quickjs.h>

namespace velmora::pine::runtime {

EngineHeap::EngineHeap() { head_.prev = head_.next = &head_; }

EngineHeap::~EngineHeap() {
  for (Link* l = head_.next; l != &head_;) {
    Link* next = l->next;
    std::free(l);
    l = next;
  }
}

void EngineHeap::link(Link* l) {
  l->prev = &head_;
  l->next = head_.next;
  head_.next->prev = l;
  head_.next = l;
  ++count_;
}

void EngineHeap::unlink(Link* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
}

void* EngineHeap::allocate(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - sizeof(Link)) return nullptr;
  auto* l = static_cast<Link*>(std::malloc(sizeof(Link) + size));
  if (!l) return nullptr;
  link(l);
  return l + 1;
}

void* EngineHeap::allocate_zeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void* p = allocate(count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}

void EngineHeap::release(void* p) {
  if (!p) return;
  Link* l = static_cast<Link*>(p) - 1;
  unlink(l);
  --count_;
  std::free(l);
}

void* EngineHeap::resize(void* p, std::size_t size) {
  if (!p) return allocate(size);
  if (size == 0) {
    release(p);
    return nullptr;
  }
  if (size > std::numeric_limits<std::size_t>::max() - sizeof(Link)) return nullptr;
  Link* l = static_cast<Link*>(p) - 1;
  unlink(l);
  --count_;
  auto* moved = static_cast<Link*>(std::realloc(l, sizeof(Link) + size));
  if (!moved) {
    link(l);
    return nullptr;
  }
  link(moved);
  return moved + 1;
}

std::size_t EngineHeap::usable_size(const void* p) {
  if (!p) return 0;
  const Link* l = static_cast<const Link*>(p) - 1;
  return malloc_usable_size(const_cast<Link*>(l)) - sizeof(Link);
}

const JSMallocFunctions& EngineHeap::functions() {
  static const JSMallocFunctions kFunctions = {
      [](void* heap, std::size_t count, std::size_t size) {
        return static_cast<EngineHeap*>(heap)->allocate_zeroed(count, size);
      },
      [](void* heap, std::size_t size) { return static_cast<EngineHeap*>(heap)->allocate(size); },
      [](void* heap, void* p) { static_cast<EngineHeap*>(heap)->release(p); },
      [](void* heap, void* p, std::size_t size) { return static_cast<EngineHeap*>(heap)->resize(p, size); },
      [](const void* p) { return usable_size(p); },
  };
  return kFunctions;
}

}  // namespace velmora::pine::runtime
