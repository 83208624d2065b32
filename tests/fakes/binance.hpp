#pragma once
// A fake of Binance on loopback servers: the USD-M futures production and test hosts and the spot host, reached
// by the real request URLs through VELMORA_TEST_ENDPOINTS. It checks signed requests as Binance documents them
// (the API key header, the signature over the exact query text, the timestamp against recvWindow), keeps a
// clock with a settable skew, logs every request, and answers from its own prices, symbols, candles, funding
// rates and account, unless a test scripts the replies of a method and path.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <string_view>
#include <vector>

#include "fakes/binance_account.hpp"
#include "fakes/http_server.hpp"

namespace velmora::fakes {

// The fakes' own primitives, written from the venues' documentation and apart from the application's code.
std::string percent_decode(const std::string& text);
// HMAC-SHA256 in lower-case hex.
std::string hmac_hex(const std::string& secret, const std::string& message);

class FakeBinance {
 public:
  static constexpr const char* kFutures = "https://fapi.binance.com";
  static constexpr const char* kFuturesTestnet = "https://testnet.binancefuture.com";
  static constexpr const char* kSpot = "https://api.binance.com";

  FakeBinance();
  ~FakeBinance();
  FakeBinance(const FakeBinance&) = delete;
  FakeBinance& operator=(const FakeBinance&) = delete;

  // "https://fapi.binance.com=http://127.0.0.1:…,…" for the three hosts.
  std::string test_endpoints() const;
  FakeHttpServer& server(const std::string& host) { return *servers_.at(host); }

  // Scripts, keys, skew, candles, exchange information, funding, account and the request logs back to their
  // start.
  void reset();

  // Every reply of every host waits at least this long before it is sent (0: none).
  void set_latency(std::chrono::milliseconds latency);

  // The exchange's clock runs this many ms ahead of the local one (negative: behind).
  void set_skew_ms(std::int64_t skew);
  std::uint64_t server_time_ms() const;

  // Keys the fake accepts: an HMAC secret, or an Ed25519 public key (PEM, or the 32 raw bytes in Base64).
  void add_hmac_key(std::string api_key, std::string secret);
  void add_ed25519_key(std::string api_key, std::string public_key);
  // The "/sapi/v1/account/apiRestrictions" reply of a registered key (spot host), as the exchange writes it; a
  // key starts trade-only: no withdrawals, no transfers, futures on, no IP restriction, created at 1700000000000.
  // False for a key that is not registered.
  bool set_key_restrictions(const std::string& api_key, std::string document);
  static std::string restrictions(bool withdrawals, bool internal_transfer, bool universal_transfer, bool futures,
                                  bool ip_restrict, std::int64_t create_time);

  // Replies of a method and path on a host, in turn (the last repeats), after the checks of a signed request.
  // Works for any path, so order endpoints can be scripted too.
  void script(const std::string& host, const std::string& method, const std::string& path,
              std::vector<FakeReply> replies);
  void clear_script(const std::string& host, const std::string& method, const std::string& path);

  std::vector<RecordedRequest> requests(const std::string& host, std::string_view method, std::string_view path) const {
    return servers_.at(host)->requests(method, path);
  }

  // Ticker prices by symbol; a symbol without one answers -1121.
  void set_price(const std::string& host, const std::string& symbol, double price);
  void clear_prices();
  // The exchange information of a host: the whole document (a request with ?symbol= gets that entry alone).
  void set_exchange_info(const std::string& host, std::string document);
  // Candles of a symbol on a host, as the reply rows (JSON arrays); unset symbols get generated rows.
  void set_klines(const std::string& host, const std::string& symbol, std::string rows_json);
  // A generated candle series of a symbol and interval ("1m", "15m", "1h", ...) on the futures hosts, answered
  // as Binance pages klines: the newest `limit` (default 500, at most 1500) up to `endTime`, or the first ones from
  // `startTime`; prices as strings; the candle holding `until_ms` (0: the exchange's clock) is the forming one.
  // Scripted replies and set_klines rows come first.
  struct KlineSeries {
    std::uint64_t first_open = 0;
    std::uint64_t until_ms = 0;
    double base = 100.0;
  };
  void set_kline_series(const std::string& symbol, const std::string& interval, KlineSeries series);
  // Rows of a series answering a klines query at `now` (the exchange's clock), as the reply body.
  static std::string series_rows(const KlineSeries& series, std::uint64_t interval_ms, const std::string& query,
                                 std::uint64_t now);
  // The length of a Binance interval text in ms; 0 for an unknown one.
  static std::uint64_t interval_ms(const std::string& interval);
  // A price path of a symbol on a host for one interval ("1m", "1h", ...): candles by open time. A request gets
  // those opening at or after its startTime (else the newest `limit`) whose open time has come, the forming one
  // included, as Binance sends them. Takes precedence over set_klines for that interval.
  struct SeriesCandle {
    std::uint64_t open_time = 0;
    double open = 0.0, high = 0.0, low = 0.0, close = 0.0;
  };
  void set_kline_series(const std::string& host, const std::string& symbol, const std::string& interval,
                        std::vector<SeriesCandle> candles);
  // The funding rows (a JSON array) of every symbol.
  void set_funding(std::string rows_json);
  // The futures account reply.
  void set_account(std::string document);

  // The stateful futures account of the production futures host (off until enabled).
  FakeFuturesAccount& account() { return futures_; }

  // Binance's own JSON of one symbol with the usual filters (step 0.001, tick 0.10, market max 120).
  static std::string symbol_entry(const std::string& symbol, const std::string& status = "TRADING",
                                  const std::string& quote = "USDT",
                                  const std::optional<std::string>& contract_type = "PERPETUAL");
  // The same with a symbol's own trading rules.
  struct Rules {
    std::string step = "0.001";
    std::string min_qty = "0.001";
    std::string tick = "0.10";
    std::string market_max = "120";
    std::string min_notional = "100";
  };
  static std::string symbol_entry(const std::string& symbol, const Rules& rules, const std::string& status = "TRADING");
  // The futures exchange information of these symbol entries.
  void set_futures_symbols(const std::vector<std::string>& entries);
  // The requests of a method and path on the futures host that name the symbol.
  std::size_t count_for_symbol(std::string_view method, std::string_view path, const std::string& symbol) const;

  // A full exchange-information document of `count` symbols, several megabytes for a few thousand.
  static std::string generated_exchange_info(std::size_t count, bool futures);

 private:
  struct Key {
    std::string hmac_secret;
    std::string ed25519_public;  // PEM
    std::string restrictions;
  };
  struct Script {
    std::vector<FakeReply> replies;
    std::size_t next = 0;
  };

  void route(const std::string& host, const std::string& method, const std::string& path);
  FakeReply serve(const std::string& host, const RecordedRequest& r);
  std::optional<FakeReply> check_signed(const RecordedRequest& r) const;
  std::optional<FakeReply> builtin(const std::string& host, const RecordedRequest& r);

  std::map<std::string, std::unique_ptr<FakeHttpServer>> servers_;
  mutable std::mutex mu_;
  std::int64_t skew_ms_ = 0;
  std::chrono::milliseconds latency_{0};
  std::map<std::string, Key> keys_;
  std::map<std::string, Script> scripts_;  // "<host> <method> <path>"
  std::map<std::pair<std::string, std::string>, double> prices_;
  std::map<std::string, std::string> exchange_info_;
  std::map<std::pair<std::string, std::string>, std::string> klines_;
  std::map<std::pair<std::string, std::string>, KlineSeries> series_;  // (symbol, interval)
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<SeriesCandle>> candle_series_;  // (host, symbol, interval)
  std::string funding_;
  std::string account_;
  FakeFuturesAccount futures_;
};

}  // namespace velmora::fakes
