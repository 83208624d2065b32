#include "exchange/close.hpp"

#include <cmath>

#include "exchange/commands.hpp"
#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "lib/dispatch.hpp"
#include "util/text.hpp"
#include "vault/manager.hpp"

namespace velmora::exchange::close {

bh::BinanceResult<MarketFill> close_and_verify(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                               std::string_view symbol, double quantity, bool long_side,
                                               std::stop_token stop) {
  std::vector<MarketFill> fills;
  double to_close = quantity;
  for (;;) {
    auto fill = orders::close_position(manager, credential, symbol, to_close, long_side, stop);
    if (!fill) return bh::failure(std::move(fill.error()));
    fills.push_back(*fill);
    double executed = 0.0;
    for (const MarketFill& f : fills) executed += f.executed_qty;
    const auto account = orders::account_snapshot(manager, credential, stop);
    bool flat = false;
    if (!account) {
      flat = executed >= quantity * kFlatTolerance;
    } else {
      const PositionRow* row = nullptr;
      for (const PositionRow& p : account->positions)
        if (p.symbol == symbol) {
          row = &p;
          break;
        }
      // A position on the other side is not this one's remainder.
      flat = !row || row->position_amt == 0.0 || (long_side ? row->position_amt < 0.0 : row->position_amt > 0.0);
      if (!flat && fills.size() == 1) {
        to_close = std::fabs(row->position_amt);
        continue;
      }
    }
    if (!flat) return bh::failure(bh::BinanceError::rejected(0, "the position is not flat after the close"));
    double quote = 0.0;
    for (const MarketFill& f : fills) quote += f.avg_price * f.executed_qty;
    if (!(executed > 0.0)) return fills.front();
    return MarketFill{fills.back().order_id, quote / executed, executed};
  }
}

bh::BinanceResult<bool> close_position(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                       const PositionRow& position, std::stop_token stop) {
  if (const auto hedge = orders::position_mode(manager, credential, position.symbol, stop); hedge && *hedge)
    return bh::failure(bh::BinanceError::rejected(0, "the account is in Hedge Mode; close this position on the exchange"));
  auto fill = close_and_verify(manager, credential, position.symbol, std::fabs(position.position_amt),
                               position.position_amt > 0.0, stop);
  if (!fill) return bh::failure(std::move(fill.error()));
  return orders::cancel_all(manager, credential, position.symbol, std::move(stop)).has_value();
}

}  // namespace velmora::exchange::close

namespace velmora::exchange::commands {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The typed "CLOSE" is checked before the vault or the exchange is touched.
Result<std::pair<vault::ExchangeCredential, AccountSnapshot>> confirmed_account(vault::VaultManager& vault,
                                                                                ExchangeManager& manager,
                                                                                std::string_view id,
                                                                                std::string_view confirmation) {
  if (text::trim_ws(confirmation) != "CLOSE") return fail("closeConfirmRequired");
  auto credential = credential_for(vault, id);
  if (!credential) return std::unexpected(std::move(credential.error()));
  auto account = orders::account_snapshot(manager, *credential);
  if (!account) return fail(error_key(credential->label, account.error()));
  return std::pair{std::move(*credential), std::move(*account)};
}

}  // namespace

void register_close_commands(lib::Dispatcher& t) {
  using namespace lib;
  using Manager = std::shared_ptr<ExchangeManager>;
  using Vault = std::shared_ptr<vault::VaultManager>;
  t.add(command(
      "exchange_close_position", Run::task,
      [](const Vault& vault, const Manager& m, const std::string& id, const std::string& symbol,
         const std::string& confirmation) -> Status {
        auto ready = confirmed_account(*vault, *m, id, confirmation);
        if (!ready) return std::unexpected(std::move(ready.error()));
        auto& [credential, account] = *ready;
        for (const PositionRow& p : account.positions) {
          if (p.symbol != symbol) continue;
          auto cleaned = close::close_position(*m, credential, p);
          if (!cleaned) return fail(error_key(credential.label, cleaned.error()));
          if (!*cleaned) return fail("closeCleanupFailed|" + symbol);
          break;
        }
        return {};
      },
      managed<vault::VaultManager>("vault"), managed<ExchangeManager>("exchange"), arg<std::string>("exchangeId"),
      arg<std::string>("symbol"), arg<std::string>("confirmation")));
  t.add(command(
      "exchange_close_all", Run::task,
      [](const Vault& vault, const Manager& m, const std::string& id,
         const std::string& confirmation) -> Result<std::size_t> {
        auto ready = confirmed_account(*vault, *m, id, confirmation);
        if (!ready) return std::unexpected(std::move(ready.error()));
        auto& [credential, account] = *ready;
        std::vector<std::string> closed, cleanup_failed, failed;
        for (const PositionRow& p : account.positions) {
          auto cleaned = close::close_position(*m, credential, p);
          if (!cleaned) {
            failed.push_back(p.symbol);
            continue;
          }
          closed.push_back(p.symbol);
          if (!*cleaned) cleanup_failed.push_back(p.symbol);
        }
        if (!failed.empty()) return fail("closeAllPartial|" + joined(failed));
        if (!cleanup_failed.empty()) return fail("closeCleanupFailed|" + joined(cleanup_failed));
        return closed.size();
      },
      managed<vault::VaultManager>("vault"), managed<ExchangeManager>("exchange"), arg<std::string>("exchangeId"),
      arg<std::string>("confirmation")));
}

}  // namespace velmora::exchange::commands
