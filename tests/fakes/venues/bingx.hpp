#pragma once
// BingX's perpetual-swap API on 127.0.0.1: the routes the client uses, answered in BingX's shapes and codes from
// the shared account engine, quantities in coins. Every private request is checked as BingX documents it: the
// X-BX-APIKEY header, a millisecond timestamp within the receive window, and the signature, a hex HMAC-SHA256 of
// the query text before "&signature=".
// Written from BingX's documentation at bingx-api.github.io/docs (perpetual swap V2): authentication and the
// signature example, market (contracts, price), account (balance, positions, API permissions) and trade
// (marginType, leverage, position side dual, order, openOrders, allOrders, cancel, allOpenOrders, fillHistory).
// Every parameter goes in the query, whatever the method; a method the path does not take, a body, an order type
// the page does not list and, on a one-way account, a positionSide other than BOTH are refused in BingX's
// {"code","msg"} shape.
#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"

namespace velmora::fakes::venues {

class FakeBingx {
 public:
  FakeBingx(std::string api_key, std::string secret);

  // "https://open-api-vst.bingx.com=<base>", for VELMORA_TEST_ENDPOINTS (production shares its host with the
  // price probes, so a test that needs it maps it itself).
  std::string endpoint_pairs() const;
  FakeHttpServer& server() { return server_; }
  // Symbols are BingX's ("BTC-USDT").
  VenueAccount& account() { return account_; }

  // Faults queued under this name reach trigger orders alone, before any queued for the order route they share
  // with market orders.
  static constexpr const char* kTriggerOrders = "POST /openApi/swap/v2/trade/order (trigger)";
  // Orders are listed and read without their client ids: the adapter knows its own by kind, trigger and time.
  void list_without_client_ids();

  // The reading of a public report, against BingX's reference (the default, where a quantity may not come with
  // closePosition): a one-way account refuses a closePosition stop or take-profit sent without a quantity, with
  // 109400 "parameter quantity or stopPrice is must".
  void refuse_close_position_without_quantity();
  // BingX's error table: a second close-position stop (take-profit) of a position is refused while one rests, with
  // 110406 (110407) "A Stop Loss (Take Profit) order already exists for this position. Cancel the existing one first."
  void refuse_second_close_position();

  // The data object of the API-permission reply, as raw JSON.
  void set_permissions(std::string data_json);
  void set_time_offset_ms(std::int64_t offset);
  void set_hedged(bool hedged);
  // The name the balance is given in ("VST" on the demo).
  void set_balance_asset(std::string asset);
  std::string margin_type() const;

 private:
  FakeReply route(const std::string& name, const RecordedRequest& r);
  std::optional<FakeReply> check_signature(const RecordedRequest& r) const;
  FakeReply answer(const std::string& name, const RecordedRequest& r);
  bool is_whole(const std::string& order_id) const;
  nlohmann::ordered_json shown(const VenueAccount::Order& o) const;

  FakeHttpServer server_;
  VenueAccount account_;
  std::string api_key_;
  std::string secret_;
  mutable std::mutex mu_;
  std::string permissions_;
  std::int64_t offset_ms_ = 0;
  bool hedged_ = false;
  bool hide_client_ids_ = false;
  bool refuse_unsized_close_ = false;
  bool refuse_second_close_ = false;
  std::string asset_ = "VST";
  std::string margin_type_ = "CROSSED";
  std::set<std::string> whole_;  // the ids of orders that close the whole position
};

}  // namespace velmora::fakes::venues
