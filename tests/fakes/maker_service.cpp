/*
 * Plays the maker's service in memory: sign-in with rotating refresh tokens, a signal stream
 * opened by ticket, and market data. Login and refresh hand out tokens through token_pair; an
 * access token then obtains a stream ticket or passes bearer_known on the protected routes. The
 * handlers read accounts, tokens, scripts and candles at request time under mutex_, which the
 * setters take too, so a setting applies from the next request. Sign-in and signal routes are
 * installed on construction, whereas a market data route needs its serve method to be called.
 */
#include "fakes/maker_service.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include <nlohmann/json.hpp>

#include <ctime>

#include "fakes/exchange_prices.hpp"
#include "riskview/replay.hpp"
#include "signal/time.hpp"

namespace velmora::fakes {
namespace {

using Json = nlohmann::ordered_json;

FakeReply error_reply(int status, const std::string& text) { return {status, Json{{"error", text}}.dump()}; }

Json user_json(const FakeAccount& a) {
  return Json{{"id", a.id}, {"email", a.email}, {"role", a.role}, {"display_name", a.display_name}};
}

// Parsing with exceptions off turns a malformed body into nullopt, the same as a missing or
// non-string member, so login and refresh answer 401 to it. contains() has to come before v[key],
// because on a const object that operator requires the key to exist.
std::optional<std::string> string_member(const std::string& body, const char* key) {
  const auto v = Json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object() || !v.contains(key) || !v[key].is_string()) return std::nullopt;
  return v[key].get<std::string>();
}

}  // namespace

MakerService::MakerService() {
  serve_auth();
  serve_signals();
}

void MakerService::serve_signals() {
  server_.event_stream(kStream);
  server_.handle("POST", kTicket, [this](const RecordedRequest& r) { return ticket(r); });
  server_.handle("GET", kStream, [this](const RecordedRequest& r) { return stream(r); });
  server_.handle("GET", kPending, [this](const RecordedRequest&) {
    std::lock_guard lk(mutex_);
    return FakeReply{200, pending_};
  });
  server_.handle("GET", kVetoed, [this](const RecordedRequest&) {
    std::lock_guard lk(mutex_);
    return FakeReply{200, vetoed_};
  });
}

// Refresh tokens stay valid, so a client that now gets 401 can still obtain a new pair through
// refresh.
void MakerService::revoke_access_tokens() {
  std::lock_guard lk(mutex_);
  access_.clear();
}

std::string MakerService::issue_access_token(const std::string& email) {
  std::lock_guard lk(mutex_);
  // serial_ is shared with refresh tokens and tickets: after access-4 the next ticket is ticket-5.
  const auto token = "access-" + std::to_string(++serial_);
  access_[token] = email;
  return token;
}

void MakerService::set_pending(std::string body) {
  std::lock_guard lk(mutex_);
  pending_ = std::move(body);
}

void MakerService::set_vetoed(std::string body) {
  std::lock_guard lk(mutex_);
  vetoed_ = std::move(body);
}

FakeReply MakerService::ticket(const RecordedRequest& req) {
  const auto auth = req.header("Authorization");
  std::lock_guard lk(mutex_);
  // substr(7) drops the seven characters of "Bearer " and leaves the bare token for the lookup.
  if (!auth || !auth->starts_with("Bearer ") || !access_.contains(auth->substr(7))) return error_reply(401, "unauthorized");
  const auto t = "ticket-" + std::to_string(++serial_);
  tickets_.insert(t);
  return {200, Json{{"ticket", t}}.dump()};
}

FakeReply MakerService::stream(const RecordedRequest& req) {
  std::lock_guard lk(mutex_);
  // Everything after "ticket=" is taken as the ticket, so a further query parameter makes the
  // lookup fail. The ticket stays in the set, so a reconnect with the same one is accepted too.
  if (!req.query.starts_with("ticket=") || !tickets_.contains(req.query.substr(7))) return error_reply(401, "bad ticket");
  return FakeReply{.open_stream = true};
}

void MakerService::serve_auth() {
  server_.handle("POST", kLogin, [this](const RecordedRequest& r) { return login(r); });
  server_.handle("POST", kRefresh, [this](const RecordedRequest& r) { return refresh(r); });
  server_.handle("GET", kMe, [this](const RecordedRequest& r) { return me(r); });
}

void MakerService::add_account(FakeAccount account) {
  std::lock_guard lk(mutex_);
  // Copied first because the call below moves the account, and the order in which its arguments
  // are evaluated is not fixed.
  auto email = account.email;
  accounts_.insert_or_assign(std::move(email), std::move(account));
}

void MakerService::set_expires_in(std::optional<std::uint64_t> seconds) {
  std::lock_guard lk(mutex_);
  expires_in_ = seconds;
}

void MakerService::revoke_refresh_tokens() {
  std::lock_guard lk(mutex_);
  refresh_.clear();
}

std::string MakerService::issue_refresh_token(const std::string& email) {
  std::lock_guard lk(mutex_);
  const auto token = "refresh-" + std::to_string(++serial_);
  refresh_[token] = email;
  return token;
}

void MakerService::set_random_tokens(bool on) {
  std::lock_guard lk(mutex_);
  random_tokens_ = on;
}

std::vector<std::string> MakerService::issued_tokens() const {
  std::lock_guard lk(mutex_);
  return issued_;
}

// Issues and records both tokens and builds the reply body for login and refresh. With with_user
// set the account has to exist, as at() throws otherwise; expires_in is left out of the reply
// while none is set.
std::string MakerService::token_pair(const std::string& email, bool with_user) {
  // Called with mutex_ held.
  const auto n = std::to_string(++serial_);
  const auto random_text = [] {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string t(40, ' ');
    // sizeof counts the terminating null as well, so one less gives the 62 usable characters.
    for (char& c : t) c = kAlphabet[rd() % (sizeof kAlphabet - 1)];
    return t;
  };
  const std::string access = random_tokens_ ? random_text() : "access-" + n;
  const std::string refresh = random_tokens_ ? random_text() : "refresh-" + n;
  Json reply{{"access_token", access}, {"refresh_token", refresh}};
  access_[access] = email;
  refresh_[refresh] = email;
  issued_.push_back(access);
  issued_.push_back(refresh);
  if (with_user) reply["user"] = user_json(accounts_.at(email));
  if (expires_in_) reply["expires_in"] = *expires_in_;
  return reply.dump();
}

FakeReply MakerService::login(const RecordedRequest& req) {
  const auto email = string_member(req.body, "email");
  const auto password = string_member(req.body, "password");
  std::lock_guard lk(mutex_);
  // An unknown email, a missing password and a wrong password end in the same 401 reply.
  const auto it = email ? accounts_.find(*email) : accounts_.end();
  if (it == accounts_.end() || !password || it->second.password != *password)
    return error_reply(401, "Invalid email or password");
  return {200, token_pair(*email, true)};
}

FakeReply MakerService::refresh(const RecordedRequest& req) {
  const auto token = string_member(req.body, "refresh_token");
  std::lock_guard lk(mutex_);
  const auto it = token ? refresh_.find(*token) : refresh_.end();
  if (it == refresh_.end()) return error_reply(401, "invalid refresh token");
  // Copied before the erase, which destroys the string that it->second refers to.
  const std::string email = it->second;
  refresh_.erase(it);  // rotation: each refresh token works once
  return {200, token_pair(email, false)};
}

FakeReply MakerService::me(const RecordedRequest& req) {
  const auto auth = req.header("Authorization");
  std::lock_guard lk(mutex_);
  if (!auth || !auth->starts_with("Bearer ")) return error_reply(401, "unauthorized");
  const auto it = access_.find(auth->substr(7));
  if (it == access_.end()) return error_reply(401, "unauthorized");
  // at() throws for an email without an account, so a token from issue_access_token needs
  // add_account for that email before this route is asked.
  return {200, user_json(accounts_.at(it->second)).dump()};
}

// ---- market data ------------------------------------------------------------------------------------------

bool MakerService::access_token_known(std::string_view token) const {
  std::lock_guard lk(mutex_);
  return access_.contains(std::string(token));
}

// Takes mutex_ itself, so handlers call it before they lock or after their own lock has ended.
bool MakerService::bearer_known(const RecordedRequest& req) const {
  const auto auth = req.header("Authorization");
  std::lock_guard lk(mutex_);
  return auth && auth->starts_with("Bearer ") && access_.contains(auth->substr(7));
}

void MakerService::serve_btc_macro(std::string macro_json) { server_.reply("GET", kBtcMacro, {200, std::move(macro_json)}); }

void MakerService::serve_combos(std::string catalogue_json) { server_.reply("GET", kCombos, {200, std::move(catalogue_json)}); }

void MakerService::serve_funding_rates(std::string reply_json) {
  // The body is captured by value because the handler runs after this call has returned.
  server_.handle("GET", kFundingRates, [this, body = std::move(reply_json)](const RecordedRequest& r) -> FakeReply {
    if (!bearer_known(r)) return error_reply(401, "unauthorized");
    return {200, body};
  });
}

void MakerService::serve_depth(const std::string& symbol, double bid_usd, double ask_usd) {
  server_.handle("GET", kDepthPrefix + symbol, [this, symbol, bid_usd, ask_usd](const RecordedRequest& r) -> FakeReply {
    if (!bearer_known(r)) return error_reply(401, "unauthorized");
    // The query has to be exactly "market=spot" to select spot; an empty or longer one gives
    // "book.futures.l2".
    const std::string market = r.query == "market=spot" ? "spot" : "futures";
    return {200, Json{{"symbol", symbol},
                      {"bid_depth_usd", bid_usd},
                      {"ask_depth_usd", ask_usd},
                      {"source", "book." + market + ".l2"}}
                     .dump()};
  });
}

void MakerService::serve_outcome(const std::string& signal_id, std::string body) {
  server_.reply("GET", kOutcomePrefix + signal_id, {200, std::move(body)});
}

namespace {

std::string url_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "00%3A30" becomes "00:30". A '%' with fewer than two characters after it is copied as it
    // stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Formats UTC and drops the milliseconds: 1500 gives 1970-01-01T00:00:01Z. gmtime_r fills the
// local tm, so concurrent calls share no static buffer.
std::string iso_ms(std::uint64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

void MakerService::serve_candles(std::vector<Candle> candles) {
  {
    std::lock_guard lk(mutex_);
    candles_ = std::move(candles);
  }
  install_candle_route();
}

// A request passes its checks in a fixed order: the general script, the count of rejections, the
// symbol's script, the bearer token, the time range, the late listing, and then the candles.
// Scripted replies therefore go out without a token check, and a reply from the general script
// leaves the rejection count as it was. The locks are taken in short scopes because bearer_known
// locks mutex_ in between.
void MakerService::install_candle_route() {
  server_.handle("GET", kCandlesHistory, [this](const RecordedRequest& r) -> FakeReply {
    {
      std::lock_guard lk(mutex_);
      if (!candle_script_.empty()) {
        FakeReply next = std::move(candle_script_.front());
        candle_script_.erase(candle_script_.begin());
        return next;
      }
      if (reject_candles_ > 0) {
        --reject_candles_;
        return error_reply(401, "unauthorized");
      }
    }
    const std::string symbol = url_decode(query_value(r.query, "symbol"));
    {
      std::lock_guard lk(mutex_);
      if (auto it = symbol_script_.find(symbol); it != symbol_script_.end() && !it->second.empty()) {
        FakeReply next = std::move(it->second.front());
        it->second.erase(it->second.begin());
        return next;
      }
    }
    if (!bearer_known(r)) return error_reply(401, "unauthorized");
    const auto start = signal::time::parse_ts_ms(url_decode(query_value(r.query, "start")));
    const auto end = signal::time::parse_ts_ms(url_decode(query_value(r.query, "end")));
    if (!start || !end) return error_reply(400, "bad range");
    // The lock lasts for this if statement, so the one taken below doesn't lock the mutex twice.
    // An empty replay_late_ turns the check off.
    if (std::lock_guard lk(mutex_); !replay_late_.empty() && symbol == replay_late_ && *start < replay_late_before_)
      return error_reply(404, "symbol not listed");
    Json list = Json::array();
    std::lock_guard lk(mutex_);
    const auto own = symbol_candles_.find({symbol, url_decode(query_value(r.query, "market"))});
    // A list stored for this symbol and market takes precedence; without one, the common candles
    // are served for whatever symbol was asked. The range includes start and excludes end, so
    // adjoining pages share no candle.
    for (const auto& c : own != symbol_candles_.end() ? own->second : candles_)
      if (c.open_time >= *start && c.open_time < *end)
        list.push_back(Json{{"ts", iso_ms(c.open_time)}, {"o", c.o}, {"h", c.h}, {"l", c.l}, {"c", c.c}});
    Json page{{"candles", list}};
    if (candle_source_) page["source"] = *candle_source_;
    if (coverage_interval_ && *end > *start) {
      // With an interval of 3,600,000 a range of 24 hours expects 24 candles, and 18 found give
      // 75.0 percent. A range shorter than one interval expects 0, and the percentage is then set
      // to 0.0 instead of dividing by zero.
      const std::uint64_t expected = (*end - *start) / *coverage_interval_;
      page["coverage"] = Json{{"candle_count", list.size()},
                              {"expected_candles", expected},
                              {"coverage_pct", expected == 0 ? 0.0 : 100.0 * list.size() / expected}};
    }
    return {200, page.dump()};
  });
}

void MakerService::serve_symbol_candles(const std::string& symbol, const std::string& market,
                                        std::vector<Candle> candles) {
  {
    std::lock_guard lk(mutex_);
    symbol_candles_[{symbol, market}] = std::move(candles);
  }
  install_candle_route();
}

// Replaces what was left of the symbol's script; once it is used up, requests get the normal
// answer again. The candle route itself has to be installed by one of the serve methods.
void MakerService::script_symbol_candles(const std::string& symbol, std::vector<FakeReply> replies) {
  std::lock_guard lk(mutex_);
  symbol_script_[symbol] = std::move(replies);
}

// Builds a coin that follows base: its log return is beta times that of base, plus noise. With
// beta 2, no noise and a first price of 10, a base close going from 100 to 110 multiplies the
// price by 1.21, to 12.1. The first candle is flat, as is one where either base close is not
// positive. Open times are copied, so gaps in base appear here too.
std::vector<MakerService::Candle> MakerService::with_beta(const std::vector<Candle>& base, double beta, double noise,
                                                          std::uint64_t seed, double first_price) {
  std::mt19937_64 rng(seed);
  // The distribution requires a positive deviation; 1.0 stands in when noise is off, and eps is
  // then not drawn from.
  std::normal_distribution<double> eps(0.0, noise > 0 ? noise : 1.0);
  std::vector<Candle> out;
  double price = first_price;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const double open = price;
    if (i > 0 && base[i - 1].c > 0 && base[i].c > 0)
      price = open * std::exp(beta * std::log(base[i].c / base[i - 1].c) + (noise > 0 ? eps(rng) : 0.0));
    out.push_back({base[i].open_time, open, std::max(open, price), std::min(open, price), price});
  }
  return out;
}

// Fills the replay windows with hourly candles for BTCUSDT and for coins derived from it by their
// betas. The coin named late answers 404 to ranges that start before the end of the oct2025
// window, and the one named sparse loses the later part of that window.
void MakerService::serve_replay_windows(std::uint64_t seed, const std::vector<std::pair<std::string, double>>& betas,
                                        const std::string& late, const std::string& sparse) {
  std::vector<Candle> btc;
  std::pair<std::uint64_t, std::uint64_t> two_days;  // 2025-10-10, for the sparse coin
  for (std::size_t w = 0; w < riskview::kReplayWindows.size(); ++w) {
    const auto& spec = riskview::kReplayWindows[w];
    const std::uint64_t start = riskview::replay::instant_ms(spec.start), end = riskview::replay::instant_ms(spec.end);
    // Each window has its own seed, and the coins below use seed + 100 + i, so a run repeats with
    // the same seed. Passing end as the current time makes the last candle close at the window's
    // end if that falls on a full hour.
    auto part = random_walk(3'600'000, (end - start) / 3'600'000, seed + w, end, 30'000.0);
    if (spec.id == "may2021") part.erase(part.begin(), part.begin() + 2);
    if (spec.id == "mar2020") part.erase(part.begin());
    if (spec.id == "oct2025") two_days = {start, end};
    btc.insert(btc.end(), part.begin(), part.end());
  }
  // with_beta computes returns between neighbours, so the windows have to be in time order before
  // the coins are derived.
  std::ranges::sort(btc, {}, &Candle::open_time);
  std::vector<std::pair<std::string, std::vector<Candle>>> lists{{"BTCUSDT", btc}};
  for (std::size_t i = 0; i < betas.size(); ++i) {
    auto coin = with_beta(btc, betas[i].second, 0.002, seed + 100 + i, 10.0);
    if (betas[i].first == sparse)
      std::erase_if(coin, [&](const Candle& c) {
        // The first 40 hours stay: the candle opening at hour 39 is kept and the one at hour 40
        // goes, so a 48-hour window would lose 8 candles.
        return c.open_time >= two_days.first + 40 * 3'600'000ull && c.open_time < two_days.second;
      });
    lists.emplace_back(betas[i].first, std::move(coin));
  }
  {
    std::lock_guard lk(mutex_);
    for (auto& [symbol, list] : lists) {
      // The common candles are copied in as they are now, so serve_candles has to run before this
      // method for them to be included.
      list.insert(list.end(), candles_.begin(), candles_.end());
      // futures gets a copy first, because the next line moves the list away.
      symbol_candles_[{symbol, "futures"}] = list;
      symbol_candles_[{symbol, "spot"}] = std::move(list);
    }
    replay_late_ = late;
    replay_late_before_ = two_days.second;
  }
  install_candle_route();
}

void MakerService::set_candle_source(std::optional<std::string> source) {
  std::lock_guard lk(mutex_);
  candle_source_ = std::move(source);
}

void MakerService::set_candle_coverage(std::optional<std::uint64_t> interval_ms) {
  std::lock_guard lk(mutex_);
  coverage_interval_ = interval_ms;
}

// These replies go out in order to whichever symbol is asked next, and replace those still
// waiting.
void MakerService::script_candles(std::vector<FakeReply> replies) {
  std::lock_guard lk(mutex_);
  candle_script_ = std::move(replies);
}

// Makes n candles that end at the last full interval before now_ms, repeatable by seed. With an
// hourly interval and now_ms 10,000,000, last_end is 7,200,000, so n = 2 opens at 0 and 3,600,000.
// n = 3 would begin before time zero and gives an empty list, as does n = 0.
std::vector<MakerService::Candle> MakerService::random_walk(std::uint64_t interval_ms, std::size_t n,
                                                            std::uint64_t seed, std::uint64_t now_ms,
                                                            double first_price) {
  std::vector<Candle> out;
  const std::uint64_t last_end = now_ms - now_ms % interval_ms;
  if (n == 0 || last_end < n * interval_ms) return out;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.01);
  std::uniform_real_distribution<double> wick(0.0, 0.004);
  double price = first_price;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price;
    // The floor keeps the price above zero, which with_beta needs for its logarithms.
    price = std::max(open * (1.0 + step(rng)), 1e-6);
    const double high = std::max(open, price) * (1.0 + wick(rng));
    const double low = std::min(open, price) * (1.0 - wick(rng));
    out.push_back({last_end - (n - i) * interval_ms, open, high, low, price});
  }
  return out;
}

// The next n candle requests that no general script answers get 401, even with a valid token.
void MakerService::reject_candles(std::size_t n) {
  std::lock_guard lk(mutex_);
  reject_candles_ = n;
}

}  // namespace velmora::fakes
