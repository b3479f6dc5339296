/*
 * Carries an update from the hub's command to the installer. The signed manifest is checked at
 * once, so the command can be answered; the download, the hash check, the storing and the install
 * then run in a coroutine of their own, whose outcome is only logged. Nothing is written to disk
 * before the package's hash matches the manifest. Hashing, file work and the install go to the
 * blocking pool, so the network executor stays free. A shared flag, set on acceptance and cleared
 * when the coroutine ends, keeps it to one update at a time.
 */
#include "agent/pc/update.hpp"

#include <cerrno>
#include <cstdio>
#include <expected>
#include <fstream>
#include <span>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/link/hub_connection.hpp"
#include "base/log.hpp"

namespace lab::agent::pc {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

const log::Logger kLog{"lab_agent"};
const log::Logger kUpdateLog{"lab_agent::update"};

// Receives the package: at most `size` bytes held, the receipt within
// `limit`. The bytes, or the error.
asio::awaitable<std::expected<std::string, std::string>> receive_package(link::HubConnection& connection,
                                                                         std::uint64_t size,
                                                                         std::chrono::milliseconds limit) {
  // Made once outside the loop, so the limit covers the whole receipt; a hub that sends a few
  // bytes at a time gains no extra time.
  asio::steady_timer deadline(co_await asio::this_coro::executor, asio::steady_timer::clock_type::now() + limit);
  // The full size is reserved up front, so a caller must have bounded it first; check_update does
  // so with kMaxAgentPackageBytes.
  std::string package;
  package.reserve(static_cast<std::size_t>(size));
  for (;;) {
    // A read is never cancelled: the deadline is raced against the
    // connection's read channel.
    auto reading = connection.read();
    // as_tuple turns the timer's cancellation, when the read wins, into a value and not an
    // exception.
    auto waiting = deadline.async_wait(asio::as_tuple(asio::use_awaitable));
    // The first to finish cancels the other; index 0 is the read and index 1 the deadline.
    auto first = co_await (std::move(reading) || std::move(waiting));
    if (first.index() == 1) co_return std::unexpected(std::string("the download took too long"));
    auto frame = std::get<0>(std::move(first));
    if (!frame) {
      // A closed connection ends the package just as a close frame does. The package may then be
      // too short, which the hash check finds later.
      if (frame.error().code() == Errc::closed) break;
      co_return std::unexpected(frame.error().describe());
    }
    if (frame->kind == link::HubFrame::Kind::close) break;
    // Other kinds of frames are skipped, but the deadline keeps running.
    if (frame->kind != link::HubFrame::Kind::binary) continue;
    // package.size() never exceeds size, so the subtraction cannot wrap. With size 100 and 90
    // bytes held, a frame of 10 fits and one of 11 is refused before it is added.
    if (frame->data.size() > size - package.size()) {
      co_return std::unexpected(std::string("the hub sent more than the signed size"));
    }
    package += frame->data;
  }
  co_return package;
}

// Empties the update folder and writes the package into it under its
// manifest's name. The written file, or the system's error text.
std::expected<fs::path, std::string> store_package(const fs::path& folder, const std::string& file,
                                                   const std::string& package) {
  std::error_code error;
  // If old files stay behind, the package is still written whole, because "wb" empties an existing
  // file of the same name.
  fs::remove_all(folder, error);  // a failure is ignored
  error.clear();
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  const fs::path path = folder / file;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  const bool written = std::fwrite(package.data(), 1, package.size(), out) == package.size();
  const int write_errno = errno;
  // Closing flushes the buffered bytes, so a full disk may show up only here. The file is closed
  // after a failed write too.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) return std::unexpected(std::error_code(write_errno, std::generic_category()).message());
  return path;
}

// Download steps 1 to 5: the stored package, or the error.
asio::awaitable<std::expected<fs::path, std::string>> fetch_package(const UpdateEndpoint& endpoint,
                                                                    const UpdateSettings& settings,
                                                                    const security::Manifest& manifest,
                                                                    BlockingPool& pool, const UpdateLimits& limits) {
  const auto executor = co_await asio::this_coro::executor;
  auto connecting = link::connect_hub(executor, endpoint.hub, "/update/" + manifest.sha256, endpoint.tls,
                                      link::ConnectOptions{.step_timeout = limits.connect_step});
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error().error.describe());
  auto receiving = receive_package(*connected, manifest.size, limits.download);
  auto package = co_await std::move(receiving);
  if (!package) co_return std::unexpected(std::move(package).error());
  // A view of the package, not a copy. The package lives in this coroutine's frame, which stays
  // until the pool's work has been awaited.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
  auto checking = blocking(pool, [&manifest, bytes] { return security::check_package_sha256(manifest, bytes); });
  // Must stay ahead of the storing step, so that a package with the wrong hash never reaches the
  // update folder.
  if (auto checked = co_await std::move(checking); !checked) {
    co_return std::unexpected(security::update_error_text(checked.error()));
  }
  auto storing = blocking(
      pool, [&settings, &manifest, &package] { return store_package(settings.folder, manifest.file, *package); });
  co_return co_await std::move(storing);
}

}  // namespace

std::expected<security::Manifest, std::string> check_update(const UpdateSettings& settings, std::string_view manifest,
                                                            std::string_view signature) {
  std::vector<std::string> keys = security::builtin_release_keys();
  keys.insert(keys.end(), settings.trusted_keys.begin(), settings.trusted_keys.end());
  // The later checks use only the verified manifest, so no field of the raw text is acted on
  // before its signature holds.
  auto verified = security::verify_update_manifest(manifest, signature, keys);
  if (!verified) return std::unexpected(security::update_error_text(verified.error()));
  if (verified->arch != settings.arch) {
    return std::unexpected(fmt::format("the update is for {} PCs; this one is {}", verified->arch, settings.arch));
  }
  // An equal version is not newer, so sending the same update again is refused here without a
  // download.
  if (!security::version_is_newer(verified->version, settings.installed_version)) {
    return std::unexpected(
        fmt::format("this PC already has {} (the update is {})", settings.installed_version, verified->version));
  }
  // 67,108,864 bytes still pass; one more is refused.
  if (verified->size > kMaxAgentPackageBytes)
    return std::unexpected(std::string("the update is larger than a PC downloads"));
  return std::move(*verified);
}

asio::awaitable<std::optional<std::string>> download_update(UpdateEndpoint endpoint, UpdateSettings settings,
                                                            security::Manifest manifest, BlockingPool& pool,
                                                            UpdateLimits limits) {
  // fetch_package takes references, which is sound because this coroutine owns the values and
  // waits for it to finish.
  auto fetching = fetch_package(endpoint, settings, manifest, pool, limits);
  auto stored = co_await std::move(fetching);
  if (!stored) {
    kUpdateLog.warn("update not downloaded: {} version={}", stored.error(), manifest.version);
    co_return std::move(stored).error();
  }
  kUpdateLog.info("update downloaded and verified; installing version={}", manifest.version);
  // Without an installer the package stays in the folder and the caller gets this text.
  if (!settings.installer) co_return std::string("no installer");
  auto installing = blocking(pool, [&settings, &stored] { return settings.installer->install(*stored); });
  auto installed = co_await std::move(installing);
  // A value here is the reason for a failure; an empty optional means the package was installed.
  if (installed) kUpdateLog.warn("update not installed: {} version={}", *installed, manifest.version);
  co_return installed;
}

AgentUpdates::AgentUpdates(std::optional<UpdateSettings> settings, BlockingPool& pool, UpdateLimits limits)
    : settings_(std::move(settings)), pool_(pool), limits_(limits) {}

std::optional<std::string> AgentUpdates::accept_update(const link::HubLink& link,
                                                       const boost::asio::any_io_executor& executor,
                                                       std::string_view manifest_text, std::string_view signature) {
  // A PC without settings and a link without a hub give the same answer, before the manifest is
  // read.
  if (!settings_ || !link.current_hub) return std::string(kNoUpdates);
  auto manifest = check_update(*settings_, manifest_text, signature);
  if (!manifest) return std::move(manifest).error();
  // exchange sets the flag and returns its old value in one step, so two calls cannot both pass.
  // It comes after the checks because a refusal after it would have to clear the flag again.
  if (busy_->exchange(true)) return std::string("an update is already downloading");
  kLog.info("update accepted; downloading it from the hub version={}", manifest->version);
  UpdateEndpoint endpoint{.hub = link.current_hub->address, .tls = link.current_hub->tls};
  // The lambda captures nothing and takes all it needs as parameters, which are kept in the
  // coroutine's frame. Captures would live in the lambda object, which is gone once this function
  // returns. The pool is passed by reference and must outlive the task.
  auto task = [](UpdateEndpoint endpoint, UpdateSettings settings, security::Manifest manifest, BlockingPool& pool,
                 UpdateLimits limits, std::shared_ptr<std::atomic<bool>> busy) -> asio::awaitable<void> {
    auto downloading = download_update(std::move(endpoint), std::move(settings), std::move(manifest), pool, limits);
    co_await std::move(downloading);
    // Reached after a failed download or install as well, since those come back as text. The flag
    // is shared, so it exists even if the AgentUpdates object is gone by then.
    busy->store(false);
  };
  asio::co_spawn(executor, task(std::move(endpoint), *settings_, std::move(*manifest), pool_, limits_, busy_),
                 asio::detached);
  // Only says that the download was started; its outcome does not reach the hub from here.
  return std::nullopt;
}

}  // namespace lab::agent::pc
