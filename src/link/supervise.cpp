#include "link/supervise.hpp"

#include <optional>

#include "membership/manager.hpp"

namespace velmora::link::session {

using desk_link::SessionEnd;

void supervise(const std::shared_ptr<membership::MembershipManager>& account, const std::string& relay_base,
               const std::string& desk_id, const std::shared_ptr<PairingState>& pairing,
               const std::shared_ptr<SharedSession>& shared, const std::shared_ptr<LinkStateCell>& link_state,
               const SupervisorOptions& options) {
  Abort& stop = *options.session.abort;
  const auto write = [&](LinkState value) {
    return stop.unless_aborted([&] { link_state->set(std::move(value)); });
  };
  std::uint32_t attempt = 0;
  bool refreshed = false;
  while (!stop.aborted()) {
    std::optional<SessionEnd> end;
    {
      std::lock_guard lk(shared->mutex);
      if (!shared->session.alive(options.session.clock->wall_ms())) end = SessionEnd{SessionEnd::Kind::PairingExpired, {}};
    }
    if (!end) {
      if (!write(LinkState::connecting())) return;
      auto token = account ? account->valid_access_token() : std::nullopt;
      if (stop.aborted()) return;
      if (!token) {
        end = SessionEnd{SessionEnd::Kind::Unauthorized, {}};
      } else {
        auto result = run(relay_base, desk_id, token->view(), *pairing, shared, link_state, options.session);
        if (stop.aborted()) return;
        if (!result) end = std::move(result.error());
        if (end && end->kind == SessionEnd::Kind::Unauthorized) {
          // One refresh per run of rejections: a token refused right after a refresh is not cured by another.
          if (!refreshed && account->refresh_after_rejection(token->view())) {
            refreshed = true;
            end = SessionEnd{SessionEnd::Kind::Failed, "access token refreshed"};
          }
          if (stop.aborted()) return;
        } else {
          refreshed = false;
        }
      }
      if (!end) {
        // The relay ended the stream: connect again soon, the state left as the session wrote it.
        attempt = 0;
        if (!stop.sleep_for(options.second)) return;
        continue;
      }
    }
    const auto next = desk_link::classify_failure(attempt, *end);
    if (next.kind == desk_link::NextStep::Kind::Stop) {
      write(LinkState::stopped(std::string(next.code)));
      return;
    }
    if (!write(LinkState::retrying(next.delay_s))) return;
    if (!stop.sleep_for(options.second * next.delay_s)) return;
  }
}

}  // namespace velmora::link::session
