#include "student/testing/app_fixture.hpp"

#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace lab::student::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

asio::awaitable<void> serve(std::string name, agent::session::SessionPipeParts parts) {
  auto serving = agent::session::serve_session_pipe(std::move(name), std::move(parts));
  (void)co_await std::move(serving);
}

}  // namespace

ServerIdentity agent_service_identity(const platform::PipeClient& client) {
  return ServerIdentity{.process_id = client.server.process_id, .uid = 0, .socket_owner = 0};
}

AppFixture::AppFixture() : collected_(std::make_shared<agent::testing::CollectedAppEvents>()) {
  app = std::make_shared<StudentApp>(StudentApp{.state = state,
                                                .shell = shell,
                                                .pictures = pictures,
                                                .input = input,
                                                .opener = opener,
                                                .folders = folders,
                                                .mark = mark,
                                                .clock = clock,
                                                .pool = pool});
  settings = LinkSettings{.socket = socket, .retry_wait = 50ms, .identity = agent_service_identity};
  sessions = agent::session::new_app_sessions(clock);
  work_.emplace(io.get_executor());
  thread_ = std::thread([this] { io.run(); });
}

AppFixture::~AppFixture() {
  opener->let_go();
  work_.reset();
  io.stop();
  if (thread_.joinable()) thread_.join();
}

void AppFixture::serve_agent(agent::session::FileTaskEntry file_task) {
  events_.emplace(io.get_executor());
  agent::session::SessionPipeParts parts{.sessions = sessions,
                                         .events = *events_,
                                         .checks = std::nullopt,
                                         .clock = clock,
                                         .pool = pool,
                                         .file_task = std::move(file_task),
                                         .options = {.hello_deadline = 10s}};
  asio::co_spawn(io, serve(socket, std::move(parts)), asio::detached);
  asio::co_spawn(io, agent::testing::collect_app_events(*events_, collected_), asio::detached);
  logs.wait_for("waiting for the student app");
}

ScriptedServer& AppFixture::serve_scripted() {
  auto made = ScriptedServer::listen(io.get_executor(), socket);
  if (!made) throw std::runtime_error(made.error().describe());
  scripted_ = std::move(*made);
  return *scripted_;
}

void AppFixture::start_link() {
  asio::co_spawn(io, link_task(app, settings), asio::detached);
}

std::vector<agent::core::AppEvent> AppFixture::wait_for_events(std::size_t count) {
  return collected_->wait_for(count, 10s);
}

void AppFixture::on_io(const std::function<void()>& fn) {
  std::promise<void> done;
  asio::post(io, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace lab::student::testing
