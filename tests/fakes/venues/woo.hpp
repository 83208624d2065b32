#pragma once
// WOO X's API version 3 on 127.0.0.1 (its staging host): the routes the client uses, answered in WOO X's
// shapes and codes from the shared account engine. Every private request is checked as WOO X documents it: the
// key, a millisecond timestamp within 300 s and the lower-case hex HMAC-SHA256 over timestamp + method + request
// path (with "?" and the query) + body. Client order ids must be numbers.
#include <cstdint>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"

namespace velmora::fakes::venues {

class FakeWoo {
 public:
  FakeWoo(std::string api_key, std::string secret);

  // "https://api.staging.woox.io=<base>,https://api.woo.org=<base>", for VELMORA_TEST_ENDPOINTS: the price
  // probe's host is answered here too.
  std::string endpoint_pairs() const;
  FakeHttpServer& server() { return server_; }
  VenueAccount& account() { return account_; }

  // "ONE_WAY" or "HEDGE_MODE".
  void set_position_mode(std::string mode);
  // The key's permissions in the credentials reply, as raw JSON.
  void set_permissions(std::string json);

 private:
  FakeReply route(const std::string& name, const RecordedRequest& r);
  std::optional<FakeReply> check_signature(const RecordedRequest& r) const;
  FakeReply answer(const std::string& name, const RecordedRequest& r);

  FakeHttpServer server_;
  VenueAccount account_;
  std::string api_key_;
  std::string secret_;
  mutable std::mutex mu_;
  std::string position_mode_ = "ONE_WAY";
  std::string permissions_ = R"(["READ","TRADE"])";
};

}  // namespace velmora::fakes::venues
