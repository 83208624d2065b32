#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.hpp"
#include "util/result.hpp"

namespace velmora::platform {

// The service name every entry lives under.
inline constexpr std::string_view kCredentialService = "com.ostrelquarven.velm";

// Failure code of every store operation, followed by "|" and the store's own message.
inline constexpr std::string_view kCredentialStoreFailed = "credentialStoreFailed";

// Secrets kept outside the application's files, addressed by entry name under one service name. Each call
// is one blocking request to the store and takes no lock of the caller's.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's text; none when the store reports no such entry; an error for every other failure.
  virtual Result<std::optional<SecretString>> get(std::string_view entry) = 0;
  // Creates the entry or replaces its text.
  virtual Status set(std::string_view entry, const SecretString& value) = 0;
  // Removes the entry; a missing entry is not a failure.
  virtual Status remove(std::string_view entry) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret, in the default collection, with
// the attributes "service" and "username" of the generic secret schema.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service = std::string(kCredentialService));
  Result<std::optional<SecretString>> get(std::string_view entry) override;
  Status set(std::string_view entry, const SecretString& value) override;
  Status remove(std::string_view entry) override;

  const std::string& service() const { return service_; }

 private:
  std::string service_;
};

// True when a Secret Service answers on the session bus right now (without starting one).
bool secret_service_reachable();

// Entries in memory, for tests; can be told to fail to exercise the "store unavailable" paths.
class MemoryCredentialStore final : public CredentialStore {
 public:
  struct Failing {
    bool get = false;
    bool set = false;
    bool remove = false;
  };

  Result<std::optional<SecretString>> get(std::string_view entry) override;
  Status set(std::string_view entry, const SecretString& value) override;
  Status remove(std::string_view entry) override;

  void set_failing(Failing failing);
  void fail_all() { set_failing({true, true, true}); }
  // Test inspection without counting as a call.
  std::optional<std::string> peek(std::string_view entry) const;
  std::size_t calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SecretString, std::less<>> entries_;
  Failing failing_;
  std::size_t calls_ = 0;
};

}  // namespace velmora::platform
