#include "store/commands.hpp"

#include "lib/dispatch.hpp"
#include "store/skips.hpp"
#include "store/trades.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::store {
namespace {

constexpr std::uint32_t kDefaultListLimit = 50;

using StorePtr = std::shared_ptr<StoreManager>;

// Builds the text under the store lock, then writes the file after it is released. The file is replaced
// atomically, so a failed write leaves the earlier export whole.
template <class Build>
Result<std::string> export_file(lib::App& app, const char* file_name, Build&& build) {
  auto dir = export_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto text = build();
  if (!text) return std::unexpected(text.error());
  const auto path = *dir / file_name;
  if (files::write_atomic(path, *text)) return fail("csvWriteFailed");
  return text::to_valid_utf8(path.string());
}

}  // namespace

Result<std::filesystem::path> export_dir(const lib::App& app) {
  auto dir = app.data_dir();
  if (!dir) return fail("appDataDirUnavailable");
  return dir;
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "trades_list", Run::at_once,
      [](App& app, const StorePtr& store, std::optional<std::uint32_t> limit) -> Result<std::vector<TradeRecord>> {
        if (auto dir = export_dir(app); !dir) return std::unexpected(dir.error());
        return trades::list(*store, limit.value_or(kDefaultListLimit));
      },
      app_handle(), managed<StoreManager>("store"), arg<std::optional<std::uint32_t>>("limit")));
  t.add(command(
      "trades_stats", Run::at_once,
      [](App& app, const StorePtr& store, LiveFilter live) -> Result<PnlStats> {
        if (auto dir = export_dir(app); !dir) return std::unexpected(dir.error());
        return trades::stats(*store, app.clock(), live);
      },
      app_handle(), managed<StoreManager>("store"), arg<std::optional<bool>>("live")));
  t.add(command(
      "trades_stats_by_bot", Run::at_once,
      [](App& app, const StorePtr& store, LiveFilter live) -> Result<std::vector<BotStats>> {
        if (auto dir = export_dir(app); !dir) return std::unexpected(dir.error());
        return trades::stats_by_bot(*store, app.clock(), live);
      },
      app_handle(), managed<StoreManager>("store"), arg<std::optional<bool>>("live")));
  t.add(command(
      "trades_export_csv", Run::at_once,
      [](App& app, const StorePtr& store) {
        return export_file(app, kTradesCsvFile, [&] { return trades::export_csv(*store); });
      },
      app_handle(), managed<StoreManager>("store")));
  t.add(command(
      "skips_export_csv", Run::at_once,
      [](App& app, const StorePtr& store) {
        return export_file(app, kSkipsCsvFile, [&] { return skips::export_csv(*store); });
      },
      app_handle(), managed<StoreManager>("store")));
}

}  // namespace velmora::store
