#pragma once
// The maker service's "/health" route for the connection checks and "/link/health" for the desk relay's probe,
// with the program's standard-input commands.
#include <string>

#include "fakes/http_server.hpp"

namespace velmora::fakes {

class MakerHealth {
 public:
  static constexpr const char* kHealth = "/health";
  static constexpr const char* kLinkHealth = "/link/health";

  // Installs "/health" answering 200 and "/link/health" answering 204.
  explicit MakerHealth(FakeHttpServer& server);

  void set_status(int status);
  void set_link_status(int status);
  // Link probes wait without an answer until released.
  void hold_link() { server_.hold(kLinkHealth); }
  void release_link() { server_.release(kLinkHealth); }

  // "health <status>": the status of "/health" from now on; "ticket-refuse <status>": the ticket request is
  // refused with that status until "ticket-serve" restores the service's own ticket handler (which `restore`
  // calls); "link-health <status>", "link-health-hold" and "link-health-release" for "/link/health". True when
  // `cmd` was one of them.
  template <class Restore>
  bool command(const std::string& cmd, const std::string& rest, Restore restore) {
    if (cmd == "health") set_status(std::stoi(rest));
    else if (cmd == "link-health") set_link_status(std::stoi(rest));
    else if (cmd == "link-health-hold") hold_link();
    else if (cmd == "link-health-release") release_link();
    else if (cmd == "ticket-refuse") refuse_tickets(std::stoi(rest));
    else if (cmd == "ticket-serve") restore();
    else return false;
    return true;
  }
  void refuse_tickets(int status);

 private:
  FakeHttpServer& server_;
};

}  // namespace velmora::fakes
