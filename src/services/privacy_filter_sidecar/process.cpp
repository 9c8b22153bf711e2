#include "services/privacy_filter_sidecar/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "base/fs_util.h"
#include "base/log_line.h"
#include "base/utf8.h"
#include "services/privacy_filter_sidecar/types.h"

extern char** environ;

namespace zv::services::privacy_filter_sidecar {

namespace {

constexpr size_t kReadChunk = 8192;
// A greeting is one short line; anything longer is treated as the line.
constexpr size_t kMaxGreeting = 64 * 1024;

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

void start_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// The child of one start, in a process group of its own (its id is the
// child's pid). The group is killed before the child is reaped, so nothing
// the sidecar started outlives it, and a pid is never signalled after reuse.
// The child's standard input is a pipe whose other end only this object
// holds: when the app ends, however it ends, the sidecar reads the end of its
// input and exits.
class ChildSidecar final : public SidecarProcess {
 public:
  ChildSidecar(pid_t pid, int stdin_end) : pid_(pid), stdin_end_(stdin_end) {}
  ~ChildSidecar() override {
    std::lock_guard lock(mu_);
    if (!status_) {
      ::killpg(pid_, SIGKILL);
      reap_locked(true);
    }
    if (stdin_end_ >= 0) ::close(stdin_end_);
  }

  void set_port(uint16_t port) { port_ = port; }
  uint16_t port() const override { return port_; }
  int pid() const override { return static_cast<int>(pid_); }

  Result<std::optional<int>> try_wait() override {
    std::lock_guard lock(mu_);
    if (status_) return status_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return fail(fsx::os_error(errno));
    if (info.si_pid == 0) return std::optional<int>{};
    ::killpg(pid_, SIGKILL);
    ZV_TRY(reap_locked(false));
    return status_;
  }

  Status kill() override {
    std::lock_guard lock(mu_);
    if (status_) return {};
    if (::killpg(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(fsx::os_error(errno));
    return {};
  }

  Result<int> wait() override {
    std::lock_guard lock(mu_);
    if (status_) return *status_;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return fail(fsx::os_error(errno));
    }
    ::killpg(pid_, SIGKILL);
    ZV_TRY(reap_locked(false));
    return *status_;
  }

 private:
  Status reap_locked(bool ignore_errors) {
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      if (!ignore_errors && errno != ECHILD) return fail(fsx::os_error(errno));
      status_ = -1;
      return {};
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return {};
  }

  pid_t pid_;
  int stdin_end_;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::optional<int> status_;
};

// Runs every sidecar start on one thread that lives as long as the process.
// The parent-death signal a child asks for is tied to the thread that
// forked it, so a start on a worker thread that later ends would take the
// sidecar with it.
class Launcher {
 public:
  static Launcher& instance() {
    // Never destroyed: its thread must outlive every caller.
    static Launcher* launcher = new Launcher();
    return *launcher;
  }

  template <class F>
  auto run(F fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    {
      std::lock_guard lock(mu_);
      queue_.emplace_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Launcher() {
    start_thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [this] { return !queue_.empty(); });
          job = std::move(queue_.front());
          queue_.pop_front();
        }
        job();
      }
    });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// The program `name` names, found through PATH when it holds no slash, as
// execvp would find it (searched before forking: the child may only make
// async-signal-safe calls).
Result<std::string> find_program(const std::string& name) {
  if (name.empty()) return fail(fsx::os_error(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  int last = ENOENT;
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat sb {};
    if (::stat(candidate.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      last = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(fsx::os_error(last));
}

// Makes `fd` the child's descriptor `target`, inheritable across exec.
bool place_fd(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

struct SpawnPlan {
  std::string program;
  std::vector<char*> argv;
  std::string workdir;
  int stdin_fd, stdout_fd, stderr_fd;
};

// Forks and executes the plan: the child leads a process group of its own
// and is killed when the app goes (checked once more after asking, in case
// the app went first). Answers the child's pid, or the errno of a failed
// exec, which the child reports through a pipe closed on exec.
Result<pid_t> fork_exec(SpawnPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(fsx::os_error(errno));
  sigset_t none;
  sigemptyset(&none);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    int err = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
    if (!err && ::getppid() != parent) ::_exit(127);
    if (!err && ::setpgid(0, 0) != 0) err = errno;
    if (!err && !(place_fd(plan.stdin_fd, STDIN_FILENO) && place_fd(plan.stdout_fd, STDOUT_FILENO) &&
                  place_fd(plan.stderr_fd, STDERR_FILENO)))
      err = errno;
    if (!err && ::chdir(plan.workdir.c_str()) != 0) err = errno;
    if (!err) {
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(plan.program.c_str(), plan.argv.data(), environ);
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  int fork_err = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fail(fsx::os_error(fork_err));
  }
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return fail(fsx::os_error(child_err));
  }
  return pid;
}

void forward_stderr(int fd) {
  process::forward_lines(fd, STDERR_FILENO, "[sidecar.py] ");
  ::close(fd);
}

}  // namespace

namespace process {

void forward_lines(int from, int to, std::string_view prefix) {
  const auto emit = [&](std::string_view line, bool cut) {
    // The child's words may quote the texts it was sent: one line each, as
    // every line of the core's diagnostics.
    std::string out = std::string(prefix) + log_line(line) +
                      (cut ? " [cut: a diagnostic line longer than " + std::to_string(kMaxForwardedLine) + " bytes]" : "") +
                      "\n";
    (void)!::write(to, out.data(), out.size());
  };
  std::string pending;
  bool skipping = false;  // past the bound, the rest of the line is dropped unread into memory
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    bool stop = false;
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (skipping) {
        if (nl == std::string_view::npos) break;
        skipping = false;
        chunk.remove_prefix(nl + 1);
        continue;
      }
      pending.append(chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl));
      if (pending.size() > kMaxForwardedLine) {
        std::string head(utf8::prefix_on_boundary(pending, kMaxForwardedLine));
        if (!utf8::is_valid(head)) return;
        emit(head, true);
        pending.clear();
        skipping = nl == std::string_view::npos;
        chunk.remove_prefix(nl == std::string_view::npos ? chunk.size() : nl + 1);
        continue;
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      // A line that is not UTF-8 ends the forwarding, as a failed read would.
      if (!utf8::is_valid(pending)) {
        stop = true;
        break;
      }
      emit(pending, false);
      pending.clear();
    }
    if (stop) return;
  }
  if (!pending.empty() && utf8::is_valid(pending)) emit(pending, false);
}

Result<uint16_t> parse_greeting(std::string_view line) {
  std::string t = trim(line);
  if (t.size() < 5 || t.compare(0, 5, "PORT ") != 0) return fail("sidecar greeting malformed: " + debug_quoted(t));
  std::string_view num = std::string_view(t).substr(5);
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  if (num.empty()) return fail("sidecar port parse: cannot parse integer from empty string");
  for (char c : num)
    if (c < '0' || c > '9') return fail("sidecar port parse: invalid digit found in string");
  uint16_t port = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), port);
  if (ec != std::errc() || p != num.data() + num.size())
    return fail("sidecar port parse: number too large to fit in target type");
  return port;
}

Result<uint16_t> read_port_from_stdout(int fd, std::chrono::milliseconds timeout) {
  struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> line;
  };
  auto ch = std::make_shared<Channel>();
  start_thread([ch, fd] {
    std::string line;
    char buf[kReadChunk];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
      size_t nl = line.find('\n');
      if (nl != std::string::npos) {
        line.resize(nl + 1);
        break;
      }
      if (line.size() >= kMaxGreeting) break;
    }
    // Nothing reads the sidecar's standard output after its greeting.
    ::close(fd);
    if (!utf8::is_valid(line)) line.clear();
    std::lock_guard lock(ch->mu);
    ch->line = std::move(line);
    ch->cv.notify_all();
  });
  std::unique_lock lock(ch->mu);
  if (!ch->cv.wait_for(lock, timeout, [&] { return ch->line.has_value(); })) return fail("sidecar greeting timeout");
  return parse_greeting(*ch->line);
}

Result<std::unique_ptr<SidecarProcess>> start(const std::filesystem::path& script, const std::filesystem::path& workdir,
                                              std::chrono::milliseconds greeting_timeout) {
  if (auto st = fsx::create_dirs(workdir); !st) return fail("sidecar workdir: " + st.error());
  const char* env_python = std::getenv("ZARN_SIDECAR_PYTHON");
  std::string interpreter = env_python && utf8::is_valid(env_python) ? env_python : "python3";

  auto spawn_failure = [&](const std::string& why) { return fail("sidecar spawn (" + interpreter + "): " + why); };
  auto program = find_program(interpreter);
  if (!program) return spawn_failure(program.error());

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return spawn_failure(fsx::os_error(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : in) ::close(fd);
    return spawn_failure(fsx::os_error(e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return spawn_failure(fsx::os_error(e));
  }
  std::string script_arg = script.string();
  SpawnPlan plan{*program, {interpreter.data(), script_arg.data(), nullptr}, workdir.string(), in[0], out[1], err[1]};
  auto pid = Launcher::instance().run([&plan] { return fork_exec(plan); });
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (!pid) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return spawn_failure(pid.error());
  }
  auto child = std::make_unique<ChildSidecar>(*pid, in[1]);
  int err_fd = err[0];
  start_thread([err_fd] { forward_stderr(err_fd); });
  auto port = read_port_from_stdout(out[0], greeting_timeout);
  if (!port) return fail(port.error());  // `child` ends the group on the way out
  child->set_port(*port);
  return std::unique_ptr<SidecarProcess>(std::move(child));
}

}  // namespace process

Result<uint16_t> ensure_running(SidecarRegistry& registry, const std::filesystem::path& script,
                                const std::filesystem::path& workdir) {
  std::lock_guard lock(registry.mu);
  if (registry.process) {
    auto exited = registry.process->try_wait();
    if (exited && !*exited) return registry.process->port();
    // The sidecar has gone (or cannot be checked): drop it and start another.
    registry.process.reset();
    registry.started_at.reset();
  }
  ZV_TRY(child, process::start(script, workdir, registry.greeting_timeout));
  registry.process = std::move(child);
  registry.started_at = std::chrono::steady_clock::now();
  return registry.process->port();
}

SidecarStatus status(SidecarRegistry& registry) {
  std::lock_guard lock(registry.mu);
  SidecarStatus s;
  if (!registry.process) return s;
  auto exited = registry.process->try_wait();
  if (!exited || *exited) {
    registry.process.reset();
    registry.started_at.reset();
    return s;
  }
  s.running = true;
  s.pid = static_cast<uint32_t>(registry.process->pid());
  s.port = registry.process->port();
  if (registry.started_at)
    s.last_health_ok_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *registry.started_at)
            .count());
  return s;
}

}  // namespace zv::services::privacy_filter_sidecar
