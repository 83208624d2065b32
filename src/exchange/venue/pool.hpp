#pragma once
// The road every adapter operation travels: one pooled client per venue and key, its fair lock, the market
// table loaded once, symbol resolution to `VenueMarket`, and the mapping of client errors to `BinanceError`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/live_orders.hpp"
#include "exchange/providers/binance_http.hpp"
#include "exchange/venue/client.hpp"
#include "exchange/venue/rest.hpp"
#include "exchange/venue/spec.hpp"

namespace velmora::vault {
struct ExchangeCredential;
}

namespace velmora::exchange {
class ProtectiveRequests;
}

namespace velmora::exchange::venue::adapter {

namespace bh = providers::binance_http;
using bh::BinanceError;
using bh::BinanceResult;

// A lock served in arrival order: an operation holds it across every request and wait, so the operations on
// one account run one at a time and none is starved.
class FairLock {
 public:
  void lock();
  void unlock();
  // How many have asked for it so far, the holders and those waiting included.
  std::uint64_t arrivals() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

struct VenueClient {
  std::unique_ptr<client::Client> client;
  std::string_view venue;
  const VenueSpec* spec = nullptr;
  ProtectiveRequests* requests = nullptr;  // the stop and take-profit requests kept before they go out; none in tests
  bool markets_loaded = false;             // under `lock`
  // Bybit: per protective id, the time up to which its order history read "not fired"; under `lock`.
  std::map<std::int64_t, std::uint64_t> unfired_until;
  FairLock lock;
};

// What the adapter keeps of one market; quantities in coins (contracts times contract size).
struct VenueMarket {
  std::optional<double> max_qty;
  double step_size = 0.0;
  double min_qty = 0.0;
  double tick_size = 0.0;
  double min_notional = 0.0;
  bool tradable = false;
  std::string symbol;     // unified
  std::string market_id;  // the venue's own
  double contract_size = 1.0;
  double amount_step = 0.0;  // the amount precision in contracts; 0 when the market gives none
  bool operator==(const VenueMarket&) const = default;
};

// Builds the client of a venue from its key, secret and optional passphrase; none when the venue's client has
// not landed.
using ClientFactory = std::function<std::unique_ptr<client::Client>(const VenueSpec& spec, rest::Credentials)>;
// Waits between polls; a test hands in one that records and returns at once.
using Sleeper = std::function<void(std::chrono::milliseconds, std::stop_token)>;

class VenuePool {
 public:
  // `requests` (kept by the exchange manager, outliving the pool) is handed to every client built.
  explicit VenuePool(ClientFactory factory, ProtectiveRequests* requests = nullptr);

  // The shared client of the credential's venue and key, built and pooled on first use.
  BinanceResult<std::shared_ptr<VenueClient>> venue_client(const vault::ExchangeCredential& credential);
  // Drops every client (the vault locked): their secrets go with them.
  void clear();
  std::size_t size() const;

  // Clients built from now on come from `factory` (tests point them at local fakes).
  void set_factory(ClientFactory factory);
  void set_sleeper(Sleeper sleeper);
  void sleep(std::chrono::milliseconds ms, std::stop_token stop) const;

 private:
  ClientFactory factory_;
  Sleeper sleeper_;
  ProtectiveRequests* requests_ = nullptr;
  mutable std::mutex mu_;  // "venue pool"
  std::map<std::string, std::shared_ptr<VenueClient>, std::less<>> clients_;
};

// The factory of the clients that have landed (Bybit), talking through `http`.
ClientFactory rest_client_factory(const platform::HttpClient& http);

// Holds a client's lock for one operation.
class ClientHold {
 public:
  explicit ClientHold(VenueClient& c) : c_(c) { c_.lock.lock(); }
  ~ClientHold() { c_.lock.unlock(); }
  ClientHold(const ClientHold&) = delete;
  ClientHold& operator=(const ClientHold&) = delete;

 private:
  VenueClient& c_;
};

// The first steps of one operation: the pooled client, its lock taken and held until the session ends, and the
// market of the symbol (or, for an account operation, the markets loaded).
class Session {
 public:
  static BinanceResult<Session> open(VenuePool& pool, const vault::ExchangeCredential& credential,
                                     std::optional<std::string_view> symbol);
  Session(Session&& other) noexcept : client_(std::move(other.client_)), market_(std::move(other.market_)) {}
  Session& operator=(Session&&) = delete;
  ~Session();

  VenueClient& client() const { return *client_; }
  const VenueMarket& market() const { return market_; }

 private:
  Session(std::shared_ptr<VenueClient> client) : client_(std::move(client)) {}
  std::shared_ptr<VenueClient> client_;  // null once moved from
  VenueMarket market_;
};

BinanceError map_error(const client::ClientError& error);
// The venue cannot serve that form of the request (not supported, arguments required, bad request): the callers
// fall back to another form.
bool is_form_refusal(client::ErrorClass c);
// "marginMode" "isolated" on venues that take isolated margin per order, else empty.
client::Value base_order_params(const VenueClient& c);
// Under the client's lock.
BinanceResult<void> load_markets(VenueClient& c);
BinanceResult<VenueMarket> market_for(VenueClient& c, std::string_view symbol);
VenueMarket venue_market_of(const client::Value& market);
BinanceResult<SymbolRules> symbol_rules(VenuePool& pool, const vault::ExchangeCredential& credential,
                                        std::string_view symbol);

struct VenuePosition {
  double size = 0.0;  // signed coins
  double entry_price = 0.0;
  bool operator==(const VenuePosition&) const = default;
};
std::vector<std::string> symbol_list(const VenueMarket& market);
// The first entry of the market's symbol with contracts not 0; none when flat.
std::optional<VenuePosition> position_of(const client::Value& reply, std::string_view symbol);
BinanceResult<std::optional<VenuePosition>> position_size(VenueClient& c, const VenueMarket& market);

}  // namespace velmora::exchange::venue::adapter
