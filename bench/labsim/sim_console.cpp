/*
 * Drives one signed-in console connection from a single reader thread. request() and send() only
 * queue jobs under mutex_; run() writes them, reads at most one incoming message a pass and
 * settles the promises. After sign-in, client_ and waiting_ therefore belong to that thread until
 * it is joined. The presence map and relay times are shared under mutex_, while the counters and
 * flags are atomics. A future gets the matching event, or an empty Answered after a failed write,
 * a passed deadline, an ended connection or destruction.
 */
#include "labsim/sim_console.hpp"

#include <utility>
#include <variant>

#include "labsim/picture.hpp"

namespace lab::labsim {

namespace pr = protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How long the reader waits for the hub before it looks at new jobs.
constexpr auto kLookEvery = 20ms;

}  // namespace

Result<std::unique_ptr<SimConsole>> SimConsole::open(std::uint16_t port, const Credentials& credentials) {
  auto client = hub::testing::ConsoleClient::connect("127.0.0.1", port);
  if (!client || !client->welcome()) {
    return std::unexpected(
        Error(Errc::io, "no welcome on /console (status " + std::to_string(client ? client->status() : 0) + ")"));
  }
  auto auth = client->welcome()->needs_setup ? client->setup(credentials.name, credentials.pin, credentials.lab_name)
                                             : client->login(credentials.name, credentials.pin);
  if (!auth) return std::unexpected(Error(Errc::timeout, "no answer to the sign-in"));
  if (!auth->ok) return std::unexpected(Error(Errc::refused, "sign-in refused: " + auth->error.value_or("")));
  // The constructor starts the reader thread, so the sign-in has to be finished by here: both use
  // the same client.
  return std::unique_ptr<SimConsole>(new SimConsole(std::move(client)));
}

SimConsole::SimConsole(std::unique_ptr<hub::testing::ConsoleClient> client) : client_(std::move(client)) {
  // Started in the body, not the initializer list: thread_ is declared before mutex_ and jobs_,
  // which run() uses at once.
  thread_ = std::thread([this] { run(); });
}

SimConsole::~SimConsole() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // With the thread joined, waiting_ can be touched here. Without these empty answers a caller's
  // get() would throw broken_promise.
  for (auto& [id, waiting] : waiting_) waiting.answer.set_value({});
  for (auto& job : jobs_) {
    if (job.answer) job.answer->set_value({});
  }
}

std::future<Answered> SimConsole::request(pr::ConsoleMessage message, std::chrono::milliseconds limit) {
  std::promise<Answered> answer;
  auto future = answer.get_future();
  std::lock_guard lock(mutex_);
  jobs_.push_back({.message = std::move(message), .limit = limit, .answer = std::move(answer)});
  return future;
}

void SimConsole::send(pr::ConsoleMessage message) {
  std::lock_guard lock(mutex_);
  jobs_.push_back({.message = std::move(message)});
}

std::size_t SimConsole::online() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, online] : online_) count += online ? 1 : 0;
  return count;
}

std::vector<double> SimConsole::take_relay_ms() {
  std::lock_guard lock(mutex_);
  return std::exchange(relay_ms_, {});
}

void SimConsole::run() {
  while (!stopping_) {
    std::deque<Job> jobs;
    {
      // Taking the whole queue in one swap keeps callers of request() from blocking on the lock
      // while messages are written.
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) {
      std::string request_id;
      std::visit(
          [&](auto& message) {
            if constexpr (requires { message.request_id; }) {
              message.request_id = client_->request_id();
              request_id = message.request_id;
            }
          },
          job.message);
      const auto sent = Clock::now();
      const bool written = client_->send(job.message);
      if (!job.answer) continue;
      // A message type without a request_id has nothing to match an answer to, so its future gets
      // an empty answer at once.
      if (!written || request_id.empty()) {
        job.answer->set_value({});
        continue;
      }
      waiting_.emplace(request_id, Waiting{std::move(*job.answer), sent, sent + job.limit});
    }

    auto message = client_->next_message(kLookEvery);
    const auto now = Clock::now();
    if (message) {
      if (auto* picture = std::get_if<std::string>(&*message)) {
        if (auto stamp = picture_frame_stamp(*picture)) {
          // Nanoseconds to milliseconds: a difference of 2'500'000 becomes 2.5.
          const double relay = static_cast<double>(steady_ns() - *stamp) / 1e6;
          ++pictures_;
          std::lock_guard lock(mutex_);
          relay_ms_.push_back(relay);
        }
      } else {
        take(std::move(std::get<pr::ConsoleEvent>(*message)), now);
      }
    } else if (client_->ws().ended()) {
      ended_ = true;
    }
    // Runs after take(), so an answer read in this pass counts even when its deadline has just
    // passed.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (now >= it->second.deadline || ended_) {
        it->second.answer.set_value({});
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    if (ended_) {
      // Nothing more comes; answer new jobs at once.
      std::this_thread::sleep_for(kLookEvery);
    }
  }
}

void SimConsole::take(pr::ConsoleEvent event, Clock::time_point at) {
  if (auto* snapshot = std::get_if<pr::ev::Snapshot>(&event)) {
    ++snapshots_;
    std::lock_guard lock(mutex_);
    // Cleared first, so a PC absent from the snapshot does not linger from earlier events.
    online_.clear();
    for (const auto& device : snapshot->devices) online_[device.id] = device.presence == pr::Presence::online;
    return;
  }
  if (auto* device = std::get_if<pr::ev::Device>(&event)) {
    std::lock_guard lock(mutex_);
    online_[device->device.id] = device->device.presence == pr::Presence::online;
    return;
  }
  auto answered = hub::testing::answered_request_id(event);
  if (!answered) return;
  auto it = waiting_.find(*answered);
  // An answer that comes after its deadline finds its entry erased and is dropped.
  if (it == waiting_.end()) return;
  const double round_trip = std::chrono::duration<double, std::milli>(at - it->second.sent).count();
  it->second.answer.set_value({.event = std::move(event), .round_trip_ms = round_trip});
  waiting_.erase(it);
}

}  // namespace lab::labsim
