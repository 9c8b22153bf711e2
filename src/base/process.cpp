/*
 * Starts a program with this process's environment through posix_spawnp and hands its process id
 * to a detached thread that waits for its exit.
 */
#include "base/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "base/fs_util.h"

extern char** environ;

namespace zv::process {

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("empty command");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The array must end in a null pointer.
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  // posix_spawnp returns the error number itself, so errno isn't read.
  if (rc != 0) return fail(fsx::os_error(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace zv::process
