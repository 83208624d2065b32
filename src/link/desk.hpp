#pragma once
#include <filesystem>
#include <string>

namespace velmora::link::commands {

// VELMORA_RELAY_URL when set and allowed, else the service base with https→wss, http→ws.
std::string relay_url();

// The identifier in "desk-id", trimmed and of any form; when missing or blank a new one, "desk-" and a random
// version-4 UUID as 32 lower-case hexadecimal digits, is written there (a failed write is ignored).
std::string load_desk_id(const std::filesystem::path& folder);

}  // namespace velmora::link::commands
