#include "platform/allocators.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace velmora::platform {

namespace {

// The whole block as the allocator handed it out, which may be more than was asked for.
void wipe_block(void* p) {
  if (p) explicit_bzero(p, malloc_usable_size(p));
}

void wiping_free(void* p) {
  wipe_block(p);
  std::free(p);
}

// Never grows in place: a block that must move is copied, and the old one wiped before it is freed.
void* wiping_realloc(void* p, std::size_t n) {
  if (!p) return std::malloc(n);
  if (n == 0) {
    wiping_free(p);
    return nullptr;
  }
  const std::size_t held = malloc_usable_size(p);
  if (n <= held) return p;
  void* q = std::malloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, held);
  wiping_free(p);
  return q;
}

char* wiping_strdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}

void* ssl_malloc(std::size_t n, const char*, int) { return std::malloc(n); }
void* ssl_realloc(void* p, std::size_t n, const char*, int) { return wiping_realloc(p, n); }
void ssl_free(void* p, const char*, int) { wiping_free(p); }

}  // namespace

WipingAllocators install_wiping_allocators() {
  WipingAllocators took;
  // OpenSSL first: libcurl's own initialisation already allocates through it.
  took.openssl = CRYPTO_set_mem_functions(ssl_malloc, ssl_realloc, ssl_free) == 1;
  took.curl = curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, wiping_free, wiping_realloc, wiping_strdup,
                                   std::calloc) == CURLE_OK;
  return took;
}

}  // namespace velmora::platform
