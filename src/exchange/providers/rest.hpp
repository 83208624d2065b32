#pragma once
// The public price probe: one unauthenticated request for the last price of a symbol on one endpoint.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "exchange/table.hpp"
#include "json/codec_fwd.hpp"
#include "platform/http.hpp"

namespace velmora::exchange::providers::rest {

// A decimal number written whole (an optional "+" first); none for any other text.
std::optional<double> parse_decimal(std::string_view s);

// The venue symbol of a system symbol "<base>USDT" (upper case, a base of at least one ASCII letter or
// digit), with the suffix appended; none for any other symbol.
std::optional<std::string> format_symbol(std::string_view symbol, SymbolFormat format, std::string_view suffix);

// The template with the Binance futures production base replaced by the configured futures base, read now.
std::string resolve_url(std::string_view url_template);

// The price the endpoint's path leads to in a parsed reply: a number, or a text holding a decimal number.
std::optional<double> read_price(const json::Value& reply, const PriceEndpoint& endpoint,
                                 std::string_view venue_symbol);

// Never fails: no venue symbol (no request is made), a transport failure, a status outside 2xx, a body that
// is not one JSON value, a broken path or a value that is not a number all give no price.
std::optional<double> fetch_price(const platform::HttpClient& http, std::string_view symbol,
                                  const PriceEndpoint& endpoint, std::stop_token stop = {});

}  // namespace velmora::exchange::providers::rest
