#include "fakes/venues/scripted_client.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora::fakes::venues {
namespace {

vc::Value opt(std::optional<std::int64_t> v) { return v ? vc::Value(*v) : vc::Value(); }

}  // namespace

void Script::on(const std::string& op, std::vector<ScriptedStep> replies) {
  std::lock_guard lk(mu);
  steps[op] = std::move(replies);
  next[op] = 0;
}

std::vector<RecordedCall> Script::calls_of(std::string_view op) {
  std::lock_guard lk(mu);
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls)
    if (c.op == op) out.push_back(c);
  return out;
}

std::size_t Script::count(std::string_view op) { return calls_of(op).size(); }

ScriptedStep reply(vc::Value v) { return ScriptedStep{std::move(v), std::nullopt, std::nullopt}; }
ScriptedStep error(vc::ErrorClass cls, std::string message) {
  return ScriptedStep{std::nullopt, vc::ClientError{cls, std::move(message)}, std::nullopt};
}
ScriptedStep thrown(std::string what) { return ScriptedStep{std::nullopt, std::nullopt, std::move(what)}; }

vc::ClientResult<vc::Value> ScriptedClient::answer(std::string op, vc::Value args) {
  ScriptedStep step;
  {
    std::lock_guard lk(s_->mu);
    s_->calls.push_back(RecordedCall{op, std::move(args)});
    const auto it = s_->steps.find(op);
    if (it == s_->steps.end() || it->second.empty()) return vc::Value::array();
    std::size_t& n = s_->next[op];
    step = it->second[std::min(n, it->second.size() - 1)];
    ++n;
  }
  if (step.thrown) throw std::runtime_error(*step.thrown);
  if (step.error) return std::unexpected(*step.error);
  return step.reply.value_or(vc::Value());
}

vc::ClientResult<void> ScriptedClient::load_markets(bool reload, const vc::Value& params) {
  auto r = answer("loadMarkets", vc::Value::array({reload, params}));
  if (!r) return std::unexpected(r.error());
  return {};
}

vc::ClientResult<vc::Value> ScriptedClient::market(std::string_view symbol) {
  std::lock_guard lk(s_->mu);
  for (const vc::Value& m : s_->markets)
    if (m["symbol"] == symbol) return m;
  return std::unexpected(vc::ClientError{vc::ErrorClass::BadSymbol, "no market " + std::string(symbol)});
}

vc::ClientResult<void> ScriptedClient::set_sandbox_mode(bool on) {
  auto r = answer("setSandboxMode", vc::Value::array({on}));
  if (!r) return std::unexpected(r.error());
  std::lock_guard lk(s_->mu);
  s_->sandbox = on;
  return {};
}

vc::ClientResult<vc::Value> ScriptedClient::fetch_balance(const vc::Value& params) {
  return answer("fetchBalance", vc::Value::array({params}));
}

vc::ClientResult<vc::Value> ScriptedClient::fetch_positions(const std::vector<std::string>& symbols,
                                                            const vc::Value& params) {
  return answer("fetchPositions", vc::Value::array({symbols, params}));
}

vc::ClientResult<vc::Value> ScriptedClient::fetch_position_mode(std::string_view symbol, const vc::Value& params) {
  return answer("fetchPositionMode", vc::Value::array({symbol, params}));
}

vc::ClientResult<vc::Value> ScriptedClient::set_margin_mode(std::string_view mode, std::string_view symbol,
                                                            const vc::Value& params) {
  return answer("setMarginMode", vc::Value::array({mode, symbol, params}));
}

vc::ClientResult<vc::Value> ScriptedClient::set_leverage(std::int64_t leverage, std::string_view symbol,
                                                         const vc::Value& params) {
  return answer("setLeverage", vc::Value::array({leverage, symbol, params}));
}

vc::ClientResult<vc::Value> ScriptedClient::create_order(std::string_view symbol, std::string_view type,
                                                         std::string_view side, double amount,
                                                         std::optional<double> price, const vc::Value& params) {
  return answer("createOrder",
                vc::Value::array({symbol, type, side, amount, price ? vc::Value(*price) : vc::Value(), params}));
}

vc::ClientResult<vc::Value> ScriptedClient::fetch_order(std::string_view id, std::string_view symbol,
                                                        const vc::Value& params) {
  return answer("fetchOrder", vc::Value::array({id, symbol, params}));
}

vc::ClientResult<vc::Value> ScriptedClient::fetch_order_by_client_id(std::string_view client_id,
                                                                     std::string_view symbol) {
  return answer("fetchOrderByClientId", vc::Value::array({client_id, symbol}));
}

vc::ClientResult<vc::Value> ScriptedClient::fetch_open_orders(std::string_view symbol,
                                                              std::optional<std::int64_t> since,
                                                              std::optional<std::int64_t> limit,
                                                              const vc::Value& params) {
  return answer("fetchOpenOrders", vc::Value::array({symbol, opt(since), opt(limit), params}));
}

vc::ClientResult<vc::Value> ScriptedClient::fetch_closed_orders(std::string_view symbol,
                                                                std::optional<std::int64_t> since,
                                                                std::optional<std::int64_t> limit,
                                                                const vc::Value& params) {
  return answer("fetchClosedOrders", vc::Value::array({symbol, opt(since), opt(limit), params}));
}

vc::ClientResult<vc::Value> ScriptedClient::cancel_order(std::string_view id, std::string_view symbol,
                                                         const vc::Value& params) {
  return answer("cancelOrder", vc::Value::array({id, symbol, params}));
}

vc::ClientResult<vc::Value> ScriptedClient::cancel_all_orders(std::string_view symbol, const vc::Value& params) {
  return answer("cancelAllOrders", vc::Value::array({symbol, params}));
}

vc::ClientResult<vc::Value> ScriptedClient::fetch_my_trades(std::string_view symbol, std::optional<std::int64_t> since,
                                                            std::optional<std::int64_t> limit,
                                                            const vc::Value& params) {
  return answer("fetchMyTrades", vc::Value::array({symbol, opt(since), opt(limit), params}));
}

vc::ClientResult<vc::Value> ScriptedClient::request(std::string_view section, std::string_view method,
                                                    std::string_view path, const vc::Value& params) {
  return answer("request", vc::Value::array({section, method, path, params}));
}

vc::Value unified_market(std::string base, double contract_size, double amount_step, double tick, std::string margin) {
  return vc::Value{{"id", base + margin},
                   {"symbol", base + "/" + margin + ":" + margin},
                   {"swap", true},
                   {"active", true},
                   {"linear", true},
                   {"contractSize", contract_size},
                   {"precision", {{"amount", amount_step}, {"price", tick}}},
                   {"limits", {{"amount", {{"min", amount_step}, {"max", 1000}}}, {"cost", {{"min", 5}}}}}};
}

}  // namespace velmora::fakes::venues
