#include "telegram/official.hpp"

#include "json/text.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "telegram/api.hpp"
#include "util/text.hpp"

namespace velmora::telegram::official {

namespace {

using tvlink::api::relay_fail;

std::optional<std::string> trimmed_string(const json::Value& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const std::string_view t = text::trim_ws(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string bot_name(const json::Value& obj) {
  auto name = trimmed_string(obj, "bot");
  if (!name) return std::string(kDefaultOfficialBot);
  const auto at = name->find_first_not_of('@');
  if (at == std::string::npos) return std::string(kDefaultOfficialBot);
  return name->substr(at);
}

bool bool_member(const json::Value& obj, std::string_view key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::uint64_t> time_member(const json::Value& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return tvlink::api::parse_time(*it);
}

Result<json::Value> object_body(std::string_view body) {
  auto v = json::parse_strict(body);
  if (!v || !v->is_object()) return fail("tgBadResponse");
  return std::move(*v);
}

bool relay_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

platform::WipedRequest request(std::string method, std::string_view base, std::string_view suffix,
                               std::string_view token) {
  platform::WipedRequest r;
  r.method = std::move(method);
  r.url = std::string(base) + std::string(kRelayPath) + std::string(suffix);
  r.headers.emplace_back("Authorization", platform::bearer(token));
  return r;
}

platform::WipedRequest post_json(std::string_view base, std::string_view suffix, std::string_view token,
                                std::string body) {
  auto r = request("POST", base, suffix, token);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

}  // namespace

bool is_deep_link(std::string_view link) {
  return link.starts_with(kDeepLinkPrefix) && text::is_valid_utf8(link) && !text::contains_ws(link);
}

RelayError map_error_body(int status, std::string_view body) {
  if (status == 401) return RelayError{RelayError::Kind::SessionExpired, {}};
  if (auto v = json::parse_strict(body); v && v->is_object()) {
    const auto it = v->find("code");
    if (it != v->end() && it->is_string()) {
      const auto& code = it->get_ref<const std::string&>();
      if (code.size() >= 2 && code.size() <= 40 && code.starts_with("tg") && std::ranges::all_of(code, relay_code_char))
        return RelayError::of(code);
    }
  }
  switch (status) {
    case 400:
      return RelayError::of("tgBadText");
    case 409:
      return RelayError::of("tgNotLinked");
    case 429:
      return RelayError::of("tgRateLimited");
    case 502:
      return RelayError::of("tgSendFailed");
    case 503:
      return RelayError::of("tgUnavailable");
    default:
      return RelayError::of("tgHttp|" + std::to_string(status));
  }
}

RelayResult<std::string> map_reply(const platform::HttpClient& client, const platform::HttpRequest& req) {
  auto reply = client.send(req);
  if (!reply) {
    if (reply.error().after_head()) return relay_fail("tgBadResponse");
    return relay_fail(reply.error().kind == platform::HttpErrorKind::timeout ? "tgTimeout" : "ostrelUnreachable");
  }
  std::string body = text::to_valid_utf8(reply->body);
  if (!reply->ok()) return std::unexpected(map_error_body(reply->status, body));
  return body;
}

Result<OfficialRelayStatus> status_reply(std::string_view body) {
  auto v = object_body(body);
  if (!v) return std::unexpected(v.error());
  return OfficialRelayStatus{bool_member(*v, "available"), bot_name(*v), bool_member(*v, "linked"),
                             trimmed_string(*v, "chatLabel"), time_member(*v, "linkedAt")};
}

Result<OfficialLink> link_reply(std::string_view body, std::uint64_t requested_at_ms) {
  auto v = object_body(body);
  if (!v) return std::unexpected(v.error());
  auto code = trimmed_string(*v, "code");
  auto link = trimmed_string(*v, "deepLink");
  if (!code || !link || !is_deep_link(*link)) return fail("tgBadResponse");
  return OfficialLink{std::move(*code), bot_name(*v), std::move(*link),
                      time_member(*v, "expiresAt").value_or(requested_at_ms + kLinkCodeLifetimeMs)};
}

RelayError map_signed_out(RelayError error) {
  if (error.kind == RelayError::Kind::Code && error.code == "tvSignedOut") error.code = "tgSignedOut";
  return error;
}

RelayResult<void> send_text(const platform::HttpClient& client, std::string_view base, std::string_view token,
                            std::string_view text) {
  json::Value body = json::Value::object();
  body["text"] = limit_text(text);
  auto reply = map_reply(client, post_json(base, "/send", token, json::to_text(body)));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto v = object_body(*reply);
  if (!v) return relay_fail(v.error());
  if (!bool_member(*v, "ok")) return relay_fail("tgSendFailed");
  return {};
}

RelayResult<OfficialRelayStatus> status(const platform::HttpClient& client, std::string_view base,
                                        std::string_view token) {
  auto reply = map_reply(client, request("GET", base, "", token));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto s = status_reply(*reply);
  if (!s) return relay_fail(s.error());
  return std::move(*s);
}

RelayResult<OfficialLink> link_code(const platform::HttpClient& client, std::string_view base, std::string_view token,
                                    std::uint64_t now_ms) {
  auto reply = map_reply(client, post_json(base, "/link", token, "{}"));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto l = link_reply(*reply, now_ms);
  if (!l) return relay_fail(l.error());
  return std::move(*l);
}

RelayResult<bool> unlink(const platform::HttpClient& client, std::string_view base, std::string_view token) {
  auto reply = map_reply(client, request("DELETE", base, "", token));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto v = object_body(*reply);
  if (!v) return relay_fail(v.error());
  return bool_member(*v, "unlinked");
}

}  // namespace velmora::telegram::official

namespace velmora::telegram::tasks {

namespace {

enum class PassEnd { drained, still_paused, refused, signed_out, backing_off };

bool transient(std::string_view code) {
  return code == "tgTimeout" || code == "tgSendFailed" || code == "tgUnavailable" || code == "ostrelUnreachable" ||
         code.starts_with("tgHttp|5");
}

}  // namespace

official::RelayResult<void> send_official_with_retry(TelegramManager& tg, membership::MembershipManager& account,
                                                     std::string_view text) {
  const std::string base = account.api_base();
  auto gate = tg.gate();
  wait_for_gate(tg.last_send_mono_ms());
  const auto attempt = [&]() -> official::RelayResult<void> {
    auto token = account.valid_access_token();
    if (!token) return tvlink::api::relay_fail("tvSignedOut");
    auto sent = official::send_text(tg.relay_client(), base, token->view(), text);
    if (sent || sent.error().kind != official::RelayError::Kind::SessionExpired) return sent;
    if (!tvlink::api::renew_session(account, token->view())) return tvlink::api::relay_fail("tvSignedOut");
    auto renewed = account.valid_access_token();
    if (!renewed) return tvlink::api::relay_fail("tvSignedOut");
    return official::send_text(tg.relay_client(), base, renewed->view(), text);
  };
  auto outcome = attempt();
  tg.last_send_mono_ms() = gate_now_ms();
  gate.unlock();
  if (!outcome) return std::unexpected(official::map_signed_out(std::move(outcome.error())));
  return outcome;
}

void deliver_official(lib::App& app, const std::vector<std::string>& texts) {
  const auto tg = app.state<TelegramManager>();
  const auto account = app.state<membership::MembershipManager>();
  if (!tg || !account) return;
  const auto& clock = app.clock();

  auto qlock = tg->queue_lock();
  SendQueue& q = tg->queue();
  for (const auto& t : texts) queue_push(q, {t, clock.wall_ms()});
  const std::uint64_t pass_time = clock.wall_ms();
  queue_expire(q, pass_time);

  PassEnd end = PassEnd::drained;
  std::uint64_t sent_count = 0;
  std::optional<std::string> pass_error, end_code;
  if (q.paused_until_mono_ms > clock.mono_ms()) {
    end = q.entries.empty() ? PassEnd::drained : PassEnd::still_paused;
  } else {
    while (!q.entries.empty()) {
      auto sent = send_official_with_retry(*tg, *account, q.entries.front().text);
      if (sent) {
        q.entries.pop_front();
        ++sent_count;
        pass_error.reset();
        continue;
      }
      const std::string code = tvlink::api::error_code(sent.error());
      if (code == "tgBlocked" || code == "tgNotLinked") {
        queue_clear(q);
        end = PassEnd::refused;
        end_code = code;
        break;
      }
      if (code == "tgSignedOut" || code == "tvSignedOut") {
        queue_clear(q);
        end = PassEnd::signed_out;
        break;
      }
      if (code == "tgRateLimited" || transient(code)) {
        q.paused_until_mono_ms = clock.mono_ms() + (code == "tgRateLimited" ? 60'000 : 30'000);
        end = PassEnd::backing_off;
        end_code = code;
        break;
      }
      q.entries.pop_front();
      ++q.dropped;
      pass_error = code;
    }
  }
  std::optional<std::string> drop_notice;
  if (q.dropped != 0) drop_notice = "tgQueueDropped|" + std::to_string(q.dropped);
  q.dropped = 0;
  const std::uint64_t left = q.entries.size();
  qlock.unlock();

  std::optional<Settings> to_save;
  {
    auto lk = tg->lock();
    State& s = tg->state();
    const auto set_error = [&s](std::string e) {
      s.last_error = std::move(e);
      s.last_error_from_poll = false;
    };
    s.official_queued = left;
    if (sent_count > 0) {
      s.last_sent_at = clock.wall_ms();
      s.official_unavailable = false;
      if (!s.last_error_from_poll) s.last_error.reset();
    }
    if (end == PassEnd::signed_out) {
      s.official_paused = true;
      s.official_signed_in = false;
      end = PassEnd::drained;
    }
    switch (end) {
      case PassEnd::backing_off:
        s.official_unavailable = *end_code == "tgUnavailable";
        set_error(*end_code);
        break;
      case PassEnd::refused:
        if (*end_code == "tgBlocked") {
          s.official_blocked = true;
        } else {
          mark_official_unlinked(s);
          to_save = s.settings;
        }
        set_error(*end_code);
        break;
      default:
        if (pass_error)
          set_error(*pass_error);
        else if (drop_notice)
          set_error(*drop_notice);
        break;
    }
  }
  if (to_save)
    if (auto saved = save_settings(app, *to_save); !saved) set_last_error(app, saved.error(), false);
}

}  // namespace velmora::telegram::tasks
