#pragma once
// An application handle over a temporary data directory that records every
// event it is asked to emit. Export destinations are taken as given, as the
// command runner takes them, unless the test hands in the grants of a window
// (or null: a front-end that never said where paths come from).
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/temp_dir.h"
#include "commands/dispatcher.h"
#include "app/headless_app.h"
#include "services/export_destination/grants.h"

namespace zv::testing {

class FakeApp {
 public:
  explicit FakeApp(std::shared_ptr<services::export_destination::Grants> grants =
                       std::make_shared<services::export_destination::Grants>(
                           services::export_destination::PathSource::User))
      : app_([this](const std::string& e, const Json& p) {
               std::lock_guard lock(mu_);
               events_.emplace_back(e, p);
             },
             dir_.path() / "data", dir_.path() / "resources") {
    if (grants) app_.managed().manage(std::move(grants));
    register_all_commands(dispatcher_);
  }

  HeadlessApp& app() { return app_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }

  // Runs a command to its reply.
  CmdResult call(const std::string& name, Json args = Json::object()) {
    return invoke_and_wait(dispatcher_, app_, name, std::move(args));
  }

  // Hands a call over as the window does, without waiting: `reply` has its
  // answer once the command has run.
  bool send(const std::string& name, Json args, Dispatcher::Reply reply) {
    return dispatcher_.invoke(app_, name, std::move(args), std::move(reply));
  }

  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  TempDir dir_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
  HeadlessApp app_;
  Dispatcher dispatcher_;
};

}  // namespace zv::testing
