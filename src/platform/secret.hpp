#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// Bytes that hold a secret (a key, decrypted text). Wiped when destroyed, cleared or moved from, and
// whenever growth moves them to a larger buffer, so no copy is left behind in freed memory.
class SecretBytes {
 public:
  SecretBytes() = default;
  // n zero bytes.
  explicit SecretBytes(std::size_t n);
  static SecretBytes copy_of(std::span<const std::uint8_t> bytes);

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

  void reserve(std::size_t capacity);
  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Shrinking wipes the bytes let go; growing adds zero bytes.
  void resize(std::size_t n);
  void clear();

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// "Bearer <token>" in one allocation of its exact size, so that no smaller copy is left in freed memory. The
// request that carries it is wiped once sent (platform::wipe).
std::string bearer(std::string_view token);
inline std::string bearer(const SecretString& token) { return bearer(token.view()); }

// Overwrites the text's bytes and empties it (its buffer is kept until the string is destroyed).
void wipe(std::string& text);

}  // namespace velmora::platform
