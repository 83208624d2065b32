#pragma once
// The maker's service as the application sees it, on a FakeHttpServer: accounts that sign in with e-mail and
// password, rotating refresh tokens, the account lookup, the signal stream (tickets for valid access tokens,
// an event stream the test writes to) and the two public backfill pages. Tests script odd replies on server() (a scripted
// reply replaces the stateful one for its path until serve_auth() is called again) and use its hold gates
// and recordings.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace velmora::fakes {

struct FakeAccount {
  std::string id;
  std::string email;
  std::string password;
  std::string role;
  std::string display_name;
};

class MakerService {
 public:
  static constexpr const char* kLogin = "/api/v1/auth/login";
  static constexpr const char* kRefresh = "/api/v1/auth/refresh";
  static constexpr const char* kMe = "/api/v1/auth/me";
  static constexpr const char* kTicket = "/api/v1/stream/ticket";
  static constexpr const char* kStream = "/api/v1/stream";
  static constexpr const char* kPending = "/api/public/signals/pending";
  static constexpr const char* kVetoed = "/api/public/signals/vetoed";

  MakerService();

  FakeHttpServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  void add_account(FakeAccount account);
  // The lifetime sent with every token pair from now on; none leaves "expires_in" out.
  void set_expires_in(std::optional<std::uint64_t> seconds);
  // (Re)installs the stateful handlers of the three auth paths.
  void serve_auth();
  // From now on, token pairs are random 40-character texts instead of "access-<n>" and "refresh-<n>".
  void set_random_tokens(bool on);
  // Every access and refresh token issued by a sign-in or a refresh so far, in order.
  std::vector<std::string> issued_tokens() const;

  // (Re)installs the stateful handlers of the ticket, stream and backfill paths.
  void serve_signals();

  // Every refresh token issued so far stops working (the service rejects it with 401).
  void revoke_refresh_tokens();
  // Every access token issued so far is refused by the ticket request, as after a key rotation.
  void revoke_access_tokens();
  // An access token issued for the account, as a sign-in would.
  std::string issue_access_token(const std::string& email);
  // Whether the service issued this access token and still honours it.
  bool access_token_known(std::string_view token) const;

  // The bodies of the pending and vetoed pages (status 200).
  void set_pending(std::string body);
  void set_vetoed(std::string body);

  // Written to every open stream (or to the next one that opens). A stall is simply writing nothing;
  // server().hold(kStream) stalls before the reply head.
  void send_event(std::string_view event, std::string_view data) { server_.push_event(kStream, event, data); }
  void send_heartbeat() { server_.push(kStream, "event: heartbeat\ndata: {}\n\n"); }
  void send_raw(std::string_view text) { server_.push(kStream, text); }
  // Ends the open streams cleanly.
  void disconnect() { server_.close_streams(kStream); }
  bool wait_for_stream(std::size_t n = 1) const { return server_.wait_for_streams(kStream, n); }
  // A refresh token the service accepts, as if another copy of the application had signed in.
  std::string issue_refresh_token(const std::string& email);
  std::size_t count(const char* method, const char* path) const { return server_.requests(method, path).size(); }

  // ---- market data ----------------------------------------------------------------------------------------
  static constexpr const char* kBtcMacro = "/api/v1/market/btc-macro";
  static constexpr const char* kFundingRates = "/api/v1/market/funding-rates";
  static constexpr const char* kDepthPrefix = "/api/v1/market/depth/";
  static constexpr const char* kCandlesHistory = "/api/v1/market/candles/history";
  static constexpr const char* kCombos = "/api/v1/combos";

  // The macro and the combo catalogue answer anyone; funding and depth only a Bearer access token this service
  // issued (401 otherwise). Depth answers with the market asked (".spot." or ".futures.", futures when none)
  // in "source". Each call replaces the answer of its path.
  void serve_btc_macro(std::string macro_json);
  void serve_funding_rates(std::string reply_json);
  void serve_depth(const std::string& symbol, double bid_usd, double ask_usd);
  void serve_combos(std::string catalogue_json);
  std::size_t depth_hits(const std::string& symbol) const { return count("GET", (kDepthPrefix + symbol).c_str()); }

  // ---- signal outcomes and candle history ------------------------------------------------------------------
  static constexpr const char* kOutcomePrefix = "/api/public/signals/";

  // The public outcome of one signal: the body answered with status 200 (anyone may ask).
  void serve_outcome(const std::string& signal_id, std::string body);
  std::size_t outcome_hits(const std::string& signal_id) const {
    return count("GET", (kOutcomePrefix + signal_id).c_str());
  }

  struct Candle {
    std::uint64_t open_time = 0;
    double o = 0, h = 0, l = 0, c = 0;
  };
  // The history of every symbol and market: the candles whose open time lies in [start, end) of the query,
  // in the order given, for a Bearer access token this service issued (401 otherwise). The next `n` requests
  // are refused with 401 whatever their token.
  void serve_candles(std::vector<Candle> candles);
  void reject_candles(std::size_t n);
  // The "source" of every page ("fake" at first); none leaves the member out.
  void set_candle_source(std::optional<std::string> source);
  // With an interval, every page carries a coverage object: its candle count, the intervals of its range
  // and their ratio in percent.
  void set_candle_coverage(std::optional<std::uint64_t> interval_ms);
  // Replies to the next history requests, one each, before any other answer (401s included).
  void script_candles(std::vector<FakeReply> replies);
  // One symbol's own history on one market ("futures" or "spot"), answered in place of the shared one;
  // its scripted replies come first, one per request of that symbol.
  void serve_symbol_candles(const std::string& symbol, const std::string& market, std::vector<Candle> candles);
  void script_symbol_candles(const std::string& symbol, std::vector<FakeReply> replies);
  // `n` bars of a seeded random walk at the interval, the last one finished before `now_ms`.
  static std::vector<Candle> random_walk(std::uint64_t interval_ms, std::size_t n, std::uint64_t seed,
                                         std::uint64_t now_ms, double first_price = 100.0);
  // A coin that follows `base` with the given beta on its log returns, plus seeded noise of that size.
  static std::vector<Candle> with_beta(const std::vector<Candle>& base, double beta, double noise, std::uint64_t seed,
                                       double first_price = 10.0);
  // The crash replay's five windows (2020-2025) on both markets, from the generators: BTC a seeded walk per window
  // holding 22 of the 24 hours of 2021-05-19 and 23 of 2020-03-12; each coin of `betas` following it with its
  // beta; `late` listed after every window (404 for them); `sparse` holding 40 of the 48 hours of 2025-10-10.
  // Each symbol keeps its share of the shared history after its window bars: serve that first.
  void serve_replay_windows(std::uint64_t seed, const std::vector<std::pair<std::string, double>>& betas,
                            const std::string& late, const std::string& sparse);

 private:
  FakeReply login(const RecordedRequest& req);
  FakeReply refresh(const RecordedRequest& req);
  FakeReply me(const RecordedRequest& req);
  FakeReply ticket(const RecordedRequest& req);
  FakeReply stream(const RecordedRequest& req);
  std::string token_pair(const std::string& email, bool with_user);
  bool bearer_known(const RecordedRequest& req) const;
  void install_candle_route();

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAccount> accounts_;     // by e-mail
  std::map<std::string, std::string> refresh_;      // live refresh token -> e-mail
  std::map<std::string, std::string> access_;       // access token -> e-mail
  std::set<std::string> tickets_;
  std::string pending_ = R"({"signals":[],"total":0})";
  std::string vetoed_ = R"({"data":[]})";
  std::optional<std::uint64_t> expires_in_ = 3600;
  std::uint64_t serial_ = 0;
  bool random_tokens_ = false;
  std::vector<std::string> issued_;
  std::vector<Candle> candles_;
  std::size_t reject_candles_ = 0;
  std::optional<std::string> candle_source_ = "fake";
  std::optional<std::uint64_t> coverage_interval_;
  std::vector<FakeReply> candle_script_;  // next first
  std::map<std::pair<std::string, std::string>, std::vector<Candle>> symbol_candles_;  // (symbol, market)
  std::map<std::string, std::vector<FakeReply>> symbol_script_;
  std::string replay_late_;
  std::uint64_t replay_late_before_ = 0;  // ranges starting before this answer 404 for replay_late_
};

}  // namespace velmora::fakes
