#pragma once

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::membership {

// membership_login, membership_restore, membership_refresh, membership_logout, membership_status.
void register_commands(lib::Dispatcher& table);

}  // namespace velmora::membership
