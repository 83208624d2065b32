#pragma once
// The relay supervisor: the one task per pairing that keeps a relay session running, with back-off, one
// token refresh per run of rejections, and the link state the user is shown.
#include <chrono>
#include <memory>
#include <string>

#include "link/session.hpp"
#include "link/state.hpp"

namespace velmora::membership {
class MembershipManager;
}

namespace velmora::link::session {

struct SupervisorOptions {
  // The unit of the waits: the 1 s after a normal end and each back-off second.
  std::chrono::milliseconds second{1000};
  // The clock, the sessions' periods and the stop handle; aborting ends the waits and the running session
  // at once and a token fetch when it returns.
  Options session;
};

// Runs passes until the pairing stops with a code or the task is aborted. Once aborted it writes the link
// state never again: every write is made under the stop handle's lock, after checking it.
void supervise(const std::shared_ptr<membership::MembershipManager>& account, const std::string& relay_base,
               const std::string& desk_id, const std::shared_ptr<PairingState>& pairing,
               const std::shared_ptr<SharedSession>& shared, const std::shared_ptr<LinkStateCell>& link_state,
               const SupervisorOptions& options);

}  // namespace velmora::link::session
