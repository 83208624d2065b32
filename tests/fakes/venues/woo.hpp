#pragma once
// WOO X's API version 3 on 127.0.0.1 (its staging host), written from WOO X's own documentation at
// developer.woox.io: the integration guide (authentication and its request example) and the endpoint pages of
// Trading (place order, place / get / cancel algo order, get order(s), get algo orders, cancel order, transaction
// history), Futures (positions, leverage), Account (info, credentials), Assets (balances) and Public Data
// (instruments). Every private request is checked as the guide says: the key, a millisecond timestamp within
// 300 s and the lower-case hex HMAC-SHA256 over timestamp + method + request path (with "?" and the query) +
// body. A method the path does not take, a parameter in the wrong place (GET and DELETE in the query, POST and PUT
// in a JSON body) or one the page does not list, and an unknown order or algo type are refused in WOO X's error
// shape ({"success":false,"code":-100x,"message":...}). Client order ids must be numbers. Answered from the shared
// account engine, which takes MARKET orders and STOP algo orders.
#include <cstdint>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"
#include "fakes/venues/wire.hpp"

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
  FakeReply route(const RecordedRequest& r);
  std::optional<FakeReply> check_signature(const RecordedRequest& r) const;
  FakeReply answer(const std::string& name, const wire::Json& params);

  FakeHttpServer server_;
  VenueAccount account_;
  std::string api_key_;
  std::string secret_;
  mutable std::mutex mu_;
  std::string position_mode_ = "ONE_WAY";
  std::string permissions_ = R"(["READ","TRADE"])";
};

}  // namespace velmora::fakes::venues
