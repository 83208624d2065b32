#include "fakes/maker_tvrelay.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <thread>

namespace velmora::fakes {
namespace {

using Json = nlohmann::ordered_json;

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::optional<std::string> query_value(const std::string& query, const std::string& name) {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  const auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

FakeReply unauthorised() { return {401, R"({"error":"unauthorized"})"}; }
FakeReply no_url() { return {404, R"({"error":"no webhook"})"}; }

std::string random_token() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 24; ++i) s.push_back(kChars[rd() % 36]);
  return s;
}

}  // namespace

MakerTvRelay::MakerTvRelay(MakerService& service) : service_(service), server_(service.server()) { serve(); }

void MakerTvRelay::serve() {
  server_.event_stream(kStream);
  server_.handle("GET", kRelay, [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    std::lock_guard lk(mutex_);
    Json j{{"active", hook_path_.has_value()},
           {"createdAt", hook_path_ ? Json(created_at_) : Json(nullptr)},
           {"lastReceivedAt", events_.empty() ? Json(nullptr) : Json(events_.back().received_at)},
           {"received24h", events_.size()},
           {"pending", 0},
           {"notifyOffline", notify_offline_},
           {"offlineAfterS", offline_after_s_},
           {"lastSeenAt", last_contact_ ? Json(*last_contact_) : Json(nullptr)}};
    return FakeReply{200, j.dump()};
  });
  server_.handle("POST", kRelay, [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    std::string path;
    {
      std::lock_guard lk(mutex_);
      path = kHookPrefix + random_token();
      hook_path_ = path;
      created_at_ = wall_ms();
    }
    server_.handle("POST", path, [this](const RecordedRequest& req) { return hook(req); });
    return FakeReply{200, Json{{"url", server_.base_url() + path}, {"createdAt", created_at_}}.dump()};
  });
  server_.handle("DELETE", kRelay, [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    std::lock_guard lk(mutex_);
    const bool had = hook_path_.has_value();
    hook_path_.reset();
    return FakeReply{200, Json{{"revoked", had}}.dump()};
  });
  const auto settings = [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    std::lock_guard lk(mutex_);
    if (!hook_path_) return no_url();
    if (r.method == "PATCH") {
      const auto patch = Json::parse(r.body, nullptr, false);
      if (!patch.is_object()) return FakeReply{400, R"({"error":"bad patch"})"};
      if (patch.contains("notify_offline")) notify_offline_ = patch["notify_offline"].get<bool>();
      if (patch.contains("offline_after_s")) offline_after_s_ = patch["offline_after_s"].get<std::uint32_t>();
    }
    return FakeReply{
        200, Json{{"notify_offline", notify_offline_}, {"offline_after_s", offline_after_s_}, {"telegram", "linked"}}.dump()};
  };
  server_.handle("GET", kSettings, settings);
  server_.handle("PATCH", kSettings, settings);
  server_.handle("POST", kTest, [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    {
      std::lock_guard lk(mutex_);
      if (!hook_path_) return no_url();
    }
    receive(R"({"action":"buy","symbol":"BTCUSDT","price":1,"tp_pct":1,"sl_pct":1})", true);
    return FakeReply{200, R"({"test":true})"};
  });
  server_.handle("GET", kEvents, [this](const RecordedRequest& r) { return events_page(r); });
  serve_stream();
}

void MakerTvRelay::serve_stream() {
  {
    std::lock_guard lk(mutex_);
    refuse_stream_.reset();
  }
  server_.handle("GET", kStream, [this](const RecordedRequest& r) { return stream(r); });
}

void MakerTvRelay::refuse_stream(int status) {
  std::lock_guard lk(mutex_);
  refuse_stream_ = status;
}

bool MakerTvRelay::authorised(const RecordedRequest& r) const {
  const auto auth = r.header("Authorization");
  return auth && auth->starts_with("Bearer ") && service_.access_token_known(auth->substr(7));
}

std::optional<std::string> MakerTvRelay::url() const {
  std::lock_guard lk(mutex_);
  if (!hook_path_) return std::nullopt;
  return server_.base_url() + *hook_path_;
}

std::vector<MakerTvRelay::Event> MakerTvRelay::events() const {
  std::lock_guard lk(mutex_);
  return events_;
}

void MakerTvRelay::set_offline_after_ms(std::optional<std::uint64_t> ms) {
  std::lock_guard lk(mutex_);
  offline_after_ms_ = ms;
}

bool MakerTvRelay::wait_until_offline(std::chrono::milliseconds timeout) const {
  for (const auto until = std::chrono::steady_clock::now() + timeout;;) {
    {
      std::lock_guard lk(mutex_);
      if (offline()) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void MakerTvRelay::contact() { last_contact_ = wall_ms(); }

bool MakerTvRelay::offline() const {
  if (!offline_after_ms_) return false;
  if (server_.open_streams(kStream) > 0) return false;
  return !last_contact_ || wall_ms() - *last_contact_ > *offline_after_ms_;
}

std::uint64_t MakerTvRelay::receive(std::string body, bool test) {
  Event e;
  bool streaming = false;
  {
    std::lock_guard lk(mutex_);
    e = Event{++serial_, std::move(body), test, offline(), wall_ms()};
    events_.push_back(e);
    streaming = server_.open_streams(kStream) > 0;
  }
  // With no stream open the next one catches up from its cursor.
  if (streaming)
    send_raw("event: events\nid: " + std::to_string(e.id) + "\ndata: " + page_json({e}, wall_ms()) + "\n\n");
  return e.id;
}

void MakerTvRelay::ping() { send_raw("event: ping\ndata: " + Json{{"now", wall_ms()}}.dump() + "\n\n"); }

std::string MakerTvRelay::page_json(const std::vector<Event>& events, std::uint64_t now) {
  Json list = Json::array();
  for (const auto& e : events)
    list.push_back(Json{{"id", std::to_string(e.id)},
                        {"body", e.body},
                        {"test", e.test},
                        {"appOffline", e.app_offline},
                        {"receivedAt", e.received_at}});
  return Json{{"events", std::move(list)}, {"now", now}}.dump();
}

std::vector<MakerTvRelay::Event> MakerTvRelay::after(const std::optional<std::string>& cursor,
                                                     std::size_t limit) const {
  std::uint64_t from = 0;
  if (cursor) {
    try {
      from = std::stoull(*cursor);
    } catch (...) {
      from = 0;
    }
  }
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.id > from && out.size() < limit) out.push_back(e);
  return out;
}

FakeReply MakerTvRelay::events_page(const RecordedRequest& r) {
  if (!authorised(r)) return unauthorised();
  std::size_t limit = 50;
  if (const auto l = query_value(r.query, "limit")) limit = std::min<std::size_t>(std::stoul(*l), 50);
  std::lock_guard lk(mutex_);
  contact();
  return FakeReply{200, page_json(after(query_value(r.query, "after"), limit), wall_ms())};
}

FakeReply MakerTvRelay::stream(const RecordedRequest& r) {
  if (!authorised(r)) return unauthorised();
  std::lock_guard lk(mutex_);
  if (refuse_stream_) return FakeReply{*refuse_stream_, R"({"error":"refused"})"};
  contact();
  auto cursor = query_value(r.query, "after");
  if (!cursor) cursor = r.header("Last-Event-ID");
  FakeReply reply;
  reply.open_stream = true;
  // Pages of 50: a long backlog arrives in order over several frames.
  const auto backlog = after(cursor, std::numeric_limits<std::size_t>::max());
  for (std::size_t at = 0; at < backlog.size(); at += 50) {
    const std::vector<Event> page(backlog.begin() + static_cast<std::ptrdiff_t>(at),
                                  backlog.begin() + static_cast<std::ptrdiff_t>(std::min(at + 50, backlog.size())));
    reply.stream_first += "event: events\nid: " + std::to_string(page.back().id) + "\ndata: " + page_json(page, wall_ms()) + "\n\n";
  }
  reply.stream_first += ": caught up\nretry: 3000\n\n";
  return reply;
}

FakeReply MakerTvRelay::hook(const RecordedRequest& r) {
  {
    std::lock_guard lk(mutex_);
    if (!hook_path_ || *hook_path_ != r.path) return no_url();
  }
  receive(r.body);
  return FakeReply{200, R"({"ok":true})"};
}

bool MakerTvRelay::command(const std::string& cmd, const std::string& rest) {
  if (cmd == "tv-alert") receive(rest);
  else if (cmd == "tv-drop") close_streams();
  else if (cmd == "tv-refuse") refuse_stream(std::stoi(rest));
  else if (cmd == "tv-serve") serve_stream();
  else if (cmd == "tv-offline-ms") set_offline_after_ms(rest == "0" ? std::nullopt : std::optional(std::stoull(rest)));
  else return false;
  return true;
}

}  // namespace velmora::fakes
