/*
 * Runs the fake maker with its standard input and output on pipes and exchanges single lines with
 * it. The constructor blocks until the first line arrives, and ask() suits commands that print
 * exactly one line, since a surplus line would be taken as the next answer.
 */
#pragma once
// velmora-fake-maker as a child: its base address from the first line, commands written to its input.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/build_paths.hpp"

namespace velmora::fakes {

class FakeMakerProgram {
 public:
  explicit FakeMakerProgram(std::vector<std::string> options = {}) {
    int in[2], out[2];
    // O_CLOEXEC keeps the pipe ends themselves out of the child; the copies that adddup2 makes on
    // 0 and 1 stay open across the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = build_paths::fake_maker;
    std::vector<char*> argv{path.data()};
    for (auto& o : options) argv.push_back(o.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    base_ = line();
  }
  ~FakeMakerProgram() {
    send("quit");
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  FakeMakerProgram(const FakeMakerProgram&) = delete;
  FakeMakerProgram& operator=(const FakeMakerProgram&) = delete;

  const std::string& base() const { return base_; }
  void send(const std::string& command) {
    const std::string l = command + "\n";
    EXPECT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  std::string ask(const std::string& command) {
    send(command);
    return line();
  }

 private:
  // Reads byte by byte so that nothing after the newline is consumed. End of file, an error or 30
  // seconds without a byte ends the line early, and what has arrived is returned.
  std::string line() {
    std::string s;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 30'000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string base_;
};

}  // namespace velmora::fakes
