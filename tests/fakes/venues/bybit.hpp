#pragma once
// Bybit's API version 5 on 127.0.0.1: the routes the client uses, answered in Bybit's shapes and codes from the
// shared account engine. Every private request is checked as Bybit documents it: the key, the time window and
// the HMAC-SHA256 signature over timestamp + key + receive window + query string or body.
// Written from Bybit's documentation at bybit-exchange.github.io/docs/v5: the integration guide (authentication),
// market/instrument, account/wallet-balance and set-margin-mode, position (position info, set-leverage,
// trading-stop), order (create-order, open-order, order-list, cancel-order, cancel-all), order/execution and
// user/apikey-info. A GET carries its parameters in the query and a POST in a JSON body; a method the path does not
// take, a parameter in the other place and an orderType other than Market or Limit are refused with retCode
// 10001. A parameter the route's reference does not list is ignored (or, switched on, refused with 10001): its
// reference does not say which. The order history answers a window of at most seven days (startTime and endTime;
// one alone spans the seven days from or up to it, none the last seven days), up to `limit` (1 to 50, 20 unless
// given) entries a page, newest first, and a nextPageCursor while more remain. It picks orders by their creation
// time, or, switched, by their last update, since the reference does not say which of the two startTime means.
// Orders carry createType and stopOrderType: a position's stop-loss or take-profit fires as an order of its own,
// made when the level was set ("CreateByStopLoss", "StopLoss"; "CreateByTakeProfit", "TakeProfit").
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"

namespace velmora::fakes::venues {

class FakeBybit {
 public:
  FakeBybit(std::string api_key, std::string secret);
  // The secret is wiped, so a test can look for copies left behind by the client alone.
  ~FakeBybit();

  // "https://api-testnet.bybit.com=<base>,https://api.bybit.com=<base>", for VELMORA_TEST_ENDPOINTS.
  std::string endpoint_pairs() const;
  FakeHttpServer& server() { return server_; }
  VenueAccount& account() { return account_; }

  // The readOnly flag and the permission groups of the key-information reply, as raw JSON.
  void set_key_info(std::string result_json);
  void set_time_offset_ms(std::int64_t offset);
  // Hedged accounts answer positionIdx 1 and 2.
  void set_hedged(bool hedged);
  // The instruments listing answers this many failures first.
  void fail_markets(int times);
  // Lists BTC's dated USDT future "BTCUSDT-26DEC25" (delivered 2025-12-26 08:00 UTC) before or after the
  // perpetuals, in the instruments and in the position list.
  void list_dated_future(bool first);
  static constexpr const char* kDatedFuture = "BTCUSDT-26DEC25";
  // Also switched on for every fake built while VELMORA_FAKE_BYBIT_STRICT is set, so that the Bybit tests can be
  // run so.
  void refuse_unlisted_params(bool refuse);
  void history_by_update(bool by_update);

 private:
  FakeReply route(const std::string& name, const RecordedRequest& r);
  std::optional<FakeReply> check_signature(const RecordedRequest& r) const;
  FakeReply answer(const std::string& name, const RecordedRequest& r);

  FakeHttpServer server_;
  VenueAccount account_;
  std::string api_key_;
  std::string secret_;
  mutable std::mutex mu_;
  std::string key_info_;
  std::int64_t offset_ms_ = 0;
  bool hedged_ = false;
  int market_failures_ = 0;
  std::optional<bool> dated_first_;
  bool refuse_unlisted_ = false;
  bool history_by_update_ = false;
};

// Bybit's HMAC-SHA256 of a request, in lower-case hex, written from Bybit's documentation.
std::string bybit_reference_signature(const std::string& secret, const std::string& payload);

}  // namespace velmora::fakes::venues
