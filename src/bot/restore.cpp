#include "bot/restore.hpp"

#include <algorithm>

#include "bot/manager.hpp"
#include "bot/validate.hpp"
#include "exchange/protective_ids.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"
#include "store/positions.hpp"
#include "store/store.hpp"
#include "store/trades.hpp"
#include "util/text.hpp"

namespace velmora::bot {
namespace {

constexpr std::string_view kNone = "—";
constexpr std::string_view kModeMapped = "trade_mode_mapped";

std::string config_key(BotKind kind) { return "bot_config." + std::string(kind_name(kind)); }

struct Restorer {
  store::StoreManager& store;
  RestoreOutcome out;
  std::set<BotKind> armed;

  void note(std::string_view symbol, std::string_view reason, std::optional<std::string> detail = std::nullopt) {
    out.notes.push_back({std::string(symbol), std::string(reason), std::move(detail)});
  }

  void block(std::string key, std::optional<BotKind> kind) {
    out.blocked_keys.push_back(std::move(key));
    if (kind) out.blocked_kinds.insert(*kind);
  }

  void configs() {
    for (BotKind kind : kAllBotKinds) {
      auto stored = store::meta::get(store, config_key(kind));
      if (!stored) {
        note(kNone, "storeReadFailed", stored.error());
        continue;
      }
      if (!*stored) continue;
      auto config = BotConfig::from_json(**stored);
      if (!config || config->kind != kind) {
        note(kNone, "restoreRowUnreadable", std::string(kind_name(kind)) + " config");
        continue;
      }
      if (config->live) armed.insert(kind);
      config->live = false;
      if (auto v = validate_config(*config); !v) note(kNone, "restoreConfigInvalid", v.error());
      out.configs.push_back(std::move(*config));
    }
  }

  void positions() {
    auto rows = store::positions::load_positions(store);
    if (!rows) {
      note(kNone, "storeReadFailed", rows.error());
      return;
    }
    for (auto& row : *rows) {
      std::string key = row.bot_kind + " " + row.signal_id;
      if (!row.position) {
        if (row.marked_live) {
          note(kNone, "restoreLiveBlocked", key);
          block(std::move(key), kind_from_name(row.bot_kind));
        } else {
          note(kNone, "restoreRowUnreadable", std::move(key));
        }
        continue;
      }
      engine::OpenPosition& p = *row.position;
      auto settled = store::trades::exists(store, p.signal_id, kind_name(p.bot_kind),
                                           static_cast<std::int64_t>(p.opened_at));
      if (!settled) {
        // It may still be open: a store hiccup never drops a position.
        note(p.symbol, "storeReadFailed", settled.error());
      } else if (*settled) {
        if (auto d = store::positions::remove(store, row.signal_id, row.bot_kind); !d)
          note(p.symbol, "storeWriteFailed", d.error());
        note(p.symbol, "settledPositionDropped");
        continue;
      }
      // Its orders' ids stay its own: none made from now on repeats them.
      for (const auto id : {p.stop_algo_id, p.tp_algo_id})
        if (id) exchange::protective_ids::seen(*id);
      out.positions.push_back(std::move(p));
    }
  }

  // Once per installation: a kind that was armed or holds live positions gets mode live.
  void migrate_trade_mode() {
    std::set<BotKind> live_kinds = out.blocked_kinds;
    for (const auto& p : out.positions)
      if (p.live) live_kinds.insert(p.bot_kind);
    auto flag = store::meta::get(store, kModeMapped);
    if (!flag) {
      note(kNone, "storeReadFailed", flag.error());
      return;
    }
    if (*flag) return;
    for (BotConfig& c : out.configs) {
      const TradeMode mode = armed.contains(c.kind) || live_kinds.contains(c.kind) ? TradeMode::Live : c.mode;
      if (mode == c.mode) continue;
      c.mode = mode;
      if (auto s = store::meta::set(store, config_key(c.kind), c.serialize()); !s)
        note(kNone, "storeWriteFailed", s.error());
      note(kNone, "liveBotMapped", std::string(kind_name(c.kind)));
    }
    if (auto s = store::meta::set(store, kModeMapped, "1"); !s) note(kNone, "storeWriteFailed", s.error());
  }

  // Live rows whose bot is not in live mode are left in the store and keep the kind from resuming.
  void hold_back_live_on_paper() {
    std::vector<engine::OpenPosition> kept;
    for (auto& p : out.positions) {
      const auto c = std::find_if(out.configs.begin(), out.configs.end(),
                                  [&](const BotConfig& x) { return x.kind == p.bot_kind; });
      if (p.live && (c == out.configs.end() || c->mode == TradeMode::Paper)) {
        std::string key = std::string(kind_name(p.bot_kind)) + " " + p.signal_id;
        note(p.symbol, "liveRowOnPaperBot", key);
        block(std::move(key), p.bot_kind);
        continue;
      }
      kept.push_back(std::move(p));
    }
    out.positions = std::move(kept);
  }
};

}  // namespace

RestoreOutcome BotManager::restore(store::StoreManager& store) {
  Restorer r{store, {}, {}};
  r.configs();
  r.positions();
  r.migrate_trade_mode();
  r.hold_back_live_on_paper();
  return std::move(r.out);
}

std::vector<BotKind> kinds_from_names(std::string_view text) {
  std::vector<BotKind> out;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (text::is_valid_utf8(piece))
      if (auto k = kind_from_name(text::trim_ws(piece))) out.push_back(*k);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string> kind_names(const std::set<BotKind>& running) {
  std::vector<std::string> out;
  for (BotKind k : kAllBotKinds)
    if (running.contains(k)) out.emplace_back(kind_name(k));
  return out;
}

std::vector<std::string> normalize_symbols(const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) {
    const std::string_view t = text::is_valid_utf8(s) ? text::trim_ws(s) : std::string_view(s);
    if (t.empty()) continue;
    std::string up(t);
    for (char& ch : up)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    out.push_back(std::move(up));
  }
  return out;
}

}  // namespace velmora::bot
