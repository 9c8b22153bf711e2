#pragma once
// Starting the sidecar child, reading its greeting, forwarding its
// diagnostics, and the registry operations built on that.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "services/privacy_filter_sidecar/registry.h"

namespace zv::services::privacy_filter_sidecar::process {

// Reads the first line of the child's standard output (taking ownership of
// `fd`) on its own thread and parses "PORT n". Errors: "sidecar greeting
// timeout", "sidecar greeting malformed: \\"...\\"", "sidecar port parse: ...".
Result<uint16_t> read_port_from_stdout(int fd, std::chrono::milliseconds timeout);

// The longest line of the child's diagnostics forwarded; past it the line is
// cut, said so, and its rest dropped as it is read.
inline constexpr size_t kMaxForwardedLine = 64 * 1024;

// Forwards the lines read from `from` to `to` until its end, each behind
// `prefix` and made one line by the core's rule (base/log_line.h), a longer
// line cut at kMaxForwardedLine. A line that is not UTF-8 ends the
// forwarding.
void forward_lines(int from, int to, std::string_view prefix);

// Parses a greeting line already read.
Result<uint16_t> parse_greeting(std::string_view line);

// Spawns the interpreter on `script` in `workdir`, in a process group of its
// own, and waits for its greeting. A child whose start fails is killed with
// its group and reaped.
Result<std::unique_ptr<SidecarProcess>> start(const std::filesystem::path& script,
                                              const std::filesystem::path& workdir,
                                              std::chrono::milliseconds greeting_timeout);

}  // namespace zv::services::privacy_filter_sidecar::process

namespace zv::services::privacy_filter_sidecar {

// The port of the registered sidecar, starting one when none is registered
// or the registered one has exited. Holds the registry's lock for the whole
// start, so concurrent callers share one sidecar.
Result<uint16_t> ensure_running(SidecarRegistry& registry, const std::filesystem::path& script,
                                const std::filesystem::path& workdir);

struct SidecarStatus {
  bool running = false;
  std::optional<uint32_t> pid;
  std::optional<uint16_t> port;
  std::optional<uint64_t> last_health_ok_ms;
};

// A registered sidecar that has exited is dropped (and reaped) here.
SidecarStatus status(SidecarRegistry& registry);

}  // namespace zv::services::privacy_filter_sidecar
