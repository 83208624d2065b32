#include "platform/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace velmora::platform {

SecretString::SecretString(std::string_view text) : size_(text.size()) {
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
  other.size_ = 0;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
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
  const std::size_t n = av.size() < b.size() ? av.size() : b.size();
  const bool same_prefix = n == 0 || CRYPTO_memcmp(av.data(), b.data(), n) == 0;
  return same_prefix && av.size() == b.size();
}

bool operator==(const SecretString& a, const SecretString& b) { return a == b.view(); }

}  // namespace velmora::platform
