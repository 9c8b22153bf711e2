#pragma once
// Which destinations the export commands may write, by where their paths come
// from. In the window the page names them, and a script running in the page
// could name any file the user can write (a login key, an autostart entry):
// there a path is written only when the user picked exactly that path in the
// window's save dialog, once, within a few minutes. The command runner is
// started by the user's own hand, so the paths it is given are the user's.
// The front-end that builds the application says which it is.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/app_handle.h"

namespace zv::services::export_destination {

enum class PathSource {
  // A page names the paths: only the save dialog's answers are written.
  Page,
  // The user names the paths: every one is theirs to write.
  User,
};

class Grants {
 public:
  static constexpr const char* kTypeName = "export_destination::Grants";
  // Long enough for a slow render after the dialog, short enough that an
  // answer nobody used does not stay writable.
  static constexpr std::chrono::minutes kLifetime{5};

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Grants(PathSource source, Clock clock = [] { return std::chrono::steady_clock::now(); })
      : source_(source), clock_(std::move(clock)) {}

  // The user picked `chosen` in the save dialog: it may be written once.
  void grant(const std::filesystem::path& chosen);

  // Whether `dest` may be written now; the grant it uses is used up. Paths
  // are compared in canonical form, so the same file named another way is
  // the same grant.
  bool take(const std::filesystem::path& dest);

 private:
  const PathSource source_;
  const Clock clock_;
  std::mutex mu_;
  std::vector<std::pair<std::filesystem::path, std::chrono::steady_clock::time_point>> granted_;
};

// The save dialog's answer to the page: that one path may be written once.
// Nothing happens where the front-end keeps no grants.
void grant(AppHandle& app, const std::filesystem::path& chosen);

// Whether `dest` may be written now (using up its grant). Refused where the
// front-end never said where paths come from.
bool take_grant(AppHandle& app, const std::filesystem::path& dest);

}  // namespace zv::services::export_destination
