/*
 * Owns secret text and bytes in heap buffers that are overwritten with OPENSSL_cleanse before they
 * are freed. Destructors and move assignment both go through clear(), and SecretBytes also wipes
 * its old buffer when reserve() replaces it. OPENSSL_cleanse is used because a plain memset just
 * before a free may be optimised away.
 */
#include "platform/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace velmora::platform {

SecretString::SecretString(std::string_view text) : size_(text.size()) {
  // One byte more than size_ for the NUL: "abc" takes 4 bytes with size_ 3, and empty text still
  // gets a buffer.
  data_ = std::make_unique<char[]>(size_ + 1);
  if (size_ != 0) std::memcpy(data_.get(), text.data(), size_);
  data_[size_] = '\0';
}

SecretString SecretString::take(std::string& source) {
  SecretString s(source);
  if (!source.empty()) OPENSSL_cleanse(source.data(), source.size());
  source.clear();
  return s;
}

SecretString::SecretString(SecretString&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
  // The moved pointer is already null; a size left behind would make view() claim that many bytes
  // of the "" literal.
  other.size_ = 0;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    // Must come before the new pointer is taken, since assigning to data_ frees the old buffer
    // unwiped.
    clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

SecretString::~SecretString() { clear(); }

void SecretString::clear() {
  if (data_) OPENSSL_cleanse(data_.get(), size_ + 1);
  data_.reset();
  size_ = 0;
}

bool operator==(const SecretString& a, std::string_view b) {
  const auto av = a.view();
  // Only the common length may be read from both. "abc" against "abcd" compares 3 equal bytes,
  // then fails on the lengths 3 and 4.
  const std::size_t n = av.size() < b.size() ? av.size() : b.size();
  const bool same_prefix = n == 0 || CRYPTO_memcmp(av.data(), b.data(), n) == 0;
  return same_prefix && av.size() == b.size();
}

bool operator==(const SecretString& a, const SecretString& b) { return a == b.view(); }

std::string bearer(std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  std::string value;
  value.reserve(kScheme.size() + token.size());
  value.append(kScheme).append(token);
  return value;
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

SecretBytes::SecretBytes(std::size_t n) { resize(n); }

SecretBytes SecretBytes::copy_of(std::span<const std::uint8_t> bytes) {
  SecretBytes b;
  b.append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return b;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto fresh = std::make_unique<std::uint8_t[]>(capacity);  // value-initialised: zeros
  if (size_ != 0) std::memcpy(fresh.get(), data_.get(), size_);
  // The old buffer is wiped after its bytes are copied and before the assignment below frees it.
  if (data_) OPENSSL_cleanse(data_.get(), capacity_);
  data_ = std::move(fresh);
  capacity_ = capacity;
}

void SecretBytes::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // At least doubles, so repeated small appends seldom reallocate. When 8 of 8 bytes are used,
  // adding 1 gives 16, and adding 20 gives 28.
  if (size_ + bytes.size() > capacity_) reserve(std::max(size_ + bytes.size(), capacity_ * 2));
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBytes::resize(std::size_t n) {
  if (n > capacity_) reserve(n);
  if (n < size_) OPENSSL_cleanse(data_.get() + n, size_ - n);
  else if (n > size_) std::memset(data_.get() + size_, 0, n - size_);
  size_ = n;
}

void SecretBytes::clear() {
  if (data_) OPENSSL_cleanse(data_.get(), capacity_);
  data_.reset();
  size_ = capacity_ = 0;
}

}  // namespace velmora::platform
