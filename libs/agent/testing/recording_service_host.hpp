#pragma once

// A service manager for tests: runs the service's main on a thread of its
// own, records every status report and sends controls to the registered
// handler.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_host.hpp"

namespace lab::agent::testing {

class RecordingServiceHost final : public platform::ServiceHost {
 public:
  struct Script {
    bool fail_registration = false;
  };

  RecordingServiceHost() = default;
  explicit RecordingServiceHost(Script script) : script_(script) {}
  ~RecordingServiceHost() override;

  // Starts `service_main` on its own thread and returns at once; wait_done()
  // waits for it.
  Result<> run_dispatcher(const std::string& service_name, std::function<void()> service_main) override;
  Result<platform::ServiceStatusHandle> register_handler(const std::string& service_name,
                                                         platform::ServiceControlHandler handler,
                                                         void* context) override;
  Result<> report_status(platform::ServiceStatusHandle handle, const platform::ServiceStatus& status) override;

  // True once a report with `state` came within `limit`.
  bool wait_for(platform::ServiceState state, std::chrono::milliseconds limit);
  // True once the service's main returned within `limit`.
  bool wait_done(std::chrono::milliseconds limit);
  // Sends a control to the registered handler, as the dispatcher's thread
  // would; none when no handler is registered.
  std::optional<std::uint32_t> send_control(std::uint32_t control);

  std::vector<platform::ServiceStatus> statuses() const;
  std::string registered_name() const;

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::ServiceStatus> statuses_;
  platform::ServiceControlHandler handler_ = nullptr;
  void* context_ = nullptr;
  std::string name_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace lab::agent::testing
