#include "bot/strategy/records.hpp"

namespace velmora::bot::strategy {

std::string_view kind_name(StrategyKind k) { return json::Codec<StrategyKind>::name(k); }

std::vector<std::string> kind_names(std::span<const StrategyKind> kinds) {
  std::vector<std::string> out;
  out.reserve(kinds.size());
  for (StrategyKind k : kinds) out.emplace_back(kind_name(k));
  return out;
}

std::string_view exit_reason_name(ExitReason r) { return json::Codec<ExitReason>::name(r); }

std::string_view exit_reason_name(std::string_view reason) {
  if (reason == "liquidation") return "liq";
  if (reason == "max_loss") return "maxLoss";
  if (reason == "sl" || reason == "tp" || reason == "breakeven" || reason == "horizon") return reason;
  return "other";
}

}  // namespace velmora::bot::strategy

namespace velmora::json {

Value Codec<bot::strategy::OrderRole>::write(const bot::strategy::OrderRole& r) {
  Value obj = Value::object();
  auto& members = obj.get_ref<Value::object_t&>();
  members.emplace_back("role", std::string(kNames[static_cast<std::size_t>(r.role)]));
  if (r.has_index()) members.emplace_back("index", r.index);
  return obj;
}

shape::Type Codec<bot::strategy::OrderRole>::describe(shape::Registry& reg) {
  return reg.define<bot::strategy::OrderRole>([](shape::Registry& inner) {
    shape::Definition d;
    d.form = shape::Definition::Form::Tagged;
    d.readable = false;
    d.tag_key = "role";
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      bot::strategy::OrderRole role{static_cast<bot::strategy::OrderRole::Kind>(i), 0};
      d.variants.push_back(shape::Case{std::string(kNames[i]), {}});
      if (role.has_index()) d.variants.back().members.push_back(shape::Member{"index", shape::of<std::uint16_t>(inner), true});
    }
    return d;
  });
}

}  // namespace velmora::json
