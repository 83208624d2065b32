#include "platform/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace velmora::platform {

Status XdgUrlOpener::open(const std::string& target) {
  // "--" is not understood by xdg-open, so refuse what it would take as an option.
  if (target.empty() || target.front() == '-') return fail("invalid target: " + target);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid;
  if (const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); rc != 0)
    return fail(std::string("failed to open ") + target + ": " + std::strerror(rc));
  // Reap it in the background so no zombie is left.
  std::thread([pid] { int st; ::waitpid(pid, &st, 0); }).detach();
  return {};
}

}  // namespace velmora::platform
