#include "desk_link/execute.hpp"

namespace velmora::desk_link {

DeskMessage execute(DeskHost& host, const Command& command, std::uint64_t for_seq, std::uint64_t at_ms) {
  Marked marked;
  switch (command.cmd) {
    case CommandKind::Status: return host.status();
    case CommandKind::StopOpening: marked = host.stop_opening(command.bot); break;
    case CommandKind::CloseAll: marked = host.close_all(command.bot); break;
    case CommandKind::Start: marked = host.start(command.bot); break;
  }
  Ack ack;
  ack.for_seq = for_seq;
  ack.applied = marked.applied;
  ack.at_ms = at_ms;
  ack.detail = marked.outcome.describe();
  ack.reply = std::move(marked.outcome);
  return ack;
}

}  // namespace velmora::desk_link
