#pragma once
// Running an accepted command: the library knows the commands and their replies, the application supplies
// the four operations through DeskHost.
#include <cstdint>

#include "desk_link/messages.hpp"

namespace velmora::desk_link {

// An operation's outcome, marked applied (it took effect) or refused.
struct Marked {
  Outcome outcome;
  bool applied = false;
};

inline Marked applied(Outcome o) { return {std::move(o), true}; }
inline Marked refused(Outcome o) { return {std::move(o), false}; }

// The application's side; each operation may wait on the managers (close all on the exchanges).
class DeskHost {
 public:
  virtual ~DeskHost() = default;
  virtual DeskStatus status() = 0;
  virtual Marked stop_opening(BotSelector selector) = 0;
  virtual Marked close_all(BotSelector selector) = 0;
  virtual Marked start(BotSelector selector) = 0;
};

// Status answers a "status" message; the other commands an ack for the envelope's seq, stamped at_ms
// (when the command's frame was taken), with the outcome's text as "detail".
DeskMessage execute(DeskHost& host, const Command& command, std::uint64_t for_seq, std::uint64_t at_ms);

}  // namespace velmora::desk_link
