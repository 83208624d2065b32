#pragma once
// Deribit's API version 2 over HTTP on 127.0.0.1 (JSON-RPC replies): the USDC linear perpetuals the client uses,
// answered from the shared account engine, amounts in coins. Private calls are checked as Deribit documents its
// per-request signature (Authorization "deri-hmac-sha256 id=..,ts=..,sig=..,nonce=..", the HMAC-SHA256 of
// timestamp, nonce, method, URI and body, within 60 s), and the login of "public/auth" as its client signature.
// Written from Deribit's documentation at docs.deribit.com: authentication (the HTTP signature and the
// client_signature login with its worked example), public/get_instruments, private/get_account_summary,
// get_positions, buy, sell, get_order_state(_by_label), get_open_orders_by_instrument,
// get_order_history_by_instrument, cancel, cancel_all_by_instrument and get_user_trades_by_instrument_and_time.
// Calls are GETs with their parameters in the query; another method, a body, and an order type the pages do not
// list are refused as JSON-RPC errors.
#include <cstdint>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"

namespace velmora::fakes::venues {

class FakeDeribit {
 public:
  FakeDeribit(std::string api_key, std::string secret);

  // "https://test.deribit.com=<base>", for VELMORA_TEST_ENDPOINTS.
  std::string endpoint_pairs() const;
  FakeHttpServer& server() { return server_; }
  // Symbols are Deribit's instrument names ("BTC_USDC-PERPETUAL").
  VenueAccount& account() { return account_; }

  // The scope a client-signature login is granted.
  void set_scope(std::string scope);
  void set_time_offset_ms(std::int64_t offset);

 private:
  FakeReply route(const std::string& name, const RecordedRequest& r);
  std::optional<FakeReply> check_signature(const RecordedRequest& r) const;
  FakeReply answer(const std::string& name, const RecordedRequest& r);
  FakeReply login(const RecordedRequest& r) const;

  FakeHttpServer server_;
  VenueAccount account_;
  std::string api_key_;
  std::string secret_;
  mutable std::mutex mu_;
  std::string scope_;
  std::int64_t offset_ms_ = 0;
};

}  // namespace velmora::fakes::venues
