#include "link/commands.hpp"

#include <stop_token>
#include <utility>

#include "app/env.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "link/desk.hpp"
#include "link/remote.hpp"
#include "link/supervise.hpp"
#include "membership/manager.hpp"
#include "platform/http.hpp"

namespace velmora::link::commands {

namespace {

void revoke(SharedSession& shared) {
  std::lock_guard lk(shared.mutex);
  shared.session.revoked = true;
}

}  // namespace

Result<PairingQr> begin_pairing(lib::App& app, const std::shared_ptr<PairingState>& state, LinkRuntime& runtime,
                                std::shared_ptr<desk_link::DeskHost> host, const KeySource& draw_key) {
  auto account = app.state<membership::MembershipManager>();
  if (!account || !account->access_token()) return fail("linkSignInFirst");
  const auto folder = app.data_dir();
  if (!folder) return fail("appDataDirUnavailable");
  auto desk_id = load_desk_id(*folder);
  auto relay = relay_url();
  const auto created = app.clock().wall_ms();
  auto key = draw_key();
  if (!key) return fail("linkRandomFailed");
  // The Session gets its own copy of the key; the offer's goes into the pairing state.
  PairingOffer seed{desk_id, relay, platform::SecretBytes::copy_of(key->span()), created, false};
  PairingOffer offer{desk_id, relay, std::move(*key), created, false};
  auto link = desk_link::pairing_uri(offer, created);
  if (!link) return fail(std::string(link.error().code()));  // not reached: the same clock reading

  {
    auto held = state->offer.lock();
    if (!held) return fail(std::string(held.error()));
    **held = std::move(offer);
  }
  auto supervisor = runtime.supervisor.lock();
  if (!supervisor) return fail(std::string(supervisor.error()));
  if (auto& old = **supervisor) {
    old->abort->abort();
    old.reset();
  }
  auto slot = runtime.session.lock();
  if (!slot) return fail(std::string(slot.error()));
  // The old Session may be busy with a remote command; a task of its own waits for it.
  if (auto old = std::exchange(**slot, nullptr)) app.runtime().spawn([old] { revoke(*old); });

  auto shared = std::make_shared<SharedSession>();
  shared->session = Session::for_offer(seed, std::move(host), app.clock().wall_ms());
  **slot = shared;

  session::SupervisorOptions options;
  options.second = runtime.timing.second;
  options.session.clock = &app.clock();
  options.session.check_period = runtime.timing.check_period;
  options.session.heartbeat_period = runtime.timing.heartbeat_period;
  options.session.handshake_timeout = runtime.timing.handshake_timeout;
  auto abort = options.session.abort;
  ++*runtime.supervisors_running;
  app.runtime().spawn([account, relay, desk_id, state, shared, cell = runtime.state, options,
                       running = runtime.supervisors_running, stop = app.runtime().stop_token()] {
    // The application's shutdown ends the link like a cancel, without its "unpaired".
    std::stop_callback on_shutdown(stop, [&options] { options.session.abort->abort(); });
    session::supervise(account, relay, desk_id, state, shared, cell, options);
    --*running;
  });
  **supervisor = SupervisorHandle{std::move(abort)};
  return PairingQr{std::move(*link), desk_link::kPairingValidityMs, desk_link::kPairingValidityMs, std::nullopt};
}

Result<std::optional<PairingQr>> pairing_status(const platform::Clock& clock, PairingState& state) {
  auto held = state.offer.lock();
  if (!held) return fail(std::string(held.error()));
  const auto& offer = **held;
  if (!offer) return std::optional<PairingQr>();
  const auto now = clock.wall_ms();
  auto link = desk_link::pairing_uri(*offer, now);
  if (!link) return PairingQr{std::nullopt, 0, desk_link::kPairingValidityMs, std::string(link.error().code())};
  const auto age = desk_link::offer_age_ms(*offer, now);
  const auto remaining = age >= desk_link::kPairingValidityMs ? 0 : desk_link::kPairingValidityMs - age;
  return PairingQr{std::move(*link), remaining, desk_link::kPairingValidityMs, std::nullopt};
}

Status cancel_pairing(PairingState& state, LinkRuntime& runtime) {
  {
    auto held = state.offer.lock();
    if (!held) return fail(std::string(held.error()));
    (**held).reset();
  }
  {
    auto supervisor = runtime.supervisor.lock();
    if (!supervisor) return fail(std::string(supervisor.error()));
    if (auto& running = **supervisor) running->abort->abort();
    (**supervisor).reset();
  }
  std::shared_ptr<SharedSession> taken;
  {
    auto slot = runtime.session.lock();
    if (!slot) return fail(std::string(slot.error()));
    taken = std::exchange(**slot, nullptr);
  }
  if (taken) revoke(*taken);
  // The supervisor is aborted, so this write is the last.
  runtime.state->set(LinkState::unpaired());
  return {};
}

LinkState link_state(LinkRuntime& runtime) { return runtime.state->get(); }

bool relay_health(std::chrono::milliseconds timeout) {
  const platform::HttpClient http({.timeout = timeout, .connect_timeout = timeout});
  platform::HttpRequest request;
  request.url = app::env::api_base() + "/link/health";
  int status = 0;
  // Only the status matters: the transfer ends at the reply head, the body unread.
  const platform::StreamHandlers handlers{.on_head = [&status](const platform::HttpResponse& head) {
                                            status = head.status;
                                            return false;
                                          },
                                          .on_chunk = {},
                                          .idle_timeout = std::nullopt};
  (void)http.stream(request, handlers);
  return status >= 200 && status <= 299;
}

void register_commands(lib::Dispatcher& t) {
  using lib::Run;
  t.add(lib::command(
      "link_begin_pairing", Run::at_once,
      [](lib::App& app, const std::shared_ptr<PairingState>& state, const std::shared_ptr<LinkRuntime>& runtime) {
        return begin_pairing(app, state, *runtime, make_desk_host(app));
      },
      lib::app_handle(), lib::managed<PairingState>("state"), lib::managed<LinkRuntime>("runtime")));
  t.add(lib::command(
      "link_pairing_status", Run::at_once,
      [](lib::App& app, const std::shared_ptr<PairingState>& state) { return pairing_status(app.clock(), *state); },
      lib::app_handle(), lib::managed<PairingState>("state")));
  t.add(lib::command(
      "link_cancel_pairing", Run::task,
      [](const std::shared_ptr<PairingState>& state, const std::shared_ptr<LinkRuntime>& runtime) {
        return cancel_pairing(*state, *runtime);
      },
      lib::managed<PairingState>("state"), lib::managed<LinkRuntime>("runtime")));
  t.add(lib::command(
      "link_state", Run::task, [](const std::shared_ptr<LinkRuntime>& runtime) { return link_state(*runtime); },
      lib::managed<LinkRuntime>("runtime")));
  t.add(lib::command("link_relay_health", Run::task, [] { return relay_health(); }));
}

}  // namespace velmora::link::commands
