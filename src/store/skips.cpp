#include "store/skips.hpp"

#include <array>

#include "store/csv.hpp"

namespace velmora::store::skips {
namespace {

struct SkipRow {
  std::int64_t at_ms = 0;
  std::array<std::string, 8> texts;  // bot_kind .. detail, in header order
};

}  // namespace

Result<std::string> export_csv(StoreManager& store) {
  return store.run([](Connection& c) -> Result<std::string> {
    auto stmt = c.prepare(
        "SELECT at_ms, bot_kind, signal_id, symbol, direction, market, combo, reason, detail "
        "FROM signal_skips ORDER BY id DESC");
    if (!stmt || !stmt->bind_all()) return fail(code::kQueryFailed);
    auto rows = collect_rows<SkipRow>(*stmt, [](const Statement& s) -> std::optional<SkipRow> {
      SkipRow r;
      auto at = s.int64(0);
      if (!at) return std::nullopt;
      r.at_ms = *at;
      for (int i = 0; i < 8; ++i) {
        auto t = s.text(i + 1);
        if (!t) return std::nullopt;
        r.texts[static_cast<std::size_t>(i)] = std::move(*t);
      }
      return r;
    });
    // This export reports every read failure, a bad row included, as a query failure.
    if (!rows) return fail(code::kQueryFailed);

    std::string out = "at_ms,bot_kind,signal_id,symbol,direction,market,combo,reason,detail\n";
    for (const SkipRow& r : *rows) {
      out += std::to_string(r.at_ms);
      for (const std::string& t : r.texts) {
        out += ',';
        append_csv_cell(out, t);
      }
      out += '\n';
    }
    return out;
  });
}

}  // namespace velmora::store::skips
