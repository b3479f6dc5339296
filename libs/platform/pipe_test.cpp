/*
 * Runs the pipe's server and client ends against each other in one process, on real Unix sockets
 * in temporary folders. Coroutines are started on a local io_context, and the test thread drives
 * it until the awaited result has arrived, so no second thread is needed. The remaining tests
 * cover the rules around the connection: who may own a path, which folders are accepted, and how
 * programs and users are named.
 */
#include "platform/pipe.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/temp_folder.hpp"

namespace lab::platform {
namespace {

namespace asio = boost::asio;

// Writes through a plain pointer, so whoever starts the task keeps the optional alive until the
// task has ended. The optional stays empty until then, which is how run_until knows the task is
// still going.
template <class T>
asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// Starts `task`; its result lands in the returned optional.
template <class T>
std::shared_ptr<std::optional<T>> start(asio::io_context& io, asio::awaitable<T> task) {
  // Shared, so the optional keeps its address while the caller holds the pointer. co_spawn only
  // queues the task; it advances when the io_context is run.
  auto out = std::make_shared<std::optional<T>>();
  asio::co_spawn(io, store(std::move(task), out.get()), asio::detached);
  return out;
}

template <class T>
void run_until(asio::io_context& io, const std::optional<T>& out) {
  // An io_context that ran out of work stays stopped, and run_one_for would then return 0 at once;
  // restart clears that before each new wait.
  io.restart();
  while (!out) {
    // 0 means no handler ran within 10 seconds or no work is left, so a hung task ends the loop
    // with `out` still empty. The limit applies to each handler, not to the whole wait.
    if (io.run_one_for(std::chrono::seconds(10)) == 0) break;
  }
}

// Drives everything queued on `io`, not just `task`: an accept started earlier advances while a
// connect is waited for.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto out = start(io, std::move(task));
  run_until(io, *out);
  return std::move(**out);
}

unsigned mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  return info.st_mode & 07777;
}

TEST(Pipe, ServesAClientBothWaysAndKnowsBothEnds) {
  asio::io_context io;
  TempFolder folder;
  const auto name = (folder / "session.sock").string();
  auto listener = PipeListener::listen(io.get_executor(), name);
  ASSERT_TRUE(listener) << listener.error().describe();
  EXPECT_EQ(mode_of(name), 0666u);

  // Left pending on purpose: a run() here would wait for a client that the same thread has yet to
  // start.
  auto accepting = start(io, listener->accept(io.get_executor()));
  auto client = run(io, PipeClient::connect(io.get_executor(), name));
  ASSERT_TRUE(client) << client.error().describe();
  // The connect can finish before the accept has, so the accept gets its own wait.
  run_until(io, *accepting);
  ASSERT_TRUE(*accepting);
  // The two stars open the shared pointer and the optional; what is moved out is the Result,
  // checked next.
  auto server = std::move(**accepting);
  ASSERT_TRUE(server);

  // Both ends live in this process, so each must see this very pid and effective uid as its peer.
  const PeerIdentity me{static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::geteuid())};
  EXPECT_EQ(server->peer(), me);
  EXPECT_EQ(client->server, me);
  EXPECT_EQ(client->path_owner, ::geteuid());

  ASSERT_TRUE(run(io, client->connection.write("hello")));
  std::string got(5, '\0');
  ASSERT_TRUE(run(io, server->read_exact(std::span<char>(got.data(), got.size()))));
  EXPECT_EQ(got, "hello");
  ASSERT_TRUE(run(io, server->write("ok")));
  std::string answer(2, '\0');
  ASSERT_TRUE(run(io, client->connection.read_exact(std::span<char>(answer.data(), answer.size()))));
  EXPECT_EQ(answer, "ok");

  // Everything sent has been read by now, so the next read meets the end of the stream and must
  // report closed, not io.
  client->connection.close();
  auto ended = run(io, server->read_exact(std::span<char>(got.data(), 1)));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code(), Errc::closed);
}

TEST(Pipe, OneServerPerPathAndAStaleSocketIsReplaced) {
  asio::io_context io;
  TempFolder folder;
  const auto name = (folder / "session.sock").string();
  {
    auto first = PipeListener::listen(io.get_executor(), name);
    ASSERT_TRUE(first);
    // `first` is still alive in this block, so its socket is live and the path must be refused.
    auto second = PipeListener::listen(io.get_executor(), name);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain().front(), "creating " + name);
    EXPECT_EQ(second.error().code(), Errc::already_exists);
  }
  // A server that died without removing its socket: the file is there and
  // nobody listens.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the zeroed address then supplies the
  // terminating null.
  name.copy(address.sun_path, sizeof address.sun_path - 1);
  // bind alone creates the socket file. With no listen, and with the descriptor closed next, the
  // file remains but nothing answers on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(name));
  auto again = PipeListener::listen(io.get_executor(), name);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(mode_of(name), 0666u);
}

TEST(Pipe, SocketFolderRules) {
  asio::io_context io;
  TempFolder folder;
  // A missing folder is made, readable by all and writable by its owner.
  const auto made = folder / "run" / "ploven-lab";
  // Both "run" and the folder inside it are missing, so more than one level has to be made.
  ASSERT_TRUE(PipeListener::listen(io.get_executor(), (made / "session.sock").string()));
  EXPECT_EQ(mode_of(made.string()), 0755u);

  struct Case {
    std::string_view name;
    unsigned mode;
    bool served;
  };
  // The write bit for group or others decides: 0757 has it for others, 0775 for the group, 0700
  // for neither.
  constexpr Case kCases[] = {
      {"writable by others", 0757, false},
      {"writable by the group", 0775, false},
      {"owner only", 0700, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // to_string writes the mode in decimal, so 0757 gives the folder "f495"; the name only has to
    // differ per case.
    const auto open_folder = folder / ("f" + std::to_string(c.mode));
    std::filesystem::create_directory(open_folder);
    // Set by chmod because the mode of a newly created folder is cut by the umask, which could
    // remove the very write bits under test.
    ASSERT_EQ(::chmod(open_folder.c_str(), c.mode), 0);
    const auto name = (open_folder / "session.sock").string();
    auto listener = PipeListener::listen(io.get_executor(), name);
    EXPECT_EQ(listener.has_value(), c.served);
    if (!listener) {
      EXPECT_EQ(listener.error().chain().front(), "creating " + name);
      EXPECT_TRUE(listener.error().describe().find("may be written by other users") != std::string::npos);
    }
  }
}

TEST(Pipe, ConnectingToNothingFails) {
  asio::io_context io;
  TempFolder folder;
  auto client = run(io, PipeClient::connect(io.get_executor(), (folder / "none.sock").string()));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().code(), Errc::not_found);
}

TEST(Pipe, ProgramAndUser) {
  auto path = program_path(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::read_symlink("/proc/self/exe"));
  // No process has the entry /proc/0, so pid 0 must give an error.
  EXPECT_FALSE(program_path(0));
  EXPECT_TRUE(same_program(*path, *path));
  EXPECT_FALSE(same_program("/usr/bin/pupilbay", "/usr/bin/PUPILBAY"));

  EXPECT_EQ(session_user_name(0), "root");
  // Fits in 32 bits but is expected to belong to no account.
  EXPECT_EQ(session_user_name(3'999'999'999u), std::nullopt);
}

TEST(Pipe, WindowsProgramRuleIgnoresCaseByUnicode) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // The accented row needs more than ASCII lower-casing. U+0130 lower-cases to two code points,
  // "i" and U+0307, so the paths match although their byte lengths differ.
  constexpr Case kCases[] = {
      {"C:\\Program Files\\PLOVEN Lab\\pupilbay.exe", "c:\\program files\\ploven lab\\PUPILBAY.EXE", true},
      {"C:\\Lab\\\u00c9L\u00c8VE.exe", "c:\\lab\\\u00e9l\u00e8ve.exe", true},
      {"C:\\Lab\\\u0130.exe", "c:\\lab\\i\u0307.exe", true},
      {"C:\\Lab\\pupilbay.exe", "C:\\Lab\\pupilbay2.exe", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(same_program_ignoring_case(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace lab::platform
