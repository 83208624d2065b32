#include "exchange/providers/binance_symbols.hpp"

#include <algorithm>

#include "exchange/providers/binance_records.hpp"
#include "json/text.hpp"

namespace velmora::exchange::providers::binance_symbols {

Result<std::vector<std::string>> tradable_symbols(std::string_view body, bool futures) {
  auto info = json::read_text<ListedSymbols>(body);
  if (!info) return std::unexpected(std::move(info.error()));
  std::vector<std::string> out;
  for (ListedSymbol& s : info->symbols) {
    if (s.status != "TRADING" || s.quote_asset != "USDT") continue;
    if (futures && s.contract_type != "PERPETUAL") continue;
    out.push_back(std::move(s.symbol));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace velmora::exchange::providers::binance_symbols
