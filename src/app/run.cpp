// The program's spine: prepares SQLite, the shell's plugins, the registries,
// the hooks and the command dispatcher in a fixed order, builds the
// application context on a thread of its own and runs the window shell.
#include "app/run.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "base/log_line.h"
#include "commands/dispatcher.h"
#include "app/headless_app.h"
#include "app/registries.h"
#include "app/vector_extension.h"
#include "app/window_events.h"
#include "services/export_destination/grants.h"
#include "shell/app_context.h"
#include "shell/plugin.h"
#include "shell/shell.h"
#include "state/audit_vault.h"
#include "state/self_healing.h"
#include "state/vault_rollover.h"

namespace zv {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;

// The run time's pools hold dozens of threads, and a turn's work lands on
// whichever is free: with an arena per thread, each large turn leaves its
// freed pages in another arena, and the process keeps growing by what one
// turn needs. The pools' threads are mostly idle, so sharing two arenas costs
// them little; the shell trims the heap after large messages besides.
constexpr int kMallocArenas = 2;

[[noreturn]] void fatal(const std::string& message) {
  write_log_line(message);
  std::_Exit(kFatalStatus);
}

// Builds the application context on a thread with an 8 MiB stack and waits.
shell::AppContext build_context() {
  struct Job {
    std::optional<shell::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "gen-context");
        auto* job = static_cast<Job*>(p);
        try {
          job->context = shell::generated_context();
        } catch (const std::exception& e) {
          write_log_line(std::string("generated context failed during creation: ") + e.what());
          std::_Exit(kFatalStatus);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

// Runs `work` on a thread of its own at the a low scheduling priority and
// waits for it. Linux lets a thread lower its own priority but not raise it
// again, so the work gets a thread that ends with it rather than a pool
// worker that would stay slow afterwards.
template <class F>
void at_low_priority(F work) {
  std::thread low([&work] {
    pthread_setname_np(pthread_self(), "low-priority");
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    work();
  });
  low.join();
}

}  // namespace

// Runs once on the main thread after the window exists and before the first
// command: the vault's start-up upkeep. Neither step may stop the start.
void setup_hook(AppHandle& app) {
  // Narrowed before anything else is written into it; sealed once the vault
  // has had its upkeep.
  auto narrowed = state::self_healing::narrow_data_dir(app);
  if (!narrowed) write_log_line("[self_healing] " + narrowed.error() + " (non-fatal)");
  if (auto st = state::vault_rollover::migrate_legacy_vaults(app); !st)
    write_log_line("[vault_rollover] migrate_legacy_vaults failed (non-fatal): " + st.error());
  if (auto st = state::vault_rollover::rollover_vaults_if_needed(app); !st)
    write_log_line("[vault_rollover] rollover_vaults_if_needed failed (non-fatal): " + st.error());
  if (auto st = state::audit_vault::recover_interrupted_seal(app); !st)
    write_log_line("[audit_vault] recover_interrupted_seal failed (non-fatal): " + st.error());
  // The interface checks today's chain as soon as it has loaded; a long day
  // takes a while to walk, so the walk starts now, beside the page's load,
  // and those checks find it done (the vault remembers it while the file is
  // unchanged). The seal of a narrowed folder goes with it: on a long day
  // even finding its place means counting the day's lines. Both yield to the
  // page's start on a busy machine: the lock screen does not wait for them.
  std::optional<unsigned> tightened_from;
  if (narrowed) tightened_from = *narrowed;
  app.runtime().spawn([&app, tightened_from] {
    at_low_priority([&app, tightened_from] {
      if (tightened_from) {
        if (auto st = state::self_healing::seal_data_dir_tightened(app, *tightened_from); !st)
          write_log_line("[self_healing] " + st.error() + " (non-fatal)");
      }
      (void)state::audit_vault::verify(app);
    });
  });
}

int run(int argc, char** argv) {
  // Before any thread is started; a MALLOC_ARENA_MAX in the environment wins.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
  shell::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }

  // Every SQLite connection opened from here on gets the vec0 module; without
  // it the retrieval commands fail on their own, so its absence is only
  // reported.
  if (auto loaded = register_vector_extension(); !loaded) write_log_line("[run] " + loaded.error());

  shell::Builder builder;
  builder.plugin(shell::make_dialog_plugin());
  builder.plugin(shell::make_process_plugin());
  builder.plugin(shell::make_updater_plugin());

  try {
    register_registries(builder.managed());
    // The page names the export destinations here: only what the user picks
    // in the save dialog is written.
    builder.managed().manage(std::make_shared<services::export_destination::Grants>(
        services::export_destination::PathSource::Page));
  } catch (const std::exception& e) {
    fatal(e.what());
  }

  // Command handlers may run on workers after the window is gone, so the
  // table lives as long as the process.
  auto* dispatcher = new Dispatcher();
  register_all_commands(*dispatcher);
  builder.setup(setup_hook)
      .invoke_handler([dispatcher](AppHandle& app, const std::string& name, Json args, shell::Reply reply) {
        return dispatcher->invoke(app, name, std::move(args), std::move(reply));
      })
      .on_window_event(window_event_handler);

  shell::AppContext context = build_context();

  auto ran = builder.run(&argc, &argv, std::move(context), std::move(options));
  if (!ran) fatal("error while running Zarn Vantor shell: " + ran.error());
  return 0;
}

}  // namespace zv
