/*
 * Sends staged share files and update packages to PCs over WebSocket. A route checks the PC's
 * certificate, finds what was asked for and reserves a download turn before it accepts the
 * upgrade. The accepted connection then takes the turn, waits for a slot and sends under a time
 * limit, until it is done or the session registry cancels it. File work runs on the blocking pool,
 * so the coroutines never wait on the disk themselves.
 */
#include "hub/agent_port/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/async/session_registry.hpp"
#include "base/log.hpp"
#include "hub/agent_port/pc_certificate_check.hpp"

namespace lab::hub::agent_port {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

const log::Logger kLog{"lab_hub"};

// The hub reads nothing on a download; one message waits while another is
// written, so a PC that stops reading holds no more than that.
constexpr std::size_t kDownloadOutbox = 1;

// An open staged file or package, closed when dropped.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  // Leaves -1 behind, so only one of the two objects closes the descriptor.
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

Error system_error(const std::filesystem::path& path, int number) {
  return Error(Errc::io, path.string() + ": " + std::strerror(number));
}

// Blocking.
Result<OpenFile> open_file(const std::filesystem::path& path) {
  // `O_CLOEXEC` keeps the descriptor out of programs the hub may start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(path, errno));
  return OpenFile(fd);
}

// Exactly `count` bytes from the file's current place; "early eof" when it
// ends first. Blocking.
Result<std::string> read_exactly(const OpenFile& file, const std::filesystem::path& path, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  // `read` may return fewer bytes than asked, so it is repeated until the count is reached.
  while (got < count) {
    const ssize_t n = ::read(file.fd(), bytes.data() + got, count - got);
    if (n < 0) {
      // A signal interrupted the call before it read anything, so it is simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(system_error(path, errno));
    }
    // The file is shorter than its staged size says. An error is better than a short piece, which
    // would shift everything the PC reads after it.
    if (n == 0) return fail(Errc::io, "early eof");
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The whole package in pieces of one message each. Blocking.
Result<std::vector<std::string>> read_package(const std::filesystem::path& path) {
  LAB_TRY(auto file, open_file(path));
  std::vector<std::string> pieces;
  for (;;) {
    std::string piece(kDownloadMessageBytes, '\0');
    std::size_t got = 0;
    // Fills each piece to the full message size if the file allows, so only the last piece can be
    // shorter.
    while (got < piece.size()) {
      const ssize_t n = ::read(file.fd(), piece.data() + got, piece.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error(path, errno));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Reached when the package is empty or its size is an exact multiple of the piece size. A
    // package of two full pieces ends here on the third pass, without an empty piece.
    if (got == 0) break;
    piece.resize(got);
    pieces.push_back(std::move(piece));
    // A short piece means the end was already seen, so no further read is needed.
    if (got < kDownloadMessageBytes) break;
  }
  return pieces;
}

constexpr std::uint16_t kCloseWithoutCode = 0;

// Every file of the share in order, then the close frame.
asio::awaitable<Result<>> send_share_files(BlockingPool& pool, net::WsLink& link, const shares::ShareDownload& share) {
  for (const shares::StagedFile& staged : share.files) {
    // The lambdas here capture by reference. That holds because this coroutine stays suspended,
    // with its variables alive, until the blocking work is done.
    auto opening = blocking(pool, [&staged] { return open_file(staged.path); });
    auto file = co_await std::move(opening);
    if (!file) co_return std::unexpected(std::move(file.error()));
    std::uint64_t remaining = staged.size;
    // A file of size zero is opened but sends no message. Messages never mix bytes of two files,
    // yet nothing marks where one file ends, so the order and sizes have to tell.
    while (remaining > 0) {
      // The comparison is made in 64 bits before narrowing, so a very large file is not cut down.
      // The last piece is whatever remains.
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kDownloadMessageBytes));
      auto reading = blocking(pool, [&file, &staged, count] { return read_exactly(*file, staged.path, count); });
      auto bytes = co_await std::move(reading);
      if (!bytes) co_return std::unexpected(std::move(bytes.error()));
      // The next piece is read only after this write has completed, so a share of any size needs
      // little memory.
      auto writing = link.write_binary(std::move(*bytes));
      LAB_CO_CHECK(co_await std::move(writing));
      remaining -= count;
    }
  }
  auto closing = link.close(kCloseWithoutCode, "");
  co_return co_await std::move(closing);
}

// The package read whole, checked against the manifest before its first
// byte goes out, sent in pieces, then the close frame.
asio::awaitable<Result<>> send_package(BlockingPool& pool, net::WsLink& link, const security::Manifest& manifest,
                                       const std::filesystem::path& package) {
  // Reading and hashing both run on the pool. The bytes checked are the very ones sent later, so a
  // change to the file on disk after this has no effect on the download.
  auto reading = blocking(pool, [&package, &manifest]() -> Result<std::vector<std::string>> {
    LAB_TRY(auto pieces, read_package(package));
    // Views into `pieces`, which must stay unchanged until the check is over.
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    if (auto checked = security::check_package_sha256(manifest, views); !checked) {
      return fail(Errc::security, security::update_error_text(checked.error()));
    }
    return pieces;
  });
  auto pieces = co_await std::move(reading);
  if (!pieces) co_return std::unexpected(std::move(pieces.error()));
  for (std::string& piece : *pieces) {
    auto writing = link.write_binary(std::move(piece));
    LAB_CO_CHECK(co_await std::move(writing));
  }
  auto closing = link.close(kCloseWithoutCode, "");
  co_return co_await std::move(closing);
}

// Runs `sending` unless the time limit passes first; none when it timed out.
asio::awaitable<std::optional<Result<>>> within(std::chrono::milliseconds limit, asio::awaitable<Result<>> sending) {
  // The clock starts when this coroutine is first awaited, which is also when `sending` begins to
  // run.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // `as_tuple` turns the timer's cancellation into a value instead of an exception when the
  // sending finishes first.
  auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Whichever side finishes first cancels the other. A failed sending returns its error as a
  // value, so it counts as finished and is not mistaken for a timeout.
  auto outcome = co_await (std::move(sending) || std::move(waiting));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

asio::awaitable<void> run_share_download(DownloadServices services, net::WsLink& link, core::DownloadTurn turn,
                                         shares::ShareDownload share, std::chrono::milliseconds limit) {
  // Copied now, because the turn is moved away on the next line and the log lines still need the
  // id.
  const std::string device = turn.device_id();
  auto acquiring = core::acquire_download_slot(std::move(turn));
  // Lives until this coroutine ends, so the slot is held for the whole sending.
  auto slot = co_await std::move(acquiring);
  if (!slot) co_return;
  auto sending = send_share_files(*services.pool, link, share);
  // Time spent waiting for the slot does not count towards the limit.
  auto outcome = co_await within(limit, std::move(sending));
  // No outcome means the limit passed, an outcome holding an error means a read or write failed,
  // and a finished download logs nothing.
  if (!outcome) {
    kLog.warn("files download took too long; ended device={} share={}", device, share.share_id);
  } else if (!*outcome) {
    kLog.debug("files download ended early: {} device={} share={}", outcome->error().describe(), device,
               share.share_id);
  }
}

asio::awaitable<void> run_update_download(DownloadServices services, net::WsLink& link, core::DownloadTurn turn,
                                          security::Manifest manifest, std::filesystem::path package,
                                          std::chrono::milliseconds limit) {
  // Copied before the turn is moved away, for the log lines below.
  const std::string device = turn.device_id();
  auto acquiring = core::acquire_download_slot(std::move(turn));
  auto slot = co_await std::move(acquiring);
  if (!slot) co_return;
  auto sending = send_package(*services.pool, link, manifest, package);
  auto outcome = co_await within(limit, std::move(sending));
  if (!outcome) {
    kLog.warn("update download took too long; ended device={}", device);
  } else if (!*outcome) {
    kLog.debug("update download ended early: {} device={}", outcome->error().describe(), device);
  }
}

// A reservation kept from the route until the download takes it; dropped
// with the Accept when the upgrade does not happen.
using HeldTurn = std::shared_ptr<std::optional<core::DownloadTurn>>;

// A PC's current certificate, and no Origin header.
asio::awaitable<std::optional<std::string>> download_client(DownloadServices& services, const net::Request& request,
                                                            const net::Peer& peer) {
  // Browsers add an Origin header to their WebSocket requests, so this turns down web pages before
  // the certificate is looked at.
  if (request.origin) co_return std::nullopt;
  co_return co_await certified_device(*services.pool, services.parts->store, peer);
}

}  // namespace

asio::awaitable<void> share_download(DownloadServices services, net::WsLink link, core::DownloadTurn turn,
                                     shares::ShareDownload share, std::chrono::milliseconds limit) {
  // Held until the download ends, so the registry counts this session for as long as it uses the
  // link.
  auto entry = services.sessions->enter();
  if (!entry) co_return;  // the hub is stopping
  // The link is passed by reference and stays in this coroutine's frame, which outlives both sides
  // of the wait below.
  auto downloading = run_share_download(services, link, std::move(turn), std::move(share), limit);
  auto cancelled = services.sessions->cancelled();
  // Ends with the download or with the registry's cancellation, whichever comes first; the other
  // side is cancelled.
  co_await (std::move(downloading) || std::move(cancelled));
}

asio::awaitable<void> update_download(DownloadServices services, net::WsLink link, core::DownloadTurn turn,
                                      security::Manifest manifest, std::filesystem::path package,
                                      std::chrono::milliseconds limit) {
  auto entry = services.sessions->enter();
  // As with a share, no entry means the hub is stopping; the reserved turn is dropped with this
  // coroutine.
  if (!entry) co_return;
  auto downloading =
      run_update_download(services, link, std::move(turn), std::move(manifest), std::move(package), limit);
  auto cancelled = services.sessions->cancelled();
  co_await (std::move(downloading) || std::move(cancelled));
}

asio::awaitable<net::Route> share_route(DownloadServices services, net::Request request, net::Peer peer,
                                        std::string share_id) {
  auto device = co_await download_client(services, request, peer);
  if (!device) co_return net::Answer{.status = 403};
  // Looked up by share and PC together, so a PC asking for a share that the lookup does not give
  // it gets the same 404 as for an unknown id.
  auto share = services.parts->shares.find_share_for_pc(share_id, *device);
  if (!share) co_return net::Answer{.status = 404};
  // Reserved last, so a request answered with 403 or 404 never takes a turn. No turn left gives
  // 429.
  auto turn = core::reserve_download_turn(services.parts->share_downloads, *device);
  if (!turn) co_return net::Answer{.status = 429};
  const auto limit = services.parts->share_download_limit;
  auto held = std::make_shared<std::optional<core::DownloadTurn>>(std::move(*turn));
  auto found = std::make_shared<shares::ShareDownload>(std::move(*share));
  co_return net::Accept{.outbox = kDownloadOutbox, .serve = [services, held, found, limit](net::WsLink link) {
                          // Moves the turn out of `held`, so `serve` can hand it over only once.
                          return share_download(services, std::move(link), std::move(**held), *found, limit);
                        }};
}

asio::awaitable<net::Route> update_route(DownloadServices services, net::Request request, net::Peer peer,
                                         std::string sha256) {
  auto device = co_await download_client(services, request, peer);
  if (!device) co_return net::Answer{.status = 403};
  // The offer is taken once: a later scan never changes an update on its way.
  auto offer = services.parts->update_offer.current();
  // The hash in the request must match the offer standing now. A PC that asks for an offer since
  // replaced gets 404, not a different package.
  if (!offer || offer->manifest.sha256 != sha256) co_return net::Answer{.status = 404};
  auto turn = core::reserve_download_turn(services.parts->update_downloads, *device);
  if (!turn) co_return net::Answer{.status = 429};
  const auto limit = services.parts->update_download_limit;
  auto held = std::make_shared<std::optional<core::DownloadTurn>>(std::move(*turn));
  // Captures the offer itself, so the manifest and the package path sent later belong together.
  co_return net::Accept{.outbox = kDownloadOutbox, .serve = [services, held, offer, limit](net::WsLink link) {
                          return update_download(services, std::move(link), std::move(**held), offer->manifest,
                                                 offer->package, limit);
                        }};
}

}  // namespace lab::hub::agent_port
