#include "bot/strategy/read_commands.hpp"

#include <algorithm>

#include "lib/dispatch.hpp"

namespace velmora::bot::strategy {

std::vector<std::pair<std::string, std::string>> preset_kinds(const std::vector<presets::StrategyPreset>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(list.size());
  for (const auto& p : list)
    out.emplace_back(p.id, std::holds_alternative<GridParams>(p.config.params) ? "grid" : "dca");
  return out;
}

}  // namespace velmora::bot::strategy

namespace velmora::bot::strategy::commands {

std::vector<StrategyBotView> list_views(const StrategyManager& manager) {
  std::vector<StrategyBotView> out;
  for (const auto& bot : manager.list_bots())
    if (auto view = manager.bot_view(bot.id)) out.push_back(std::move(*view));
  return out;
}

std::vector<StrategyNote> notes_oldest_first(const StrategyManager& manager) {
  auto notes = manager.notes();
  if (notes.size() > StrategyManager::kNoteRing) notes.resize(StrategyManager::kNoteRing);
  std::ranges::reverse(notes);
  return notes;
}

void register_read_commands(lib::Dispatcher& t) {
  using lib::arg;
  using lib::command;
  using lib::Run;
  using Manager = std::shared_ptr<StrategyManager>;
  const auto strategy = [] { return lib::managed<StrategyManager>("strategy"); };

  t.add(command("strategy_list", Run::at_once, [](const Manager& m) { return list_views(*m); }, strategy()));
  t.add(command(
      "strategy_detail", Run::at_once, [](const Manager& m, const std::string& id) { return detail(*m, id); },
      strategy(), arg<std::string>("id")));
  t.add(command("strategy_notes", Run::at_once, [](const Manager& m) { return notes_oldest_first(*m); }, strategy()));
}

}  // namespace velmora::bot::strategy::commands
