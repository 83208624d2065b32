#pragma once
#include <filesystem>
#include <string>

namespace velmora::link::commands {

// VELMORA_RELAY_URL when set and allowed, else the service base with https→wss, http→ws.
std::string relay_url();

// The identifier in "desk-id", created ("desk-" and a random UUID) when missing or empty.
std::string load_desk_id(const std::filesystem::path& folder);

}  // namespace velmora::link::commands
