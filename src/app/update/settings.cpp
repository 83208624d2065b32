/*
 * Builds the default updater settings from the built-in service address and a key fixed at compile
 * time.
 */
#include "app/update/settings.hpp"

#include "app/env.hpp"

#ifndef VELMORA_UPDATE_PUBKEY
#error "VELMORA_UPDATE_PUBKEY is a setting of the build"
#endif

namespace velmora::app::update {

Settings builtin_settings() {
  return Settings{{std::string(env::kBuiltinApiBase) + kFeedPath}, VELMORA_UPDATE_PUBKEY};
}

}  // namespace velmora::app::update
