/*
 * Plays the service manager's side of a service's life inside the test process: the service's main
 * runs on a thread started here, registers its handler and reports its statuses, while the test
 * waits for states and sends controls. One mutex guards what both sides touch, and one condition
 * variable serves both waits. Registration wakes no waiter, so a reported status is what a test
 * can wait for before it sends a control.
 */
#include "agent/testing/recording_service_host.hpp"

namespace lab::agent::testing {

RecordingServiceHost::~RecordingServiceHost() {
  // Waits without a limit for the service's main to return; destroying a joinable std::thread
  // would end the process.
  if (thread_.joinable()) thread_.join();
}

Result<> RecordingServiceHost::run_dispatcher(const std::string&, std::function<void()> service_main) {
  thread_ = std::thread([this, main = std::move(service_main)] {
    main();
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  });
  return {};
}

Result<platform::ServiceStatusHandle> RecordingServiceHost::register_handler(const std::string& service_name,
                                                                             platform::ServiceControlHandler handler,
                                                                             void* context) {
  // A refused registration stores nothing, so send_control keeps answering none.
  if (script_.fail_registration)
    return fail(Errc::refused, "The specified service does not exist as an installed service.");
  std::lock_guard lock(mutex_);
  name_ = service_name;
  handler_ = handler;
  context_ = context;
  return platform::ServiceStatusHandle{1};
}

Result<> RecordingServiceHost::report_status(platform::ServiceStatusHandle, const platform::ServiceStatus& status) {
  std::lock_guard lock(mutex_);
  statuses_.push_back(status);
  // As the service manager does: no control reaches a stopped service.
  if (status.state == platform::ServiceState::stopped) handler_ = nullptr;
  changed_.notify_all();
  return {};
}

bool RecordingServiceHost::wait_for(platform::ServiceState state, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    // Looks through the whole history, not just the latest report: after running and then stopped,
    // a wait for running is true at once.
    for (const auto& status : statuses_) {
      if (status.state == state) return true;
    }
    return false;
  });
}

bool RecordingServiceHost::wait_done(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return done_; })) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

std::optional<std::uint32_t> RecordingServiceHost::send_control(std::uint32_t control) {
  // Under the lock, so that the service cannot report STOPPED (and drop the
  // handler's context) while the handler runs.
  std::lock_guard lock(mutex_);
  // The handler runs on the caller's thread with mutex_ held, so it must not call this host
  // itself, for example report_status; the mutex is not recursive.
  if (handler_ == nullptr) return std::nullopt;
  return handler_(control, 0, nullptr, context_);
}

std::vector<platform::ServiceStatus> RecordingServiceHost::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::string RecordingServiceHost::registered_name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

}  // namespace lab::agent::testing
