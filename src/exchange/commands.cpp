#include "exchange/commands.hpp"

#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/venue/spec.hpp"
#include "lib/dispatch.hpp"

namespace velmora::exchange::commands {

using providers::binance_http::BinanceError;

Result<vault::ExchangeCredential> credential_for(vault::VaultManager& vault, std::string_view exchange_id) {
  if (exchange_id != "binance" && !venue::adapter::is_supported(exchange_id)) return fail("exchangeBinanceOnly");
  auto credential = vault.credential(exchange_id);
  if (!credential) return fail("noVaultedKey");
  return std::move(*credential);
}

std::string error_key(std::string_view label, const BinanceError& error) {
  switch (error.kind) {
    case BinanceError::Kind::InvalidCredentials: return app::preflight::key_rejected_text(error, label);
    case BinanceError::Kind::NetworkUnavailable: return "binanceUnreachable";
    case BinanceError::Kind::Rejected: return "binanceRefused|" + std::to_string(error.code) + ": " + error.msg;
    case BinanceError::Kind::RateLimited: return "binanceRateLimited";
    case BinanceError::Kind::Unknown: break;
  }
  return "binanceUnconfirmed";
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  using Manager = std::shared_ptr<ExchangeManager>;
  t.add(command("exchange_list", Run::at_once, [](const Manager&) { return list_exchanges(); },
                managed<ExchangeManager>("exchange")));
  t.add(command(
      "exchange_status", Run::task,
      [](const Manager& m, const std::string& id, const std::string& symbol) { return m->fetch_status(id, symbol); },
      managed<ExchangeManager>("exchange"), arg<std::string>("exchangeId"), arg<std::string>("symbol")));
  t.add(command(
      "exchange_symbols", Run::task,
      [](const Manager& m, const std::string& id, bool futures) { return m->symbols(id, futures); },
      managed<ExchangeManager>("exchange"), arg<std::string>("exchangeId"), arg<bool>("futures")));
  t.add(command(
      "exchange_account", Run::task,
      [](const std::shared_ptr<vault::VaultManager>& vault, const Manager& m,
         const std::string& id) -> Result<AccountSnapshot> {
        auto credential = credential_for(*vault, id);
        if (!credential) return std::unexpected(std::move(credential.error()));
        auto account = orders::account_snapshot(*m, *credential);
        if (!account) return fail(error_key(credential->label, account.error()));
        return std::move(*account);
      },
      managed<vault::VaultManager>("vault"), managed<ExchangeManager>("exchange"), arg<std::string>("exchangeId")));
}

}  // namespace velmora::exchange::commands

namespace velmora::app::preflight {

std::string key_rejected_text(const exchange::providers::binance_http::BinanceError& error, std::string_view label) {
  std::string detail;
  if (error.has_details()) detail = error.code != 0 ? std::to_string(error.code) + ": " + error.msg : error.msg;
  return "binanceKeyRejected|key \"" + std::string(label) + "\" \u00b7 " + detail;
}

}  // namespace velmora::app::preflight
