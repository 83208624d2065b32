#include "bot/strategy_live/stored_ids.hpp"

#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"

namespace velmora::bot::strategy_live {

std::optional<LiveIds> stored_live_ids(const lib::App& app) {
  if (auto source = app.state<StoredLiveIdsSource>(); source && source->read) return source->read();
  auto store = app.state<store::StoreManager>();
  if (!store || !app.data_dir()) return std::nullopt;
  auto text = store::meta::get(*store, kLiveStateKey);
  if (!text) return std::nullopt;
  if (!*text) return LiveIds{};
  auto value = json::parse_strict(**text);
  if (!value || !value->is_object()) return std::nullopt;
  LiveIds ids;
  for (const auto& [id, state] : value->items()) ids.insert(id);
  return ids;
}

}  // namespace velmora::bot::strategy_live
