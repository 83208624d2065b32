#include "bot/strategy_live/stored_ids.hpp"

#include <algorithm>
#include <cmath>

#include "json/node.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"

namespace velmora::bot::strategy_live {
namespace {

// Quantities and prices the live step compares with the exchange's and divides by; a damaged one would move real
// money on a wrong reading, so the whole state is set aside instead.
bool walkable(const LiveState& s) {
  const auto finite = [](double v) { return std::isfinite(v); };
  const auto price = [](double v) { return std::isfinite(v) && v >= 0; };
  return finite(s.synced_qty) && finite(s.last_real_qty) && finite(s.last_unrealized) && price(s.last_entry_price) &&
         (!s.stop_px || (std::isfinite(*s.stop_px) && *s.stop_px > 0)) && price(s.cycle_factor);
}

}  // namespace

LoadedLiveStates decode_states(std::string text) {
  LoadedLiveStates out;
  auto node = json::parse_node(text);
  out.raw_text = std::move(text);
  if (!node || node->kind != json::Kind::Object) {
    out.unreadable = true;
    return out;
  }
  for (const auto& m : node->members) {
    auto state = json::Codec<LiveState>::read_in(json::In(m.value));
    // An id repeated in the text keeps its last value, as a plain object would.
    std::erase(out.undecodable_ids, m.key);
    if (state && walkable(*state)) {
      out.states.insert_or_assign(m.key, std::move(*state));
    } else {
      out.states.erase(m.key);
      out.undecodable_ids.push_back(m.key);
    }
  }
  std::ranges::sort(out.undecodable_ids);
  return out;
}

LoadedLiveStates load_states(const lib::App& app) {
  LoadedLiveStates unreadable{.unreadable = true};
  auto store = app.state<store::StoreManager>();
  if (!store || !app.data_dir()) return unreadable;
  auto text = store::meta::get(*store, kLiveStateKey);
  if (!text) return unreadable;
  if (!*text) return {};
  return decode_states(std::move(**text));
}

std::optional<LiveIds> stored_live_ids(const lib::App& app) {
  auto loaded = load_states(app);
  if (loaded.unreadable) return std::nullopt;
  LiveIds ids(loaded.undecodable_ids.begin(), loaded.undecodable_ids.end());
  for (const auto& [id, s] : loaded.states)
    if (engaged(s)) ids.insert(id);
  return ids;
}

Status persist_states(const lib::App& app) {
  auto store = app.state<store::StoreManager>();
  auto live = app.state<StrategyLiveManager>();
  if (!store || !live || !app.data_dir()) return {};
  json::Value all = json::Value::object();
  for (auto& [id, s] : live->snapshot()) all[id] = json::Codec<LiveState>::write(s);
  if (!store::meta::set(*store, kLiveStateKey, json::to_text(all))) return fail("storeWriteFailed");
  return {};
}

}  // namespace velmora::bot::strategy_live
