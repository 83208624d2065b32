#include "fakes/prerequisites.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/credential_store.hpp"

namespace velmora::fakes {
namespace {

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

std::optional<Missing> of_process(bool need_private) {
  return missing_keyring({.reachable = platform::secret_service_reachable(),
                          .private_set_up = env_on("VELMORA_PRIVATE_KEYRING"),
                          .required = prerequisites_required(),
                          .need_private = need_private});
}

}  // namespace

bool prerequisites_required() { return env_on("VELMORA_REQUIRE_PREREQUISITES"); }

std::optional<Missing> missing_keyring(const KeyringSituation& s) {
  if (s.private_set_up && !s.reachable)
    return Missing{"VELMORA_PRIVATE_KEYRING is set, but no Secret Service answers on the session bus: the private "
                   "keyring's daemon did not start",
                   true};
  if (s.reachable && (s.private_set_up || !s.need_private)) return std::nullopt;
  std::string reason = s.need_private ? "no private Secret Service (run under tests/with-keyring)"
                                      : "no Secret Service on the session bus (run under tests/with-keyring)";
  if (s.required) reason += ", which the test command requires (VELMORA_REQUIRE_PREREQUISITES)";
  return Missing{std::move(reason), s.required};
}

std::optional<Missing> missing_private_keyring() { return of_process(true); }
std::optional<Missing> missing_secret_service() { return of_process(false); }

}  // namespace velmora::fakes
