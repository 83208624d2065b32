#pragma once
// The maker's service as the application sees it, on a FakeHttpServer: accounts that sign in with e-mail and
// password, rotating refresh tokens, and the account lookup. Tests script odd replies on server() (a scripted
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

  MakerService();

  FakeHttpServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  void add_account(FakeAccount account);
  // The lifetime sent with every token pair from now on; none leaves "expires_in" out.
  void set_expires_in(std::optional<std::uint64_t> seconds);
  // (Re)installs the stateful handlers of the three auth paths.
  void serve_auth();

  // Every refresh token issued so far stops working (the service rejects it with 401).
  void revoke_refresh_tokens();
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

 private:
  FakeReply login(const RecordedRequest& req);
  FakeReply refresh(const RecordedRequest& req);
  FakeReply me(const RecordedRequest& req);
  std::string token_pair(const std::string& email, bool with_user);
  bool bearer_known(const RecordedRequest& req) const;

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAccount> accounts_;     // by e-mail
  std::map<std::string, std::string> refresh_;      // live refresh token -> e-mail
  std::map<std::string, std::string> access_;       // access token -> e-mail
  std::optional<std::uint64_t> expires_in_ = 3600;
  std::uint64_t serial_ = 0;
};

}  // namespace velmora::fakes
