#pragma once

// The operating system's service manager, as a program that runs as a
// service sees it: a dispatcher that calls the service's main on a thread of
// its own, a control handler registered with a context, and status reports.
// The Windows backend wraps StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerExW and SetServiceStatus; Linux has no such
// manager (the agent runs in the foreground under systemd), so its
// dispatcher fails.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace lab::platform {

// Service states and controls with the values the service manager uses.
enum class ServiceState : std::uint32_t { stopped = 1, running = 4 };

namespace service_control {
inline constexpr std::uint32_t kStop = 1;
inline constexpr std::uint32_t kPause = 2;
inline constexpr std::uint32_t kContinue = 3;
inline constexpr std::uint32_t kInterrogate = 4;
inline constexpr std::uint32_t kShutdown = 5;
inline constexpr std::uint32_t kPreshutdown = 0x0F;
inline constexpr std::uint32_t kSessionChange = 0x0E;
// What a control handler answers.
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kCallNotImplemented = 120;
// The Win32 exit code that says "see the service-specific code".
inline constexpr std::uint32_t kServiceSpecificError = 1066;
// Controls accepted: stop and shutdown.
inline constexpr std::uint32_t kAcceptStop = 1;
inline constexpr std::uint32_t kAcceptShutdown = 4;
// The service runs in a process of its own.
inline constexpr std::uint32_t kOwnProcess = 0x10;
}  // namespace service_control

// One status report, every field as sent.
struct ServiceStatus {
  std::uint32_t service_type = service_control::kOwnProcess;
  ServiceState state = ServiceState::stopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t checkpoint = 0;
  std::chrono::milliseconds wait_hint{0};

  bool operator==(const ServiceStatus&) const = default;
};

// The handler of the service's controls (control code, event type, event
// data, context) returning the Win32 answer. It runs on the dispatcher's
// thread.
using ServiceControlHandler = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                                void* context);

// What a registration gives: the handle status reports go to.
using ServiceStatusHandle = std::uintptr_t;

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Hands the calling thread to the service manager, which calls
  // `service_main` on a thread of its own and returns once the service has
  // stopped. Fails when the process was not started by the service manager.
  [[nodiscard]] virtual Result<> run_dispatcher(const std::string& service_name,
                                                std::function<void()> service_main) = 0;
  // Registers `handler` with `context` (which must outlive the service).
  [[nodiscard]] virtual Result<ServiceStatusHandle> register_handler(const std::string& service_name,
                                                                     ServiceControlHandler handler, void* context) = 0;
  [[nodiscard]] virtual Result<> report_status(ServiceStatusHandle handle, const ServiceStatus& status) = 0;
};

// This system's service manager.
std::unique_ptr<ServiceHost> system_service_host();

}  // namespace lab::platform
