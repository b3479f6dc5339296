#include <variant>

#include "agent/program/entry.hpp"
#include "agent/program/logging.hpp"
#include "agent/program/pc_side.hpp"
#include "agent/program/version.hpp"
#include "base/log.hpp"

namespace lab::agent::program {
namespace {

namespace control = platform::service_control;

const log::Logger kLog{"seatwarden::service"};

constexpr std::uint32_t kDataFolderNotSafe = 1;
constexpr std::uint32_t kRunnerFailed = 2;
constexpr std::uint32_t kCrashed = 3;

platform::ServiceStatus running() {
  return {.state = platform::ServiceState::running,
          .controls_accepted = control::kAcceptStop | control::kAcceptShutdown,
          .wait_hint = std::chrono::milliseconds(5000)};
}

platform::ServiceStatus stopped(std::uint32_t service_specific) {
  return {.state = platform::ServiceState::stopped,
          .win32_exit_code = service_specific == 0 ? 0 : control::kServiceSpecificError,
          .service_specific_exit_code = service_specific,
          .wait_hint = std::chrono::milliseconds(5000)};
}

void log_stop(const Error& error) {
  kLog.error("the service stopped: {}", error.describe());
}

}  // namespace

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t, void*, void* context) {
  switch (control) {
    case control::kStop:
    case control::kShutdown: {
      auto* slot = static_cast<StopSlot*>(context);
      std::optional<StopSignal> sender;
      {
        std::lock_guard lock(slot->mutex);
        sender.swap(slot->sender);
      }
      if (sender) sender->fire();
      return control::kNoError;
    }
    case control::kInterrogate: return control::kNoError;
    default: return control::kCallNotImplemented;
  }
}

void service_main(ProgramParts& parts) {
  const auto folder = parts.paths.data_dir;
  auto notes = parts.pc.check_data_folder(parts.paths);
  std::optional<Error> unsafe;
  if (!notes) unsafe = std::move(notes).error().with("could not make " + folder.string() + " safe");

  init_logging(unsafe ? std::nullopt : std::optional(parts.paths.log_dir / kLogFile), StandardError::no);
  install_crash_hook();
  kLog.info("PLOVEN Lab service starting version={}", agent_version());
  if (notes) {
    for (const auto& note : *notes) kLog.warn("{}", note);
  }

  StopSignal stop;
  StopSlot slot;
  slot.sender = stop;
  auto registered = parts.host.register_handler(std::string(kServiceName), &service_control_handler, &slot);
  if (!registered) return log_stop(registered.error());
  const auto handle = *registered;

  if (unsafe) {
    (void)parts.host.report_status(handle, stopped(kDataFolderNotSafe));
    return log_stop(*unsafe);
  }
  if (auto reported = parts.host.report_status(handle, running()); !reported) return log_stop(reported.error());

  Result<> outcome;
  std::uint32_t code = 0;
  auto parsed = parse_command_line(parts.argv);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    outcome = fail(Errc::invalid_input, exit->err);
    code = kRunnerFailed;
  } else {
    auto end = run_on_agent_thread(std::get<Args>(parsed), stop, parts, WatchSignals::no);
    outcome = std::move(end.result);
    if (end.kind != AgentThreadEnd::Kind::ran) {
      code = kCrashed;
    } else if (!outcome) {
      code = kRunnerFailed;
    }
  }
  if (auto reported = parts.host.report_status(handle, stopped(code)); !reported) outcome = std::move(reported);
  if (!outcome) log_stop(outcome.error());
}

}  // namespace lab::agent::program
