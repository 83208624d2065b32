#pragma once
// Gate's API version 4 (USDT-settled futures) on 127.0.0.1: the routes the client uses, answered in Gate's shapes
// and error labels from the shared account engine, sizes in contracts. Every private request is checked as Gate
// documents it: the KEY header, a Timestamp in seconds within 60 s of the server's, and the SIGN header, a hex
// HMAC-SHA512 over method, path, query, the hex SHA-512 of the body and the timestamp, joined by line feeds.
// Written from Gate's documentation at gate.com/docs/developers/apiv4: APIv4 signed request requirements and
// their two worked examples, Account (main_keys, whose reply shows each key masked), and Futures (contracts,
// accounts, positions, leverage, orders, price-triggered orders, my_trades_timerange). GET and DELETE carry their
// parameters in the query, as does the leverage update; orders go in a JSON body. A method the path does not take,
// a parameter in the other place, and a tif or order_type the pages do not list are refused in Gate's
// {"label","message"} shape.
#include <cstdint>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"

namespace velmora::fakes::venues {

class FakeGate {
 public:
  FakeGate(std::string api_key, std::string secret);

  // "https://fx-api-testnet.gateio.ws=<base>,https://api.gateio.ws=<base>", for VELMORA_TEST_ENDPOINTS.
  std::string endpoint_pairs() const;
  FakeHttpServer& server() { return server_; }
  // Symbols are Gate's contract names ("BTC_USDT"); sizes are contracts.
  VenueAccount& account() { return account_; }

  // The "perms" list of the key in the key listing, as raw JSON.
  void set_key_perms(std::string perms_json);
  // The key the key listing shows; by default this fake's key masked as Gate's example reply shows keys.
  void set_shown_key(std::string shown);
  void set_time_offset_s(std::int64_t offset);
  void set_dual_mode(bool dual);

 private:
  FakeReply route(const std::string& name, const RecordedRequest& r);
  std::optional<FakeReply> check_signature(const RecordedRequest& r) const;
  FakeReply answer(const std::string& name, const RecordedRequest& r);

  FakeHttpServer server_;
  VenueAccount account_;
  std::string api_key_;
  std::string secret_;
  mutable std::mutex mu_;
  std::string perms_;
  std::optional<std::string> shown_key_;
  std::int64_t offset_s_ = 0;
  bool dual_ = false;
};

// Gate's signature of a request, written from Gate's documentation.
std::string gate_reference_signature(const std::string& secret, const std::string& method, const std::string& path,
                                     const std::string& query, const std::string& body, const std::string& timestamp);

}  // namespace velmora::fakes::venues
