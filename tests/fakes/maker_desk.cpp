/*
 * Connects a desk relay to the maker service's access tokens and plays the remote desk from typed
 * commands. Commands run on the caller's thread while a watcher thread prints incoming frames;
 * both use the peer, so mu_ guards it. Frames can be opened once "pair" has created the peer.
 */
#include "fakes/maker_desk.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

namespace velmora::fakes {

namespace {

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// The relay keeps a reference to service, which has to outlive this object. The watcher is the
// last member, so its thread starts after the relay, mutex and peer it uses exist.
MakerDesk::MakerDesk(MakerService& service)
    : relay_([&service](std::string_view token) { return service.access_token_known(token); }),
      watcher_([this](std::stop_token stop) { show(stop); }) {}

MakerDesk::~MakerDesk() {
  watcher_.request_stop();
  if (watcher_.joinable()) watcher_.join();
}

bool MakerDesk::command(const std::string& cmd, const std::string& rest) {
  if (cmd == "pair") {
    try {
      std::lock_guard lk(mu_);
      // emplace destroys the earlier peer before it builds the new one, so a link that throws
      // leaves no peer at all.
      peer_.emplace(rest, wall_ms());
      std::fprintf(stderr, "desk peer paired with %s\n", peer_->desk_id().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pair: %s\n", e.what());
    }
  } else if (cmd == "desk") {
    std::lock_guard lk(mu_);
    if (!peer_) std::fprintf(stderr, "desk: no pairing link yet (pair <link>)\n");
    else relay_.push_text(peer_->seal(rest, wall_ms()));
  } else if (cmd == "desk-close") {
    relay_.close_normally();
  } else if (cmd == "desk-drop") {
    relay_.drop();
  } else if (cmd == "desk-refuse") {
    relay_.refuse_with(std::stoi(rest));
  } else {
    return false;
  }
  return true;
}

void MakerDesk::show(std::stop_token stop) {
  std::size_t shown = 0;
  while (!stop.stop_requested()) {
    if (!relay_.wait_for_frames(shown + 1, std::chrono::milliseconds(200))) continue;
    const auto texts = relay_.texts();
    {
      std::lock_guard lk(mu_);
      if (peer_) {
        for (; shown < texts.size(); ++shown) {
          auto message = peer_->open(texts[shown].data);
          if (message) std::fprintf(stderr, "desk: %s\n", message->dump().c_str());
          else std::fprintf(stderr, "desk sent a frame the peer refuses: %s\n", message.error().c_str());
        }
        // Skips the pause below, which is for the time without a peer: frames already waiting end
        // the wait at once, and the loop would spin.
        continue;
      }
    }
    // Frames that came before the link was given wait for it: the desk's first heartbeat among them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace velmora::fakes
