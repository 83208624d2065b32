#include "app/cockpit.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include "exchange/manager.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "membership/manager.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"

namespace velmora::app::cockpit {
namespace {

std::uint32_t elapsed(const platform::Clock& clock, std::uint64_t start) {
  const std::uint64_t now = clock.mono_ms();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(now > start ? now - start : 0, UINT32_MAX));
}

// The reply's status; 0 when the request failed. A body over the bound still counts as an answer: only the
// status matters to these checks.
int status_of(const platform::HttpResult& r) {
  if (r) return r->status;
  return r.error().kind == platform::HttpErrorKind::too_large ? r.error().status : 0;
}

std::unique_ptr<platform::HttpClient> make_client() {
  try {
    platform::HttpClientOptions o;
    o.timeout = kTimeout;
    o.connect_timeout = kTimeout;
    // The bodies are never read; a small bound keeps a misbehaving host from filling memory.
    o.max_body_bytes = 64u << 10;
    return std::make_unique<platform::HttpClient>(std::move(o));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

ProbeResult cockpit_exchange(exchange::ExchangeManager& exchanges, std::string_view exchange_id) {
  const auto status = exchanges.fetch_status(exchange_id, "BTCUSDT");
  return ProbeResult{.ok = status.healthy,
                     .latency_ms = status.latency_ms,
                     .detail = status.healthy ? "cockpitReachable" : "cockpitUnreachable"};
}

Result<ProbeResult> probe_service(std::string_view base, const std::optional<platform::SecretString>& token,
                                  const platform::Clock& clock) {
  const auto http = make_client();
  if (!http) return fail("probeClientUnavailable");
  const std::uint64_t start = clock.mono_ms();

  const int health_status = status_of(http->get(std::string(base) + std::string(kHealthPath)));
  if (health_status < 200 || health_status > 299)
    return ProbeResult{.ok = false, .latency_ms = std::nullopt, .detail = "cockpitHostUnreachable|" + std::string(base)};
  if (!token) return ProbeResult{.ok = false, .latency_ms = elapsed(clock, start), .detail = "cockpitNotSignedIn"};

  platform::WipedRequest ticket;
  ticket.method = "POST";
  ticket.url = std::string(base) + std::string(kTicketPath);
  ticket.headers.emplace_back("Authorization", platform::bearer(*token));
  ticket.headers.emplace_back("Content-Type", "application/json");
  ticket.body = "{}";
  const int status = status_of(http->send(ticket));
  const std::uint32_t latency = elapsed(clock, start);
  if (status == 0) return ProbeResult{.ok = false, .latency_ms = latency, .detail = "cockpitTicketNetwork"};
  if (status < 200 || status > 299)
    return ProbeResult{.ok = false, .latency_ms = latency, .detail = "cockpitTicketFailed|" + std::to_string(status)};
  return ProbeResult{.ok = true, .latency_ms = latency, .detail = "cockpitStreamReady"};
}

Result<ProbeResult> cockpit_ostrel(lib::App& app) {
  const auto membership = app.state<membership::MembershipManager>();
  if (!membership) return fail("probeClientUnavailable");
  // The base the account talks to is the one asked and the one named when it does not answer.
  return probe_service(membership->api_base(), membership->access_token(), app.clock());
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "cockpit_exchange", Run::task,
      [](const std::shared_ptr<exchange::ExchangeManager>& m, const std::string& id) { return cockpit_exchange(*m, id); },
      managed<exchange::ExchangeManager>("exchange"), arg<std::string>("exchangeId")));
  t.add(command("cockpit_ostrel", Run::task, &cockpit_ostrel, app_handle()));
}

}  // namespace velmora::app::cockpit

