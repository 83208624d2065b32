#pragma once
// An in-process venue client for the adapter's tests: every call is recorded with its arguments in order, and
// answers what the test scripted for that operation (replies, errors or throws, in turn; the last repeats).
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/venue/client.hpp"

namespace velmora::fakes::venues {

namespace vc = exchange::venue::client;

struct ScriptedStep {
  std::optional<vc::Value> reply;
  std::optional<vc::ClientError> error;
  std::optional<std::string> thrown;  // thrown as std::runtime_error
};

struct RecordedCall {
  std::string op;
  vc::Value args;  // the arguments in order, as an array
};

// The shared state of one client, so a test keeps hold of it after the pool takes the client.
struct Script {
  std::mutex mu;
  std::vector<RecordedCall> calls;
  std::map<std::string, std::vector<ScriptedStep>, std::less<>> steps;
  std::map<std::string, std::size_t, std::less<>> next;
  std::vector<vc::Value> markets;  // unified markets
  bool sandbox = false;

  void on(const std::string& op, std::vector<ScriptedStep> replies);
  std::vector<RecordedCall> calls_of(std::string_view op);
  std::size_t count(std::string_view op);
};

ScriptedStep reply(vc::Value v);
ScriptedStep error(vc::ErrorClass cls, std::string message = "scripted");
ScriptedStep thrown(std::string what);

class ScriptedClient final : public vc::Client {
 public:
  explicit ScriptedClient(std::shared_ptr<Script> script) : s_(std::move(script)) {}

  vc::ClientResult<void> load_markets(bool reload, const vc::Value& params) override;
  vc::ClientResult<vc::Value> market(std::string_view symbol) override;
  vc::ClientResult<void> set_sandbox_mode(bool on) override;
  vc::ClientResult<vc::Value> fetch_balance(const vc::Value& params) override;
  vc::ClientResult<vc::Value> fetch_positions(const std::vector<std::string>& symbols,
                                              const vc::Value& params) override;
  vc::ClientResult<vc::Value> fetch_position_mode(std::string_view symbol, const vc::Value& params) override;
  vc::ClientResult<vc::Value> set_margin_mode(std::string_view mode, std::string_view symbol,
                                              const vc::Value& params) override;
  vc::ClientResult<vc::Value> set_leverage(std::int64_t leverage, std::string_view symbol,
                                           const vc::Value& params) override;
  vc::ClientResult<vc::Value> create_order(std::string_view symbol, std::string_view type, std::string_view side,
                                           double amount, std::optional<double> price,
                                           const vc::Value& params) override;
  vc::ClientResult<vc::Value> fetch_order(std::string_view id, std::string_view symbol,
                                          const vc::Value& params) override;
  vc::ClientResult<vc::Value> fetch_order_by_client_id(std::string_view client_id, std::string_view symbol) override;
  vc::ClientResult<vc::Value> fetch_open_orders(std::string_view symbol, std::optional<std::int64_t> since,
                                                std::optional<std::int64_t> limit, const vc::Value& params) override;
  vc::ClientResult<vc::Value> fetch_closed_orders(std::string_view symbol, std::optional<std::int64_t> since,
                                                  std::optional<std::int64_t> limit, const vc::Value& params) override;
  vc::ClientResult<vc::Value> cancel_order(std::string_view id, std::string_view symbol,
                                           const vc::Value& params) override;
  vc::ClientResult<vc::Value> cancel_all_orders(std::string_view symbol, const vc::Value& params) override;
  vc::ClientResult<vc::Value> fetch_my_trades(std::string_view symbol, std::optional<std::int64_t> since,
                                              std::optional<std::int64_t> limit, const vc::Value& params) override;
  vc::ClientResult<vc::Value> request(std::string_view section, std::string_view method, std::string_view path,
                                      const vc::Value& params) override;

 private:
  vc::ClientResult<vc::Value> answer(std::string op, vc::Value args);
  std::shared_ptr<Script> s_;
};

// A unified linear USDT swap market as the client shows it.
vc::Value unified_market(std::string base, double contract_size = 1.0, double amount_step = 0.001, double tick = 0.1,
                         std::string margin = "USDT");

}  // namespace velmora::fakes::venues
