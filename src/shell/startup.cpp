// Process entry and start-up: the framework's facilities, the shared states, the context built on
// its own thread, then the application and its event loop.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "alert_diagnostics/diagnostic.hpp"
#include "alerts/alert_state.hpp"
#include "alerts/alert_wake.hpp"
#include "config/app_context.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/locked.hpp"
#include "shell/shell.hpp"
#include "updates/state.hpp"

namespace lornavi::shell {

namespace {

// 8 × 1024 × 1024 = 8,388,608 bytes. This is the stack size requested for the context thread.
constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;

// Lives on the caller's stack and is passed to the thread by pointer. It stays valid because the
// caller joins the thread before it reads `result`. An empty `result` means the builder stored
// nothing.
struct ContextJob {
  const ContextBuilder* build = nullptr;
  std::optional<framework::Result<framework::AppContext>> result;
};

// Turns every outcome of the builder into a Result, a thrown exception included. The joining side
// therefore sees one kind of answer, and no exception leaves the thread function.
void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // The name says what the thread is for (at most 15 characters). Set from inside, so that it
  // holds before the builder runs.
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->result = framework::fail(e.what());
  } catch (...) {
    job->result = framework::fail("unknown failure");
  }
  return nullptr;
}

}  // namespace

framework::Result<framework::AppContext> run_context_builder() {
  return config::build_app_context(&config::embedded_assets());
}

framework::AppContext build_context_on_thread(const ContextBuilder& build_context) {
  ContextJob job;
  job.build = &build_context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // If the stack size is refused, rc is already nonzero. Creation is then skipped, and the fatal
  // message below reports that code.
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(&thread, &attr, context_thread, &job);
  // Destroyed whether or not creation succeeded. Destroying the attributes does not affect a
  // thread that has already been created.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    framework::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  // An empty optional and a failed Result both end the process. The first reports "no result" as
  // its reason.
  if (!job.result || !*job.result) {
    std::string reason = job.result ? job.result->error() : std::string("no result");
    framework::fatal("the generated application context failed during its creation: " + reason);
  }
  return std::move(**job.result);
}

// The registration order is the order of these calls; the start-up test checks it entry by entry.
// Registering the same type a second time is fatal.
void register_states(framework::Builder& builder) {
  builder.manage<runtime::Locked<alerts::AlertState>>();
  builder.manage<alerts::AlertWake>();
  builder.manage<native_realtime::RealtimeState>();
  builder.manage<runtime::Locked<updates::State>>();
  builder.manage<runtime::Locked<alert_diagnostics::Diagnostic>>();
}

int run_application(std::shared_ptr<framework::Platform> platform, std::vector<std::string> args,
                    const ContextBuilder& build_context) {
  // Handlers, states and the setup hook are all registered before the context exists. The builder
  // receives the context only when `build` is called.
  framework::Builder builder(std::move(platform), std::move(args));
  builder.deep_link();
  builder.opener();
  register_states(builder);
  builder.invoke_handler(dispatch_command);
  builder.single_instance(on_second_instance);
  builder.setup(setup_app);
  builder.on_window_event(on_window_event);

  // An empty builder function falls back to the built-in context around the embedded front end.
  framework::AppContext context =
      build_context_on_thread(build_context ? build_context : ContextBuilder(run_context_builder));

  auto built = builder.build(std::move(context));
  if (!built)
    framework::fatal("error while building the application: " + built.error());
  // A second start returns 0 at once without running an event loop.
  if (built->is_second_instance)
    return 0;
  return built->run();
}

int app_main(std::vector<std::string> args, const PlatformFactory& make_platform) {
  // Only an argument exactly equal to `--test-automation` turns automation on.
  bool automation = std::find(args.begin(), args.end(), kTestAutomationArg) != args.end();
  auto platform = make_platform(automation);
  // A factory that returns null is fatal. main's factory does this in a build without the GTK
  // platform.
  if (!platform)
    framework::fatal("error while building the application: no desktop platform");
  return run_application(std::move(platform), std::move(args));
}

int process_main(int argc, char** argv, const PlatformFactory& make_platform) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i)
    args.emplace_back(argv[i]);
  return app_main(std::move(args), make_platform);
}

}  // namespace lornavi::shell
