#include "app/settings_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "app/commands.hpp"
#include "bot/commands.hpp"
#include "bot/manager.hpp"
#include "bot/strategy/commands.hpp"
#include "bot/strategy/manager.hpp"
#include "exchange/manager.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "store/meta.hpp"
#include "store/strategy/write.hpp"
#include "util/text.hpp"

namespace velmora::app::settings_transfer {
namespace {

using bot::BotConfig;
using bot::BotKind;
using bot::strategy::MarketKind;
using bot::strategy::StrategyConfig;

constexpr const char* kEntryUnreadable = "importEntryUnreadable";
constexpr std::array kExportedKinds{BotKind::Futures, BotKind::Spot, BotKind::Pump};

// Two imports at once would each count the strategy bots once and pass the limit together.
std::mutex import_mutex;

// The reading view of the file: the entries are kept apart so one bad element spoils only its own row.
struct RawFile {
  std::string format;
  std::uint32_t format_version = 0;
  std::vector<Result<BotConfig>> signal_bots;
  std::vector<Result<StrategyConfig>> strategy_bots;
};

template <class T>
struct Entries {
  static Result<std::vector<Result<T>>> read_in(json::In in) {
    if (in.kind() != json::Kind::Array) return json::invalid_type(in, "a sequence");
    std::vector<Result<T>> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      auto v = json::Codec<T>::read_in(in.element(i));
      out.push_back(v ? Result<T>(std::move(*v)) : fail(kEntryUnreadable));
    }
    return out;
  }
};

}  // namespace
}  // namespace velmora::app::settings_transfer

namespace velmora::json {

template <>
struct Codec<app::settings_transfer::RawFile> : RecordCodec<app::settings_transfer::RawFile> {
  using T = app::settings_transfer::RawFile;
  static constexpr std::string_view kName = "RawFile";
  static constexpr auto kFields = std::tuple{
      required("format", &T::format),
      required("formatVersion", &T::format_version),
      defaulted<app::settings_transfer::Entries<bot::BotConfig>>("signalBots", &T::signal_bots),
      defaulted<app::settings_transfer::Entries<bot::strategy::StrategyConfig>>("strategyBots", &T::strategy_bots),
  };
};

}  // namespace velmora::json

namespace velmora::app::settings_transfer {

Result<std::string> export_json(lib::App& app, const bot::strategy::StrategyManager& strategies) {
  auto dir = app.data_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("storeOpenFailed");

  json::Value signal = json::Value::array();
  for (BotKind kind : kExportedKinds) {
    const std::string name(bot::kind_name(kind));
    auto stored = store::meta::get(*store, "bot_config." + name);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) continue;
    auto config = BotConfig::from_json(**stored);
    if (!config || config->kind != kind) return fail("exportConfigUnreadable|" + name);
    signal.push_back(json::Codec<BotConfig>::write(*config));
  }

  json::Value strategy = json::Value::array();
  for (const auto& b : strategies.list_bots()) strategy.push_back(json::Codec<StrategyConfig>::write(b.config));

  json::Value doc = json::Value::object();
  doc["format"] = kFormat;
  doc["formatVersion"] = kFormatVersion;
  doc["appVersion"] = kVersion;
  doc["exportedAtMs"] = static_cast<std::uint64_t>(app.clock().wall_ms());
  doc["signalBots"] = std::move(signal);
  doc["strategyBots"] = std::move(strategy);
  return json::to_text(doc, true);
}

Result<ParsedFile> parse_file(std::string_view text) {
  if (text.size() > kMaxBytes) return fail("importTooLarge");
  auto node = json::parse_node(text);
  // The record reader also takes an array of members; a settings file is only ever an object.
  if (!node || node->kind != json::Kind::Object) return fail("importUnreadable");
  auto raw = json::Codec<RawFile>::read_in(json::In(*node));
  if (!raw) return fail("importUnreadable");
  if (raw->format != kFormat) return fail("importNotSettings");
  if (raw->format_version > kFormatVersion) return fail(fmt::format("importNewerFormat|{}", raw->format_version));
  return ParsedFile{std::move(raw->signal_bots), std::move(raw->strategy_bots)};
}

std::vector<PendingSignal> prepare_signal_entries(std::vector<Result<BotConfig>> entries) {
  std::vector<PendingSignal> out;
  out.reserve(entries.size());
  std::set<BotKind> seen;
  for (auto& entry : entries) {
    PendingSignal p;
    if (!entry) {
      p.row.code = std::string(kEntryUnreadable);
    } else {
      entry->live = false;
      p.row.kind = std::string(bot::kind_name(entry->kind));
      if (!seen.insert(entry->kind).second)
        p.row.code = "importDuplicateKind";
      else
        p.config = std::move(*entry);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ImportItem> apply_signal_entries(std::vector<PendingSignal> pending, lib::App& app,
                                             bot::BotManager& bots) {
  std::vector<ImportItem> rows;
  rows.reserve(pending.size());
  for (auto& p : pending) {
    if (p.config) {
      auto saved = bot::commands::configure(app, bots, std::move(*p.config), true);
      p.row.ok = saved.has_value();
      if (!saved) p.row.code = saved.error();
    }
    rows.push_back(std::move(p.row));
  }
  return rows;
}

ImportItem strategy_item(const StrategyConfig* config, const Result<std::string>& outcome) {
  ImportItem row;
  if (config) {
    row.kind = config->params.kind() == bot::strategy::StrategyKind::Grid ? "grid" : "dca";
    row.name = text::is_valid_utf8(config->name) ? std::string(text::trim_ws(config->name)) : config->name;
    row.symbol = config->symbol;
  }
  row.ok = outcome.has_value();
  if (outcome)
    row.id = *outcome;
  else
    row.code = outcome.error();
  return row;
}

namespace {

const std::vector<std::string>& list_for(const ImportContext& context, const StrategyConfig& config) {
  static const std::vector<std::string> kNone;
  for (const auto& [key, list] : context.symbol_lists)
    if (key.first == config.exchange_id && key.second == config.market) return list;
  return kNone;
}

Result<std::string> import_one(const StrategyConfig& config, ImportContext& context) {
  auto bot = bot::strategy::commands::prepare_new_bot(config, context.leverage_ceiling, context.bot_count,
                                                      context.budget_cap, context.now_ms);
  if (!bot) return std::unexpected(bot.error());
  if (auto listed = bot::strategy::commands::find_symbol(list_for(context, bot->config), bot->config); !listed)
    return std::unexpected(listed.error());
  auto id = store::strategy::register_bot(context.app, context.strategies, std::move(*bot), context.now_ms);
  if (id) ++context.bot_count;
  return id;
}

}  // namespace

std::vector<ImportItem> import_strategies(const std::vector<Result<StrategyConfig>>& entries,
                                          ImportContext& context) {
  std::vector<ImportItem> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    if (!entry)
      rows.push_back(strategy_item(nullptr, fail(kEntryUnreadable)));
    else
      rows.push_back(strategy_item(&*entry, import_one(*entry, context)));
  }
  return rows;
}

Result<ImportReport> import_json(lib::App& app, std::string_view text) {
  auto file = parse_file(text);
  if (!file) return std::unexpected(file.error());
  const auto bots = app.state<bot::BotManager>();
  const auto strategies = app.state<bot::strategy::StrategyManager>();
  if (!bots || !strategies) return fail("storeOpenFailed");

  std::lock_guard one_at_a_time(import_mutex);
  ImportReport report;
  report.signal_bots = apply_signal_entries(prepare_signal_entries(std::move(file->signal_bots)), app, *bots);

  ImportContext context{app, *strategies};
  // Every list is fetched before any bot is made, and outside the creation lock: a fetch is network I/O.
  const auto exchanges = app.state<exchange::ExchangeManager>();
  for (const auto& entry : file->strategy_bots) {
    if (!entry) continue;
    auto key = std::pair{entry->exchange_id, entry->market};
    if (std::ranges::any_of(context.symbol_lists, [&](const auto& e) { return e.first == key; })) continue;
    auto list = exchanges ? exchanges->symbols(key.first, key.second == MarketKind::Futures)
                          : std::vector<std::string>{};
    context.symbol_lists.emplace_back(std::move(key), std::move(list));
  }

  // A strategy_create racing the import waits here, so neither passes the bot limit.
  std::lock_guard creating(bot::strategy::commands::creation_lock(app));
  context.leverage_ceiling = bot::strategy::commands::leverage_ceiling(app);
  context.now_ms = static_cast<std::int64_t>(app.clock().wall_ms());
  context.bot_count = strategies->list_bots().size();
  context.budget_cap = bot::strategy::commands::budget_cap_quote(app, *strategies);
  report.strategy_bots = import_strategies(file->strategy_bots, context);
  return report;
}

void register_commands(lib::Dispatcher& t) {
  using lib::App;
  using lib::app_handle;
  using lib::arg;
  using lib::command;
  using lib::managed;
  using lib::Run;
  t.add(command(
      "settings_export", Run::at_once,
      [](App& app, const std::shared_ptr<bot::strategy::StrategyManager>& m) { return export_json(app, *m); },
      app_handle(), managed<bot::strategy::StrategyManager>("strategy")));
  t.add(command(
      "settings_import", Run::task, [](App& app, const std::string& text) { return import_json(app, text); },
      app_handle(), arg<std::string>("json")));
}

}  // namespace velmora::app::settings_transfer
