#pragma once
// Prerequisites of tests that reach past the process. A missing one fails the test under the test command
// (scripts/test sets VELMORA_REQUIRE_PREREQUISITES) and skips it in a plain developer run; a private keyring that
// was set up (VELMORA_PRIVATE_KEYRING) but does not answer always fails.
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::fakes {

struct Missing {
  std::string reason;
  bool fatal = false;  // fail instead of skip
};

struct KeyringSituation {
  bool reachable = false;        // a Secret Service owns its name on the session bus
  bool private_set_up = false;   // VELMORA_PRIVATE_KEYRING
  bool required = false;         // VELMORA_REQUIRE_PREREQUISITES
  bool need_private = true;      // the user's own keyring will not do
};

// Whether the test command runs the tests (VELMORA_REQUIRE_PREREQUISITES): a missing prerequisite fails.
bool prerequisites_required();

// What keeps the test from the Secret Service it needs, if anything.
std::optional<Missing> missing_keyring(const KeyringSituation& s);
// The same for this process: the private keyring of tests/with-keyring, or any Secret Service.
std::optional<Missing> missing_private_keyring();
std::optional<Missing> missing_secret_service();

}  // namespace velmora::fakes

#define VELMORA_NEED(missing)                                                \
  do {                                                                       \
    if (const auto velmora_missing_ = (missing)) {                           \
      if (velmora_missing_->fatal) FAIL() << velmora_missing_->reason;       \
      GTEST_SKIP() << velmora_missing_->reason;                              \
    }                                                                        \
  } while (false)
// At the start of a test body or SetUp().
#define VELMORA_NEED_PRIVATE_KEYRING() VELMORA_NEED(::velmora::fakes::missing_private_keyring())
#define VELMORA_NEED_SECRET_SERVICE() VELMORA_NEED(::velmora::fakes::missing_secret_service())
