#pragma once
// Runs the real velmora-cli of this build (fakes/build_paths.hpp) as a child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/build_paths.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::fakes {

struct CliResult {
  int status;
  std::string out;  // standard output and standard error together
};

// `args` goes to the shell as written; `env` adds NAME=value pairs (quoted here); standard input is `input`.
inline CliResult run_cli(const std::vector<std::pair<std::string, std::string>>& env, const std::string& args,
                         const std::string& input = "") {
  TempDir tmp;
  const auto in = tmp.path() / "in";
  std::ofstream(in) << input;
  std::string cmd;
  for (const auto& [name, value] : env) cmd += name + "='" + value + "' ";
  cmd += "'" + std::string(build_paths::cli) + "' " + args + " <'" + in.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  CliResult r{};
  std::array<char, 4096> buf;
  while (auto n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  r.status = WEXITSTATUS(::pclose(p));
  return r;
}

// A velmora-cli in line mode that stays up: the test sends lines over time and reads each reply; the
// event lines the program writes in between are set aside. Standard error is the test's own, or goes to
// `stderr_file` when one is given.
class CliProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CliProcess(const std::vector<std::pair<std::string, std::string>>& env,
                      const std::filesystem::path& stderr_file = {}) {
    ::signal(SIGPIPE, SIG_IGN);  // a program that died must fail the test, not kill it
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string_view var(*e);
      bool replaced = false;
      for (const auto& [name, value] : env) replaced = replaced || var.starts_with(name + "=");
      if (!replaced) vars.emplace_back(var);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!stderr_file.empty())
      posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string path = build_paths::cli;
    char* argv[] = {path.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }

  ~CliProcess() {
    if (pid_ > 0 && finish(std::chrono::seconds(10)) == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // For a signal from another thread; -1 once the program was reaped.
  pid_t pid() const { return pid_; }
  // The event lines set aside so far, in order.
  const std::vector<std::string>& events() const { return events_; }

  // Sends "<command> <payload>" and returns the reply line ({"ok":…} or {"err":…}); empty when the program
  // ended or gave no reply in time.
  std::string call(const std::string& command, const std::string& payload = "{}",
                   std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    const std::string line = command + " " + payload + "\n";
    if (in_ < 0 || ::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    const auto until = Clock::now() + wait;
    while (auto reply = read_line(until)) {
      if (reply->starts_with("{\"event\"")) {
        events_.push_back(std::move(*reply));
        continue;
      }
      return *reply;
    }
    return {};
  }

  // Until the program has written the event line `event` (also when it was set aside before), at most `wait`.
  // Reads only event lines: a reply is left for the next call.
  bool wait_for_event(const std::string& event, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    const auto until = Clock::now() + wait;
    for (std::size_t seen = 0;;) {
      for (; seen < events_.size(); ++seen)
        if (events_[seen] == event) return true;
      auto line = read_line(until);
      if (!line) return false;
      if (!line->starts_with("{\"event\"")) {
        buffer_.insert(0, *line + "\n");
        return false;
      }
      events_.push_back(std::move(*line));
    }
  }

  // Ends the program at once with SIGKILL, as a crash or a power cut would: nothing of it runs afterwards.
  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (in_ >= 0) ::close(std::exchange(in_, -1));
  }

  // Closes standard input, as at the end of a script, and waits for the exit: the exit status, or -1 when
  // the program is still running after `wait`.
  int finish(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    if (in_ >= 0) ::close(std::exchange(in_, -1));
    if (pid_ <= 0) return -1;
    const auto until = Clock::now() + wait;
    int status = 0;
    while (Clock::now() < until) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (r < 0) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  std::optional<std::string> read_line(Clock::time_point until) {
    while (true) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (out_ < 0 || left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      std::array<char, 4096> buf;
      const ssize_t n = ::read(out_, buf.data(), buf.size());
      if (n <= 0) return std::nullopt;
      buffer_.append(buf.data(), static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  std::vector<std::string> events_;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace velmora::fakes
