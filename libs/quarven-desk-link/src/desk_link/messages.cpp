#include "desk_link/messages.hpp"

#include <fmt/format.h>

#include "json/outside.hpp"
#include "json/text.hpp"

namespace velmora::desk_link {

// A member named twice is refused even where the command would ignore it: no second value is silently dropped.
Result<Command> read_command(std::string_view text) { return json::read_text_unique<Command>(text); }

std::string write_command(const Command& c) { return json::write_text(c); }

Outcome Outcome::code(std::string code) { return Outcome(std::move(code), {}); }

Outcome Outcome::closed(std::int64_t closed, std::int64_t pending) {
  if (pending == 0) return Outcome("closed", {{"closed", closed}});
  return Outcome("closed_partial", {{"closed", closed}, {"pending", pending}});
}

Outcome Outcome::started(const std::vector<BotSelector>& kinds) {
  Counts counts;
  for (BotSelector k : kinds)
    if (k != BotSelector::All) counts.insert_or_assign(std::string(json::Codec<BotSelector>::name(k)), 1);
  return Outcome("started", std::move(counts));
}

Outcome Outcome::stopped(std::int64_t open) { return Outcome("stopped", {{"open", open}}); }

std::int64_t Outcome::count(std::string_view key) const {
  const auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

std::string Outcome::describe() const {
  // Only a count of exactly 1 is singular.
  auto plural = [](std::int64_t n) { return n == 1 ? "" : "s"; };
  if (code_ == "closed") {
    const auto closed = count("closed");
    return fmt::format("{} position{} closed", closed, plural(closed));
  }
  if (code_ == "closed_partial") {
    const auto closed = count("closed");
    return fmt::format("{} position{} closed, {} could not be priced and will close next round", closed,
                       plural(closed), count("pending"));
  }
  if (code_ == "started") {
    std::string text = "started: ";
    bool first = true;
    for (std::string_view kind : {"futures", "spot", "pump"}) {
      if (count(kind) != 1) continue;
      if (!first) text += ", ";
      text += kind;
      first = false;
    }
    return text;
  }
  if (code_ == "stopped") {
    const auto open = count("open");
    return fmt::format("not opening new positions; {} open position{} still managed", open, plural(open));
  }
  if (code_ == "start_failed") return "the bot could not be started";
  if (code_ == "nothing_to_start") return "no configured bot to start";
  if (code_ == "kill_switch_tripped") return "daily loss stop is active; cannot start until the next UTC day";
  return code_;
}

json::Value message_value(const DeskMessage& m) {
  json::Value o = json::Value::object();
  auto& members = o.get_ref<json::Value::object_t&>();
  if (const auto* h = std::get_if<Heartbeat>(&m)) {
    members.emplace_back("msg", "heartbeat");
    members.emplace_back("at_ms", h->at_ms);
  } else if (const auto* s = std::get_if<DeskStatus>(&m)) {
    members.emplace_back("msg", "status");
    json::Value status = json::Codec<DeskStatus>::write(*s);
    for (auto& member : status.get_ref<json::Value::object_t&>()) members.push_back(std::move(member));
  } else {
    const Ack& a = std::get<Ack>(m);
    members.emplace_back("msg", "ack");
    members.emplace_back("for_seq", a.for_seq);
    members.emplace_back("applied", a.applied);
    members.emplace_back("at_ms", a.at_ms);
    members.emplace_back("detail", a.detail);
    if (a.reply) members.emplace_back("reply", json::Codec<Outcome>::write(*a.reply));
  }
  return o;
}

std::string write_message(const DeskMessage& m) { return json::to_text(message_value(m)); }

}  // namespace velmora::desk_link

namespace velmora::json {

Value Codec<desk_link::Outcome>::write(const desk_link::Outcome& o) {
  Value v = Value::object();
  auto& members = v.get_ref<Value::object_t&>();
  members.emplace_back("code", o.code());
  for (const auto& [key, n] : o.counts()) members.emplace_back(key, n);
  return v;
}

}  // namespace velmora::json
