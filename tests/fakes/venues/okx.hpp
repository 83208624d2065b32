#pragma once
// OKX's API version 5 on 127.0.0.1: the routes the client uses, answered in OKX's shapes and codes from the
// shared account engine, algo orders included (resting, firing on the price, amended, cancelled, listed). Every
// private request is checked as OKX documents it: key, passphrase, a timestamp within 30 s and the Base64
// HMAC-SHA256 over timestamp + method + request path + body; with demo on, the "x-simulated-trading: 1" header.
// Written from OKX's documentation at okx.com/docs-v5/en: REST authentication and demo trading; Trading Account
// (balance, positions, config, set-leverage); Order Book Trading, Trade (place, get, cancel order, orders-pending,
// orders-history, fills) and Algo Trading (place, get, amend, cancel algo orders, orders-algo-pending); Public
// Data (instruments). A GET carries its parameters in the query and a POST in a JSON body; a method the path does
// not take, a parameter in the other place, and an ordType or algo ordType the pages do not list are refused in
// OKX's {"code","msg","data"} shape.
#include <cstdint>
#include <map>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"

namespace velmora::fakes::venues {

class FakeOkx {
 public:
  // `demo`: the key is a demo-trading key; requests without the demo header are refused as OKX refuses them.
  FakeOkx(std::string api_key, std::string secret, std::string passphrase, bool demo = true);

  // "https://www.okx.com=<base>", for VELMORA_TEST_ENDPOINTS: the price probes share the host.
  std::string endpoint_pairs() const;
  FakeHttpServer& server() { return server_; }
  VenueAccount& account() { return account_; }

  void set_perm(std::string perm);
  void set_time_offset_ms(std::int64_t offset);
  // Amends are answered as accepted and change nothing.
  void set_amend_ignored(bool ignored);
  // Pending-algo queries of this order type answer OKX's rate limit.
  void fail_pending_query(std::string ord_type);
  // The next algo order placed is left out of the `listings` pending-algo listings after it (a lagging read side).
  void unlisted_next_algo(int listings);

  // One algo order as OKX holds it: a one-way stop order ("conditional") performs its stop-loss only, even when
  // given both triggers; "oco" carries both, and the first leg to fire cancels the other. A close-the-position
  // order (closeFraction "1") is one per position.
  struct Algo {
    std::string algo_id;
    std::string client_id;
    std::string inst_id;
    std::string ord_type;
    bool closes_position = false;
    double sl_trigger = 0.0;  // 0: no stop-loss leg
    double tp_trigger = 0.0;  // 0: no take-profit leg
    std::string sl_order;     // the account engine's trigger order of each leg
    std::string tp_order;
    double size = 0.0;        // contracts of a sized order ("sz"); 0 for one that closes the position
    std::string side;
    std::uint64_t time = 0;
  };
  std::vector<Algo> algos() const;
  // An algo order with no client id, as one placed by hand on the venue's site.
  std::string add_foreign_algo(const std::string& inst_id, const std::string& ord_type, double trigger);
  // A one-way order for the position placed outside the application: a stop-loss, a take-profit (a trigger of 0
  // leaves that leg out), closing the whole position or reduce-only for its size; by hand on the site (no client
  // id), or under the algoClOrdId given (another installation's, an earlier run's).
  std::string add_user_algo(const std::string& inst_id, double sl_trigger, double tp_trigger, bool closes_position,
                            const std::string& client_id = "");

 private:
  FakeReply route(const std::string& name, const RecordedRequest& r);
  std::optional<FakeReply> check_signature(const RecordedRequest& r) const;
  FakeReply answer(const std::string& name, const RecordedRequest& r);
  // "live", "effective" or "canceled", and the leg that fired ("sl" or "tp", else empty).
  std::pair<std::string, std::string> algo_state(const Algo& a) const;
  // The leg left of an "oco" whose other leg fired is cancelled.
  void settle_locked();

  FakeHttpServer server_;
  VenueAccount account_;
  std::string api_key_;
  std::string secret_;
  std::string passphrase_;
  bool demo_;
  mutable std::mutex mu_;
  std::string perm_ = "read_only,trade";
  std::int64_t offset_ms_ = 0;
  bool amend_ignored_ = false;
  std::string failing_pending_;
  int unlisted_next_ = 0;
  int unlisted_listings_ = 0;
  std::string unlisted_id_;
  std::vector<Algo> algos_;
  std::uint64_t next_algo_ = 700000;
};

// OKX's signature of a prehash text: Base64 of HMAC-SHA256, written from OKX's documentation.
std::string okx_reference_signature(const std::string& secret, const std::string& prehash);

}  // namespace velmora::fakes::venues
