#pragma once
#include <filesystem>

#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::store {

inline constexpr const char* kTradesCsvFile = "trades-export.csv";
inline constexpr const char* kSkipsCsvFile = "skipped-signals-export.csv";

// The data folder for the trade commands and exports: "appDataDirUnavailable" when it cannot be resolved.
Result<std::filesystem::path> export_dir(const lib::App& app);

// The trades area: trades_list, trades_stats, trades_stats_by_bot, trades_export_csv, skips_export_csv.
void register_commands(lib::Dispatcher& table);

}  // namespace velmora::store
