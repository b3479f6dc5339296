/*
 * Builds throwaway network namespaces for tests and wires them together with virtual Ethernet
 * links. Each namespace is held by one thread that leaves the process's namespace and then serves
 * a queue of tasks; `run` queues a task and blocks until it is done. `ip` uses `run` to start the
 * command from that thread, so the child process inherits the namespace. The link and bridge
 * helpers are sequences of such commands that stop at the first failure, and they move a link's
 * end to another namespace by naming its thread id.
 */
#include "mdns/testing/netns.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

// POSIX leaves this declaration to the program; it hands the child the test's environment.
extern char** environ;

namespace lab::mdns::testing {
namespace {

// Two threads share a namespace when these link texts are equal. `readlink` adds no terminator, so
// the returned size sets the length; a failure gives an empty text, which callers treat as
// unreadable.
std::string link_text(const char* path) {
  std::array<char, 256> buffer{};
  const auto size = ::readlink(path, buffer.data(), buffer.size() - 1);
  if (size <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(size));
}

bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // The flags are read first and one bit is added, so that writing them back does not clear the
  // others.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::string> ip_program() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(path, X_OK) == 0) return std::string(path);
  return std::nullopt;
}

// Only the exact text "true" counts; "1" or "TRUE" does not.
bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

bool in_private_namespace() {
  // `thread-self` is needed because `unshare` moves just the calling thread, while `/proc/self`
  // shows the main thread.
  const std::string mine = link_text("/proc/thread-self/ns/net");
  // The process's own namespace (that of its main thread, which never moves)
  // and, where the sandbox lets it be read, that of process 1.
  const std::string process = link_text("/proc/self/ns/net");
  const std::string machine = link_text("/proc/1/ns/net");
  // With `mine` "net:[2]", `process` "net:[1]" and `machine` unreadable the result is true; an
  // unreadable `mine` or `process` gives false.
  return !mine.empty() && !process.empty() && mine != process && (machine.empty() || mine != machine);
}

std::optional<std::string> namespaces_missing(bool need_ip) {
  if (::geteuid() != 0) return "the tests do not run as root";
  if (link_text("/proc/self/ns/net").empty()) return "/proc/self/ns/net cannot be read";
  if (need_ip && !ip_program()) return "no `ip` command (iproute2)";
  // The cheap checks come first; this one really makes a namespace, which ends again when `probe`
  // goes out of scope.
  auto probe = NetNamespace::create();
  if (!probe) return probe.error().describe();
  return std::nullopt;
}

Result<std::unique_ptr<NetNamespace>> NetNamespace::create() {
  std::unique_ptr<NetNamespace> made(new NetNamespace());
  NetNamespace* raw = made.get();
  raw->thread_ = std::thread([raw] { raw->loop(); });
  std::unique_lock lock(raw->mutex_);
  // Waits until the thread has reported, so `start_error_` and `tid_` are settled when the caller
  // gets the object.
  raw->changed_.wait(lock, [raw] { return raw->started_; });
  if (raw->start_error_) {
    // On this path `made` is destroyed on return; its destructor takes the mutex and joins the
    // thread, which is already leaving its loop.
    const std::string error = *raw->start_error_;
    lock.unlock();
    return fail(Errc::refused, error);
  }
  return made;
}

void NetNamespace::loop() {
  std::optional<std::string> error;
  if (::unshare(CLONE_NEWNET) != 0) {
    error = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
  } else if (!in_private_namespace()) {
    error = "the new thread is still in the machine's own network namespace";
  } else if (!bring_loopback_up()) {
    error = std::string("the loopback interface of the new namespace did not come up: ") + std::strerror(errno);
  }
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    start_error_ = error;
    // The kernel's thread id, which is what `ip link set ... netns` accepts; a `std::thread::id`
    // would not do.
    tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
    if (error) ending_ = true;
  }
  changed_.notify_all();
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      // Reached with an empty queue only when ending, so tasks queued before the end are still
      // run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so other threads can queue tasks meanwhile.
    task();
  }
}

// Must not be called from inside a task, nor may `ip`: the thread would wait for itself. The
// queued lambda refers to this call's locals, which live on because the call waits.
void NetNamespace::run(const std::function<void()>& task) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back([&] {
      task();
      done.set_value();
    });
  }
  changed_.notify_all();
  finished.wait();
}

Result<> NetNamespace::ip(const std::vector<std::string>& args) {
  const auto program = ip_program();
  if (!program) return fail(Errc::not_found, "no `ip` command");
  Result<> result;
  run([&] {
    int pipe_ends[2];
    // With close-on-exec the child keeps only the two copies made below as its output and error.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
      result = fail(Errc::io, "pipe failed");
      return;
    }
    std::vector<std::string> texts{*program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into `texts`, which must not change from here until the spawn.
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::string output;
    std::array<char, 512> buffer{};
    // Reads until end of file, which comes because this side has closed its write end. Reading has
    // to precede `waitpid`: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;)
      output.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    // After a failed spawn there is no child, so the `rc` test must come before the wait.
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::string command = "ip";
      for (const auto& arg : args) command += " " + arg;
      result = fail(Errc::io, command + " failed: " + output);
    }
  });
  return result;
}

namespace {

Result<> add_address(NetNamespace& ns, const std::string& address) {
  std::vector<std::string> args{"addr", "add", address, "dev", "eth0"};
  // A colon marks IPv6, as in "fd00::2/64". Without duplicate detection the address can be used as
  // soon as the link is up.
  if (address.find(':') != std::string::npos) args.push_back("nodad");
  return ns.ip(args);
}

}  // namespace

Result<> link_pair(NetNamespace& a, const std::string& a_address, NetNamespace& b, const std::string& b_address) {
  // The far end needs a temporary name, since `eth0` is already taken in `a`. It is renamed once
  // inside `b`, while still down, because the kernel may refuse to rename a link that is up.
  LAB_CHECK(a.ip({"link", "add", "eth0", "type", "veth", "peer", "name", "peer0"}));
  LAB_CHECK(a.ip({"link", "set", "peer0", "netns", std::to_string(b.thread_id())}));
  LAB_CHECK(b.ip({"link", "set", "peer0", "name", "eth0"}));
  LAB_CHECK(add_address(a, a_address));
  LAB_CHECK(add_address(b, b_address));
  LAB_CHECK(a.ip({"link", "set", "eth0", "up"}));
  LAB_CHECK(b.ip({"link", "set", "eth0", "up"}));
  return {};
}

// With no forwarding delay a new port passes traffic at once, and without snooping multicast
// reaches all ports.
Result<> make_bridge(NetNamespace& bridge) {
  LAB_CHECK(bridge.ip(
      {"link", "add", "br0", "type", "bridge", "stp_state", "0", "forward_delay", "0", "mcast_snooping", "0"}));
  return bridge.ip({"link", "set", "br0", "up"});
}

Result<> join_bridge(NetNamespace& bridge, NetNamespace& member, int number,
                     const std::vector<std::string>& addresses) {
  // The number must be unique on the bridge: 3 gives "port3", and a second "port3" could not be
  // moved in.
  const std::string port = "port" + std::to_string(number);
  LAB_CHECK(member.ip({"link", "add", "eth0", "type", "veth", "peer", "name", port}));
  LAB_CHECK(member.ip({"link", "set", port, "netns", std::to_string(bridge.thread_id())}));
  LAB_CHECK(bridge.ip({"link", "set", port, "master", "br0", "up"}));
  for (const auto& address : addresses) LAB_CHECK(add_address(member, address));
  return member.ip({"link", "set", "eth0", "up"});
}

NetNamespace::~NetNamespace() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the waiting thread cannot miss it. Must not run on the namespace's own
    // thread, which is joined here.
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace lab::mdns::testing
