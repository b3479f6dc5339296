#include "platform/pipe.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace lab::platform {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

namespace {

Error system_error(int error, std::string_view what) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  return Error(Errc::io, text + std::generic_category().message(error));
}

Error io_error(const boost::system::error_code& error) {
  if (error == asio::error::eof) return Error(Errc::closed, "the connection ended");
  if (error == asio::error::operation_aborted) return Error(Errc::cancelled, "the connection was closed");
  return Error(Errc::io, error.message());
}

PeerIdentity peer_of(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return {};
  PeerIdentity peer;
  if (credentials.pid > 0) peer.process_id = static_cast<std::uint32_t>(credentials.pid);
  // A peer in another user namespace whose uid does not map shows as the
  // overflow uid; it is still an answer, as Windows' session id is.
  peer.session_id = static_cast<std::uint32_t>(credentials.uid);
  return peer;
}

// The socket's folder: made 0755 when missing; else it must be this user's
// and writable by nobody else, so that no other user can put a socket of
// their own in its place.
Result<> check_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(Errc::io, "making " + folder.string() + ": " + error.message());
    if (::chmod(folder.c_str(), 0755) != 0) return std::unexpected(system_error(errno, "making " + folder.string()));
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(system_error(errno, folder.string()));
  if (!S_ISDIR(info.st_mode)) return fail(Errc::io, folder.string() + " is not a folder");
  if (info.st_uid != ::geteuid()) return fail(Errc::security, folder.string() + " belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(Errc::security, folder.string() + " may be written by other users");
  }
  return {};
}

// A socket file at the path: a live server there refuses the start, a stale
// file (its server gone) is removed.
Result<> clear_stale_socket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(system_error(errno, path));
  }
  if (!S_ISSOCK(info.st_mode)) return fail(Errc::already_exists, path + " exists and is not a socket");
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return std::unexpected(system_error(errno, "probing " + path));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(probe);
  if (connected == 0) return fail(Errc::already_exists, "another program serves " + path);
  if (error != ECONNREFUSED) return std::unexpected(system_error(error, "probing " + path));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error(errno, "removing " + path));
  return {};
}

}  // namespace

struct PipeConnection::Impl {
  explicit Impl(Local::socket s) : socket(std::move(s)), executor(socket.get_executor()) {}
  Local::socket socket;
  asio::any_io_executor executor;
  PeerIdentity peer;
};

PipeConnection::PipeConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

asio::awaitable<Result<>> PipeConnection::read_exact(std::span<char> into) const {
  auto impl = impl_;
  auto reading =
      asio::async_read(impl->socket, asio::buffer(into.data(), into.size()), asio::as_tuple(asio::use_awaitable));
  auto [error, count] = co_await std::move(reading);
  if (error) co_return std::unexpected(io_error(error));
  co_return Result<>{};
}

asio::awaitable<Result<>> PipeConnection::write(std::string_view bytes) const {
  auto impl = impl_;
  auto writing =
      asio::async_write(impl->socket, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
  auto [error, count] = co_await std::move(writing);
  if (error) co_return std::unexpected(io_error(error));
  co_return Result<>{};
}

void PipeConnection::close() const {
  boost::system::error_code ignored;
  impl_->socket.shutdown(Local::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

PeerIdentity PipeConnection::peer() const {
  return impl_->peer;
}

const asio::any_io_executor& PipeConnection::executor() const {
  return impl_->executor;
}

struct PipeListener::Impl {
  Impl(const asio::any_io_executor& executor, std::string n) : acceptor(executor), name(std::move(n)) {}
  ~Impl() {
    // The socket file goes with its server, so the next start finds none.
    if (acceptor.is_open()) ::unlink(name.c_str());
  }
  Local::acceptor acceptor;
  std::string name;
};

PipeListener::PipeListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeListener::PipeListener(PipeListener&&) noexcept = default;
PipeListener& PipeListener::operator=(PipeListener&&) noexcept = default;
PipeListener::~PipeListener() = default;

const std::string& PipeListener::name() const {
  return impl_->name;
}

Result<PipeListener> PipeListener::listen(const asio::any_io_executor& executor, const std::string& name) {
  const auto creating = "creating " + name;
  const std::filesystem::path path(name);
  if (name.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected(Error(Errc::invalid_input, "the path is too long").with(creating));
  }
  LAB_CHECK(check_folder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()), creating);
  LAB_CHECK(clear_stale_socket(name), creating);
  auto impl = std::make_unique<Impl>(executor, name);
  boost::system::error_code error;
  impl->acceptor.open(Local(), error);
  if (!error) impl->acceptor.bind(Local::endpoint(name), error);
  if (error) {
    Error failed(Errc::io, error.message());
    impl->acceptor = Local::acceptor(executor);  // nothing of ours to remove
    return std::unexpected(std::move(failed).with(creating));
  }
  if (::chmod(name.c_str(), 0666) != 0) {
    return std::unexpected(system_error(errno, "").with("making the pipe's permissions"));
  }
  impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(Error(Errc::io, error.message()).with(creating));
  return PipeListener(std::move(impl));
}

asio::awaitable<Result<PipeConnection>> PipeListener::accept(asio::any_io_executor on) {
  auto accepting = impl_->acceptor.async_accept(on, asio::as_tuple(asio::use_awaitable));
  auto [error, socket] = co_await std::move(accepting);
  if (error) co_return std::unexpected(Error(Errc::io, error.message()));
  auto impl = std::make_shared<PipeConnection::Impl>(std::move(socket));
  impl->peer = peer_of(impl->socket.native_handle());
  co_return PipeConnection(std::move(impl));
}

asio::awaitable<Result<PipeClient>> PipeClient::connect(asio::any_io_executor executor, std::string name) {
  Local::socket socket(executor);
  auto connecting = socket.async_connect(Local::endpoint(name), asio::as_tuple(asio::use_awaitable));
  auto [error] = co_await std::move(connecting);
  if (error) {
    const auto code = error == asio::error::not_found || error == boost::system::errc::no_such_file_or_directory
                          ? Errc::not_found
                          : Errc::io;
    co_return std::unexpected(Error(code, error.message()).with("connecting to " + name));
  }
  auto impl = std::make_shared<PipeConnection::Impl>(std::move(socket));
  impl->peer = peer_of(impl->socket.native_handle());
  PipeClient client{.connection = PipeConnection(impl), .server = impl->peer, .path_owner = std::nullopt};
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) client.path_owner = static_cast<std::uint32_t>(info.st_uid);
  co_return client;
}

Result<std::filesystem::path> program_path(std::uint32_t process_id) {
  const auto link = "/proc/" + std::to_string(process_id) + "/exe";
  std::vector<char> buffer(4096);
  const auto length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length < 0) return std::unexpected(system_error(errno, link));
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

bool same_program(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b;
}

std::optional<std::string> session_user_name(std::uint32_t session_id) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(session_id), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  std::string name(found->pw_name ? found->pw_name : "");
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace lab::platform
