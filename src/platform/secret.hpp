#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::platform {

// Text that holds a secret (a token, a key, a salt). Its bytes are wiped when it is destroyed, cleared or
// moved from; copies are explicit (clone) so that a secret is not duplicated by accident.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text);
  // Takes the text over and wipes the source string's bytes.
  static SecretString take(std::string& source);

  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString();

  SecretString clone() const { return SecretString(view()); }
  std::string_view view() const { return {data_ ? data_.get() : "", size_}; }
  // Always NUL-terminated, for C interfaces.
  const char* c_str() const { return data_ ? data_.get() : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();

  // Constant time in the length of the shorter text.
  friend bool operator==(const SecretString& a, const SecretString& b);
  friend bool operator==(const SecretString& a, std::string_view b);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace velmora::platform
