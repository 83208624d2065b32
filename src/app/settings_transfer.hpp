#pragma once
// The settings file: the signal-bot and strategy configurations written as one JSON document, and read back
// entry by entry with a row for each. Reading a file never arms live trading: signal bots are saved with live
// off and strategy bots are made new, stopped and paper.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/records.hpp"
#include "bot/strategy/config.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib
namespace velmora::bot {
class BotManager;
}
namespace velmora::bot::strategy {
class StrategyManager;
}

namespace velmora::app::settings_transfer {

inline constexpr std::string_view kFormat = "velmora-bot-settings";
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kMaxBytes = 1'000'000;

Result<std::string> export_json(lib::App& app, const bot::strategy::StrategyManager& strategies);

// Each entry read on its own: the configuration, or "importEntryUnreadable".
struct ParsedFile {
  std::vector<Result<bot::BotConfig>> signal_bots;
  std::vector<Result<bot::strategy::StrategyConfig>> strategy_bots;
};

struct ImportItem {
  std::optional<std::string> kind;
  std::optional<std::string> name;
  std::optional<std::string> symbol;
  bool ok = false;
  std::optional<std::string> code;
  std::optional<std::string> id;
  bool operator==(const ImportItem&) const = default;
};

struct ImportReport {
  std::vector<ImportItem> signal_bots;
  std::vector<ImportItem> strategy_bots;
  bool operator==(const ImportReport&) const = default;
};

// One signal-bot row of the first pass, with the configuration still to apply (none when the row is final).
struct PendingSignal {
  ImportItem row;
  std::optional<bot::BotConfig> config;
};

// What the strategy entries of one import share, read once before the first of them.
struct ImportContext {
  lib::App& app;
  bot::strategy::StrategyManager& strategies;
  std::uint8_t leverage_ceiling = 0;
  std::size_t bot_count = 0;
  double budget_cap = 0.0;
  std::int64_t now_ms = 0;
  // One answer per (exchange, market), possibly empty.
  std::vector<std::pair<std::pair<std::string, bot::strategy::MarketKind>, std::vector<std::string>>> symbol_lists;
};

// A whole-file code ("importTooLarge", "importUnreadable", "importNotSettings", "importNewerFormat|<n>") or
// the entries.
Result<ParsedFile> parse_file(std::string_view text);
std::vector<PendingSignal> prepare_signal_entries(std::vector<Result<bot::BotConfig>> entries);
std::vector<ImportItem> apply_signal_entries(std::vector<PendingSignal> pending, lib::App& app,
                                             bot::BotManager& bots);
std::vector<ImportItem> import_strategies(const std::vector<Result<bot::strategy::StrategyConfig>>& entries,
                                          ImportContext& context);
ImportItem strategy_item(const bot::strategy::StrategyConfig* config, const Result<std::string>& outcome);
Result<ImportReport> import_json(lib::App& app, std::string_view text);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::app::settings_transfer

namespace velmora::json {

template <>
struct Codec<app::settings_transfer::ImportItem> : WriteOnlyRecord<app::settings_transfer::ImportItem> {
  using T = app::settings_transfer::ImportItem;
  static constexpr auto kFields = std::tuple{
      required("kind", &T::kind), required("name", &T::name), required("symbol", &T::symbol),
      required("ok", &T::ok),     required("code", &T::code), required("id", &T::id),
  };
};

template <>
struct Codec<app::settings_transfer::ImportReport> : WriteOnlyRecord<app::settings_transfer::ImportReport> {
  using T = app::settings_transfer::ImportReport;
  static constexpr auto kFields = std::tuple{
      required("signalBots", &T::signal_bots),
      required("strategyBots", &T::strategy_bots),
  };
};

}  // namespace velmora::json
