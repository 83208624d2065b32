#pragma once
// The maker service's desk relay for manual trials, with a remote desk on its far side driven from standard
// input: the relay accepts the access tokens the service issued, the peer takes a pairing link and sends the
// commands it is given, and every message the desk sends is shown on standard error.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fakes/desk_relay.hpp"
#include "fakes/maker_service.hpp"

namespace velmora::fakes {

class MakerDesk {
 public:
  explicit MakerDesk(MakerService& service);
  ~MakerDesk();
  MakerDesk(const MakerDesk&) = delete;
  MakerDesk& operator=(const MakerDesk&) = delete;

  // The VELMORA_RELAY_URL of the application under trial.
  std::string relay_url() const { return relay_.base_url(); }

  // "pair <link>": the peer takes the pairing link the application showed; "desk <payload>": it seals and
  // sends a command, such as {"cmd":"status"} or {"cmd":"close_all","bot":"futures"}; "desk-close" and
  // "desk-drop": the relay closes the desk's connection normally or drops it; "desk-refuse <status>": the next
  // connections are refused with that status (0 accepts again). True when `cmd` was one of them.
  bool command(const std::string& cmd, const std::string& rest);

 private:
  void show(std::stop_token stop);

  FakeDeskRelay relay_;
  std::mutex mu_;
  std::optional<DeskPeer> peer_;
  std::jthread watcher_;
};

}  // namespace velmora::fakes
