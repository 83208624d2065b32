#pragma once
#include <expected>
#include <string>

namespace velmora {

// Errors cross module lines as the system's own code text ("storeOpenFailed", "vaultLocked|detail").
using Error = std::string;

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string code) { return std::unexpected<Error>(std::move(code)); }

}  // namespace velmora
