#pragma once
// Bitget's API version 2 on 127.0.0.1: the futures routes the client uses and the spot key-information route,
// answered in Bitget's shapes and codes from the shared account engine. Every private request is checked as
// Bitget documents it: key, passphrase, a millisecond timestamp within 30 s and the Base64 HMAC-SHA256 over
// timestamp + method + request path (with "?" and the query) + body; a demo key needs "paptrading: 1" and names
// its contracts, product type and margin coin the demo way (SBTCSUSDT, "SUSDT-FUTURES", "SUSDT").
// Written from Bitget's documentation at bitget.com/api-doc: common (signature, demo trading), contract market
// (contracts, ticker), account (accounts, set-margin-mode, set-leverage), position (all-position), trade
// (place-order, detail, orders-pending, orders-history, cancel-order, fills) and plan (place-tpsl-order,
// orders-plan-pending, orders-plan-history, cancel-plan-order), spot account info. A GET carries its parameters in
// the query and a POST in a JSON body; a method the path does not take, a parameter in the other place, and an
// orderType or planType the pages do not list are refused in Bitget's {"code","msg"} shape.
#include <cstdint>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"

namespace velmora::fakes::venues {

class FakeBitget {
 public:
  FakeBitget(std::string api_key, std::string secret, std::string passphrase, bool demo = true);

  // "https://api.bitget.com=<base>", for VELMORA_TEST_ENDPOINTS: the price probes share the host.
  std::string endpoint_pairs() const;
  FakeHttpServer& server() { return server_; }
  VenueAccount& account() { return account_; }

  // The key-information reply's "authorities", as raw JSON.
  void set_authorities(std::string json);
  // "one_way_mode" or "hedge_mode".
  void set_pos_mode(std::string mode);

 private:
  FakeReply route(const std::string& name, const RecordedRequest& r);
  std::optional<FakeReply> check_signature(const RecordedRequest& r) const;
  FakeReply answer(const std::string& name, const RecordedRequest& r);

  FakeHttpServer server_;
  VenueAccount account_;
  std::string api_key_;
  std::string secret_;
  std::string passphrase_;
  bool demo_;
  mutable std::mutex mu_;
  std::string authorities_ = R"(["coor","coow","cpor","cpow"])";
  std::string pos_mode_ = "one_way_mode";
};

}  // namespace velmora::fakes::venues
