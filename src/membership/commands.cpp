#include "membership/commands.hpp"

#include "lib/dispatch.hpp"
#include "membership/manager.hpp"

namespace velmora::membership {

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  using Manager = std::shared_ptr<MembershipManager>;
  const auto membership = [] { return managed<MembershipManager>("membership"); };

  t.add(command(
      "membership_login", Run::task,
      [](const Manager& m, const std::string& email, const std::string& password) { return m->sign_in(email, password); },
      membership(), arg<std::string>("email"), arg<std::string>("password")));
  // The front end calls it once at start, before it offers the sign-in.
  t.add(command("membership_restore", Run::task, [](const Manager& m) { return m->restore(); }, membership()));
  // Answers the status only; tokens are renewed on demand by the callers of the maker's service.
  t.add(command("membership_refresh", Run::task, [](const Manager& m) { return m->status(); }, membership()));
  t.add(command("membership_logout", Run::at_once,
                [](const Manager& m) {
                  m->sign_out();
                  return m->status();
                },
                membership()));
  t.add(command("membership_status", Run::at_once, [](const Manager& m) { return m->status(); }, membership()));
}

}  // namespace velmora::membership
