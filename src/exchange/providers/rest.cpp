#include "exchange/providers/rest.hpp"

#include <charconv>

#include "app/env.hpp"
#include "json/outside.hpp"
#include "platform/endpoint_override.hpp"
#include "util/text.hpp"

namespace velmora::exchange::providers::rest {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> format_symbol(std::string_view symbol, SymbolFormat format, std::string_view suffix) {
  if (symbol.size() <= 4 || !symbol.ends_with("USDT")) return std::nullopt;
  const std::string b(symbol.substr(0, symbol.size() - 4));
  // The symbol comes from outside (signals, alerts) and goes into a URL unencoded: letters and digits only.
  for (const char c : b)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  const std::string b2 = b == "BTC" ? "XBT" : b;
  std::string v;
  switch (format) {
    case SymbolFormat::Plain: v = b + "USDT"; break;
    case SymbolFormat::Dash: v = b + "-USDT"; break;
    case SymbolFormat::Underscore: v = b + "_USDT"; break;
    case SymbolFormat::UnderscoreLower: v = text::ascii_lower(b + "_USDT"); break;
    case SymbolFormat::Lower: v = text::ascii_lower(b + "usdt"); break;
    case SymbolFormat::XbtUsdtM: v = b2 + "USDTM"; break;
    case SymbolFormat::PerpUnderscore: v = "PERP_" + b + "_USDT"; break;
    case SymbolFormat::SpotUnderscore: v = "SPOT_" + b + "_USDT"; break;
    case SymbolFormat::KrakenFutures: v = "PF_" + b2 + "USD"; break;
    case SymbolFormat::UsdcPerpetual: v = b + "_USDC-PERPETUAL"; break;
    case SymbolFormat::BitfinexPerpetual: v = "t" + b + "F0:USTF0"; break;
    case SymbolFormat::BitfinexSpot: v = b.size() <= 3 ? "t" + b + "UST" : "t" + b + ":UST"; break;
    case SymbolFormat::BaseOnly: v = b; break;
  }
  return v + std::string(suffix);
}

std::string resolve_url(std::string_view url_template) {
  const std::string_view production = binance_http::kFuturesProductionBase;
  if (!url_template.starts_with(production)) return std::string(url_template);
  return binance_http::futures_base_url() + std::string(url_template.substr(production.size()));
}

std::optional<double> read_price(const json::Value& reply, const PriceEndpoint& endpoint,
                                 std::string_view venue_symbol) {
  const json::Value* at = &reply;
  for (const PathStep& step : endpoint.path) {
    switch (step.kind) {
      case PathStep::Kind::Key:
      case PathStep::Kind::SymbolKey: {
        if (!at->is_object()) return std::nullopt;
        const auto it = at->find(step.kind == PathStep::Kind::Key ? step.key : venue_symbol);
        if (it == at->end()) return std::nullopt;
        at = &*it;
        break;
      }
      case PathStep::Kind::First:
      case PathStep::Kind::Index: {
        const std::size_t i = step.kind == PathStep::Kind::First ? 0 : step.index;
        if (!at->is_array() || i >= at->size()) return std::nullopt;
        at = &(*at)[i];
        break;
      }
    }
  }
  if (at->is_number()) return at->get<double>();
  if (at->is_string()) return parse_decimal(at->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> fetch_price(const platform::HttpClient& http, std::string_view symbol,
                                  const PriceEndpoint& endpoint, std::stop_token stop) {
  const auto venue_symbol = format_symbol(symbol, endpoint.format, endpoint.suffix);
  if (!venue_symbol) return std::nullopt;
  std::string url = resolve_url(endpoint.url_template);
  replace_all(url, "{sym}", *venue_symbol);
  platform::HttpRequest req;
  req.url = platform::endpoint_override(url);
  if (endpoint.body) {
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = *endpoint.body;
    req.replayable = true;  // a price read that some venues take as a POST
  }
  const auto reply = http.send(req, stop);
  if (!reply || !reply->ok()) return std::nullopt;
  const auto doc = json::parse_lenient(reply->body);
  if (doc.is_discarded()) return std::nullopt;
  return read_price(doc, endpoint, *venue_symbol);
}

}  // namespace velmora::exchange::providers::rest
