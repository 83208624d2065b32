// When a test that needs the Secret Service runs, fails or is skipped.
#include "fakes/prerequisites.hpp"

#include <gtest/gtest.h>

namespace velmora::fakes {
namespace {

TEST(KeyringPrerequisite, FailsUnderTheTestCommandOrWhenAPrivateKeyringDoesNotAnswer) {
  enum class Outcome { runs, skips, fails };
  struct Case {
    KeyringSituation s;
    Outcome want;
    const char* reason_has;
  };
  const Case cases[] = {
      {{.reachable = true, .private_set_up = true, .required = true}, Outcome::runs, ""},
      {{.reachable = true, .private_set_up = true}, Outcome::runs, ""},
      {{.reachable = false, .private_set_up = true, .required = true}, Outcome::fails, "daemon did not start"},
      {{.reachable = false, .private_set_up = true}, Outcome::fails, "daemon did not start"},
      {{.reachable = false, .required = true}, Outcome::fails, "VELMORA_REQUIRE_PREREQUISITES"},
      {{.reachable = false}, Outcome::skips, "tests/with-keyring"},
      // The user's own keyring is no private one.
      {{.reachable = true, .required = true}, Outcome::fails, "no private Secret Service"},
      {{.reachable = true}, Outcome::skips, "no private Secret Service"},
      // A test content with any Secret Service.
      {{.reachable = true, .need_private = false}, Outcome::runs, ""},
      {{.reachable = true, .required = true, .need_private = false}, Outcome::runs, ""},
      {{.reachable = false, .need_private = false}, Outcome::skips, "no Secret Service on the session bus"},
      {{.reachable = false, .required = true, .need_private = false}, Outcome::fails, "VELMORA_REQUIRE_PREREQUISITES"},
      {{.reachable = false, .private_set_up = true, .need_private = false}, Outcome::fails, "daemon did not start"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto missing = missing_keyring(c.s);
    const Outcome got = !missing ? Outcome::runs : missing->fatal ? Outcome::fails : Outcome::skips;
    EXPECT_EQ(got, c.want) << "case " << i;
    if (missing) EXPECT_NE(missing->reason.find(c.reason_has), std::string::npos) << "case " << i << ": " << missing->reason;
  }
}

}  // namespace
}  // namespace velmora::fakes
