/*
 * Builds, pools and serialises the venue clients, and translates between their data and the
 * application's. Session::open gets a client from VenuePool, takes its FairLock and resolves the
 * symbol to a market, loading the client's market table on first use. The pool's own mutex guards
 * only its map and settings; the client's lock covers a whole operation, so waiting for one
 * account does not hold up others. Client errors leave through map_error, and quantities are
 * converted from contracts to coins in venue_market_of and position_of.
 */
#include "exchange/venue/pool.hpp"

#include <openssl/crypto.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "exchange/venue.hpp"
#include "exchange/venue/bingx.hpp"
#include "exchange/venue/bitget.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/deribit.hpp"
#include "exchange/venue/gate.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/values.hpp"
#include "exchange/venue/woo.hpp"
#include "util/ids.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::ErrorClass;
using client::is_a;
using client::Value;

constexpr std::string_view kPemLabel = "PRIVATE KEY";

// Every failed step of building a client gives this same fixed text, so the cause, which could
// touch the credential, is not passed on.
BinanceError setup_failed() { return BinanceError::rejected(0, "venue setup failed"); }

// Names the secret and passphrase without holding them: a corrected secret under the same key gets a new client.
std::string secret_digest(const vault::ExchangeCredential& credential) {
  // One buffer of the final size: growing it would free a smaller, unwiped copy of the secret.
  std::string material;
  material.reserve(credential.api_secret.size() + 1 + (credential.passphrase ? credential.passphrase->size() : 0));
  material.append(credential.api_secret.view());
  // The separator keeps different pairs apart: without it, secret "ab" with passphrase "c" and
  // secret "a" with passphrase "bc" would both hash "abc".
  material.push_back('\0');
  if (credential.passphrase) material.append(credential.passphrase->view());
  std::string digest = util::sha256_hex(material);
  // OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be optimised
  // away.
  OPENSSL_cleanse(material.data(), material.size());
  return digest;
}

// The predicate is always false, so only the timeout or a stop request ends the wait. The mutex
// and condition variable are local, as nobody ever notifies them.
void default_sleep(std::chrono::milliseconds ms, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  cv.wait_for(lk, stop, ms, [] { return false; });
}

}  // namespace

// Each caller draws a ticket and waits for its turn. Both counters start at 0, so the first caller
// draws 0 and passes at once; the next draws 1 and waits until unlock raises `serving_` to 1. The
// lock is not recursive: a thread asking again while holding it would wait for itself.
void FairLock::lock() {
  std::unique_lock lk(mu_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lk, [&] { return serving_ == ticket; });
}

void FairLock::unlock() {
  {
    std::lock_guard lk(mu_);
    ++serving_;
  }
  // All waiters are woken because only one of them holds the ticket now served; waking a single
  // one could pick the wrong thread, which would go back to sleep and leave the right one waiting.
  cv_.notify_all();
}

std::uint64_t FairLock::arrivals() const {
  std::lock_guard lk(mu_);
  return next_ticket_;
}

VenuePool::VenuePool(ClientFactory factory, ProtectiveRequests* requests)
    : factory_(std::move(factory)), sleeper_(default_sleep), requests_(requests) {}

BinanceResult<std::shared_ptr<VenueClient>> VenuePool::venue_client(const vault::ExchangeCredential& credential) {
  const VenueSpec* spec = is_supported(credential.exchange_id) ? venue_spec(credential.exchange_id) : nullptr;
  if (!spec) return bh::failure(BinanceError::rejected(0, "unsupported exchange"));
  // Venue, key and secret digest together name a client. A changed secret therefore gets its own
  // entry, and the earlier one stays in the map until clear().
  std::string key =
      std::string(spec->id) + ":" + std::string(credential.api_key.view()) + ":" + secret_digest(credential);
  // Held from the lookup to the insertion, so two callers with the same credential cannot build
  // two clients, each with its own lock.
  std::lock_guard lk(mu_);
  if (const auto it = clients_.find(key); it != clients_.end()) return it->second;
  // A secret holding this label is refused before any client is built from it.
  if (credential.api_secret.view().find(kPemLabel) != std::string_view::npos) return bh::failure(setup_failed());
  // Cloned because the new client takes ownership, while the caller keeps its credential.
  rest::Credentials creds{credential.api_key.clone(), credential.api_secret.clone(), std::nullopt};
  if (credential.passphrase) creds.passphrase = credential.passphrase->clone();
  auto built = client::contained([&]() -> client::ClientResult<std::unique_ptr<client::Client>> {
    auto c = factory_ ? factory_(*spec, std::move(creds)) : nullptr;
    if (!c) return client::client_failure(ErrorClass::NotSupported, "no client");
    return c;
  });
  if (!built) return bh::failure(setup_failed());
  // Done before the entry is pooled: in sandbox mode, a venue without a testnet note or a client
  // that fails to switch is refused instead of being handed out unswitched.
  if (sandbox_enabled()) {
    if (!spec->testnet_note) return bh::failure(setup_failed());
    const auto switched = client::contained([&] { return (*built)->set_sandbox_mode(true); });
    if (!switched) return bh::failure(setup_failed());
  }
  auto entry = std::make_shared<VenueClient>();
  entry->client = std::move(*built);
  entry->venue = spec->id;
  // The entry keeps a pointer to the spec, which must outlive it.
  entry->spec = spec;
  entry->requests = requests_;
  clients_.emplace(std::move(key), entry);
  return entry;
}

// The map is swapped out under the mutex and destroyed after its release, so tearing down clients
// does not block the pool. A client still used by a session lives on until that session ends,
// since both share ownership.
void VenuePool::clear() {
  std::map<std::string, std::shared_ptr<VenueClient>, std::less<>> gone;
  {
    std::lock_guard lk(mu_);
    gone.swap(clients_);
  }
}

std::size_t VenuePool::size() const {
  std::lock_guard lk(mu_);
  return clients_.size();
}

void VenuePool::set_factory(ClientFactory factory) {
  std::lock_guard lk(mu_);
  factory_ = std::move(factory);
}

void VenuePool::set_sleeper(Sleeper sleeper) {
  std::lock_guard lk(mu_);
  sleeper_ = std::move(sleeper);
}

// The sleeper is copied and called outside the mutex; waiting with it held would block every other
// use of the pool for the whole delay.
void VenuePool::sleep(std::chrono::milliseconds ms, std::stop_token stop) const {
  Sleeper s;
  {
    std::lock_guard lk(mu_);
    s = sleeper_;
  }
  s(ms, std::move(stop));
}

ClientFactory rest_client_factory(const platform::HttpClient& http) {
  // Captures `http` by reference, so the HTTP client must outlive both the factory and any pool
  // that holds it.
  return [&http](const VenueSpec& spec, rest::Credentials creds) -> std::unique_ptr<client::Client> {
    if (spec.id == "bybit") return std::make_unique<rest::RestClient>(bybit::descriptor(), std::move(creds), http);
    if (spec.id == "gate") return std::make_unique<rest::RestClient>(gate::descriptor(), std::move(creds), http);
    if (spec.id == "bingx") return std::make_unique<rest::RestClient>(bingx::descriptor(), std::move(creds), http);
    if (spec.id == "deribit") return std::make_unique<rest::RestClient>(deribit::descriptor(), std::move(creds), http);
    if (spec.id == "okx") return std::make_unique<rest::RestClient>(okx::descriptor(), std::move(creds), http);
    if (spec.id == "bitget") return std::make_unique<rest::RestClient>(bitget::descriptor(), std::move(creds), http);
    if (spec.id == "woo") return std::make_unique<rest::RestClient>(woo::descriptor(), std::move(creds), http);
    // A venue without a client here yields null, which venue_client reports as a failed setup.
    return nullptr;
  };
}

// A thread must not open a second session for the same credential while its first one lives,
// because the client's lock would never come free. Without a symbol only the market table is
// loaded, and market() stays at its defaults.
BinanceResult<Session> Session::open(VenuePool& pool, const vault::ExchangeCredential& credential,
                                     std::optional<std::string_view> symbol) {
  auto c = pool.venue_client(credential);
  if (!c) return bh::failure(c.error());
  (*c)->lock.lock();
  // From here the session owns the lock, so each early return below releases it through the
  // destructor.
  Session session(std::move(*c));
  if (symbol) {
    auto market = market_for(session.client(), *symbol);
    if (!market) return bh::failure(market.error());
    session.market_ = std::move(*market);
  } else if (auto loaded = load_markets(session.client()); !loaded) {
    return bh::failure(loaded.error());
  }
  return session;
}

Session::~Session() {
  // A moved-from session has a null client and skips this, so the lock is released once. The
  // client itself is let go only after this body, which keeps the lock alive while it is being
  // unlocked.
  if (client_) client_->lock.unlock();
}

// The tests run in order and the first match wins, so the specific classes must stay above the
// general NetworkError. What matches nothing becomes a plain rejection with the class name and
// message.
BinanceError map_error(const client::ClientError& error) {
  const ErrorClass c = error.cls;
  std::string text = std::string(client::class_name(c)) + ": " + error.message;
  if (is_a(c, ErrorClass::OrderNotFound)) return BinanceError::rejected(-2013, std::move(text));
  if (is_a(c, ErrorClass::AuthenticationError) || is_a(c, ErrorClass::PermissionDenied) ||
      is_a(c, ErrorClass::AccountSuspended))
    return BinanceError::invalid_credentials(0, std::move(text));
  if (is_a(c, ErrorClass::RateLimitExceeded) || is_a(c, ErrorClass::DDoSProtection))
    return BinanceError::rate_limited();
  // A timeout does not tell whether the venue acted on the request, so the result is unknown
  // rather than a network failure.
  if (is_a(c, ErrorClass::RequestTimeout)) return BinanceError::unknown();
  // Compared exactly, not with is_a: a class derived from one of these goes on to the tests below.
  if (c == ErrorClass::OnMaintenance || c == ErrorClass::ExchangeNotAvailable) return BinanceError::unknown();
  if (is_a(c, ErrorClass::NetworkError)) return BinanceError::network_unavailable();
  return BinanceError::rejected(0, std::move(text));
}

bool is_form_refusal(ErrorClass c) {
  return is_a(c, ErrorClass::NotSupported) || is_a(c, ErrorClass::ArgumentsRequired) || is_a(c, ErrorClass::BadRequest);
}

Value base_order_params(const VenueClient& c) {
  Value params = Value::object();
  if (c.spec->isolated == IsolatedStyle::PerOrder) params["marginMode"] = "isolated";
  return params;
}

BinanceResult<void> load_markets(VenueClient& c) {
  if (c.markets_loaded) return {};
  const auto loaded = client::contained([&] { return c.client->load_markets(false, Value()); });
  if (!loaded) return bh::failure(map_error(loaded.error()));
  // Set only after success, so a failed load is tried again by the next operation.
  c.markets_loaded = true;
  return {};
}

VenueMarket venue_market_of(const Value& market) {
  VenueMarket m;
  const auto size = numeric_of(value_get(market, "contractSize"));
  // A missing or non-positive contract size counts as 1, which makes contracts and coins the same.
  m.contract_size = size && *size > 0 ? *size : 1.0;
  const Value& limits = value_get(market, "limits");
  const Value& amount = value_get(limits, "amount");
  // Limits come in contracts: with a contract size of 0.01, a minimum of 1 becomes 0.01 coins and
  // an amount precision of 0.1 a step of 0.001 coins. A market without a maximum leaves `max_qty`
  // empty.
  if (const auto max = numeric_of(value_get(amount, "max"))) m.max_qty = *max * m.contract_size;
  m.min_qty = number_of(value_get(amount, "min")) * m.contract_size;
  m.amount_step = number_of(value_get(value_get(market, "precision"), "amount"));
  const double step = m.amount_step * m.contract_size;
  // Without a precision, the smallest order serves as the step.
  m.step_size = step > 0 ? step : m.min_qty;
  m.tick_size = number_of(value_get(value_get(market, "precision"), "price"));
  m.min_notional = number_of(value_get(value_get(limits, "cost"), "min"));
  const Value& active = value_get(market, "active");
  const Value& linear = value_get(market, "linear");
  const Value& swap = value_get(market, "swap");
  // A market must say it is a swap, whereas "active" and "linear" rule it out only when they are
  // explicitly false; a venue that leaves them out still trades.
  m.tradable = swap.is_boolean() && swap.get<bool>() && !(active.is_boolean() && !active.get<bool>()) &&
               !(linear.is_boolean() && !linear.get<bool>());
  m.symbol = text_of(value_get(market, "symbol")).value_or("");
  m.market_id = text_of(value_get(market, "id")).value_or("");
  return m;
}

BinanceResult<VenueMarket> market_for(VenueClient& c, std::string_view symbol) {
  if (auto loaded = load_markets(c); !loaded) return bh::failure(loaded.error());
  // The length test refuses a bare "USDT", which has no base coin.
  if (symbol.size() <= 4 || !symbol.ends_with("USDT"))
    return bh::failure(BinanceError::rejected(-1121, std::string(symbol) + ": not a USDT signal symbol"));
  const std::string margin = c.spec->margin == MarginCurrency::Usdc ? "USDC" : "USDT";
  // "BTCUSDT" becomes "BTC/USDT:USDT", or "BTC/USDC:USDC" on a venue whose margin is USDC.
  const std::string unified = std::string(symbol.substr(0, symbol.size() - 4)) + "/" + margin + ":" + margin;
  const auto market = client::contained([&] { return c.client->market(unified); });
  if (!market)
    return bh::failure(BinanceError::rejected(-1121, std::string(symbol) + ": unknown on " + std::string(c.venue)));
  return venue_market_of(*market);
}

BinanceResult<SymbolRules> symbol_rules(VenuePool& pool, const vault::ExchangeCredential& credential,
                                        std::string_view symbol) {
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  const VenueMarket* m = &session->market();
  // Filled by position, so the order must follow the fields of SymbolRules.
  return SymbolRules{m->max_qty, m->step_size, m->min_qty, m->tick_size, m->min_notional, m->tradable};
}

std::vector<std::string> symbol_list(const VenueMarket& market) { return {market.symbol}; }

std::optional<VenuePosition> position_of(const Value& reply, std::string_view symbol) {
  if (!reply.is_array()) return std::nullopt;
  for (const Value& p : reply) {
    if (text_of(value_get(p, "symbol")) != symbol) continue;
    const double contracts = number_of(value_get(p, "contracts"));
    if (contracts == 0) continue;
    const double size_factor = number_of(value_get(p, "contractSize"));
    double size = std::fabs(contracts) * (size_factor > 0 ? size_factor : 1.0);
    // Either sign of a short is accepted, the side or a negative count. Since the magnitude was
    // taken first, they do not cancel out: 5 contracts of 0.1 on side "short", or -5 with no side,
    // both give -0.5 coins.
    if (text_of(value_get(p, "side")) == "short" || contracts < 0) size = -size;
    return VenuePosition{size, number_of(value_get(p, "entryPrice"))};
  }
  return std::nullopt;
}

// A failed request comes back as an error, apart from the empty optional that stands for no
// position; resize_protectives depends on the difference, as it cancels sized orders when flat.
BinanceResult<std::optional<VenuePosition>> position_size(VenueClient& c, const VenueMarket& market) {
  const auto reply = client::contained([&] { return c.client->fetch_positions(symbol_list(market), Value()); });
  if (!reply) return bh::failure(map_error(reply.error()));
  return position_of(*reply, market.symbol);
}

}  // namespace velmora::exchange::venue::adapter
