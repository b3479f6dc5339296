#pragma once

// PC control on a test bench: a PcContext on the real AppSessions and pipe
// server (a socket in a TempFolder, scripted apps of this process's uid),
// with a fake console session, recording power tools (the platform's
// PowerControl over a FakeToolRunner under "/root-of-test"), a ManualClock
// and a short power countdown. Every PcContext call runs on the rig's
// io_context thread, the stand-in for the hub link's task.

#include <unistd.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/link/hub_link.hpp"
#include "agent/pc/pc_context.hpp"
#include "agent/session/pipe_server.hpp"
#include "agent/testing/fake_session_provider.hpp"
#include "agent/testing/fake_tool_runner.hpp"
#include "agent/testing/scripted_app.hpp"
#include "base/temp_folder.hpp"

namespace lab::agent::testing {

struct PcRigOptions {
  bool enable_power = true;
  bool is_admin = false;
  std::chrono::milliseconds power_delay{300};
  std::map<std::string, std::string> environment;  // what read_environment answers
  std::unique_ptr<platform::SysInfo> sampler;
};

class PcRig {
 public:
  using Options = PcRigOptions;
  explicit PcRig(Options options = {}) {
    events_.emplace(io_.get_executor());
    session::SessionPipeParts pipe{.sessions = sessions_,
                                   .events = *events_,
                                   .checks = std::nullopt,
                                   .clock = clock_,
                                   .pool = pool_,
                                   .file_task = {},
                                   .options = {.hello_deadline = std::chrono::seconds(10)}};
    boost::asio::co_spawn(io_, session::serve_session_pipe(socket_, std::move(pipe)), boost::asio::detached);
    auto environment = std::move(options.environment);
    context_ = std::make_unique<pc::PcContext>(
        pc::PcParts{.sessions = sessions_,
                    .enable_power = options.enable_power,
                    .is_admin = options.is_admin,
                    .clock = clock_,
                    .pool = pool_,
                    .desktop = desktop_,
                    .power = platform::make_power_control(tools_, "/root-of-test"),
                    .sampler = std::move(options.sampler),
                    .environment = [environment](const char* name) -> std::optional<std::string> {
                      auto found = environment.find(name);
                      if (found == environment.end()) return std::nullopt;
                      return found->second;
                    },
                    .power_delay = options.power_delay});
    thread_ = std::thread([this] { io_.run(); });
  }

  // Runs `fn` on the rig's thread and gives its value.
  template <class Fn>
  auto on_io(Fn fn) {
    std::packaged_task<std::invoke_result_t<Fn&>()> task(std::move(fn));
    auto done = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return done.get();
  }

  ~PcRig() {
    // The context goes on its own thread, as on the link's task.
    std::packaged_task<void()> reset([this] { context_.reset(); });
    auto done = reset.get_future();
    boost::asio::post(io_, [&reset] { reset(); });
    done.get();
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::vector<protocol::AgentMessage> execute(protocol::Action action, std::optional<std::uint64_t> issued_at = {}) {
    protocol::Command command{.id = "c" + std::to_string(++commands_),
                              .issued_at = issued_at.value_or(clock_.wall_ms()),
                              .action = std::move(action)};
    auto running =
        boost::asio::co_spawn(io_, context_->execute_command(link_, std::move(command)), boost::asio::use_future);
    return running.get();
  }
  protocol::AgentState state() {
    return on_io([this] { return context_->build_agent_state(); });
  }

  // An app of this process's uid, greeted, with its first frames in.
  std::unique_ptr<ScriptedApp> app(protocol::from_session::Hello hello = ScriptedApp::full_hello(),
                                   std::size_t first_frames = 2) {
    auto connected = ScriptedApp::connect(io_.get_executor(), socket_);
    if (!connected) return nullptr;
    auto app = std::move(*connected);
    if (!app->say_hello(hello) || !app->wait_for_frames(first_frames)) return nullptr;
    return app;
  }
  std::size_t registered_apps() { return sessions_->list_apps().size(); }
  protocol::SessionStatus status() { return sessions_->lock()->status; }

  static std::uint32_t my_uid() { return static_cast<std::uint32_t>(::geteuid()); }

  ManualClock clock_;
  BlockingPool pool_{2};
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::shared_ptr<session::AppSessions> sessions_ = session::new_app_sessions(clock_);
  std::shared_ptr<FakeSessionProvider> desktop_ = std::make_shared<FakeSessionProvider>();
  std::shared_ptr<FakeToolRunner> tools_ = std::make_shared<FakeToolRunner>();
  TempFolder folder_;
  std::string socket_ = (folder_ / "session.sock").string();
  std::optional<core::AppEventQueue> events_;
  std::unique_ptr<pc::PcContext> context_;
  link::HubLink link_;
  int commands_ = 0;
  std::thread thread_;
};

}  // namespace lab::agent::testing
