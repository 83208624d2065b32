#pragma once
// The updater's settings in the application configuration: the feed address and the maker's public key.
#include <string>
#include <vector>

namespace velmora::app::update {

inline constexpr const char* kFeedPath = "/downloads/velmora/latest.json";

struct Settings {
  std::vector<std::string> endpoints;  // exactly one https address
  std::string pubkey;                  // Base64 of the two-line minisign public-key file
};

// The build's own: the feed on the maker's service host and the release key the build was configured with.
Settings builtin_settings();

}  // namespace velmora::app::update
