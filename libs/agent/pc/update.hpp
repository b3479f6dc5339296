#pragma once

// Signed updates of the agent: an update command's manifest is checked
// against the trusted release keys and this PC before it is accepted; the
// package is then downloaded from the hub's "/update/{sha256}", checked
// against the signed size and SHA-256 before anything is written or run,
// stored in the update folder and handed to the installer. One download at
// a time. Log targets lab_agent (acceptance) and lab_agent::update
// (download and install).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/link/hub_link.hpp"
#include "base/async/blocking.hpp"
#include "security/tls.hpp"
#include "security/update.hpp"

namespace lab::agent::pc {

// The largest package this agent downloads.
inline constexpr std::uint64_t kMaxAgentPackageBytes = 67'108'864;

inline constexpr std::string_view kNoUpdates = "this PC does not take updates from the hub";

// Puts a downloaded package into effect. Called once per verified package,
// off the network threads; the agent waits for it.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // None when installed; else why not.
  virtual std::optional<std::string> install(const std::filesystem::path& package) = 0;
};

// Made once at the agent's start where this PC takes updates; read-only
// afterwards.
struct UpdateSettings {
  std::vector<std::string> trusted_keys;  // Base64 Ed25519 keys, tried after the built-in one
  std::filesystem::path folder;           // emptied and refilled on each download
  std::string installed_version;          // the running agent's package version
  std::string arch;                       // as manifests name it
  std::shared_ptr<UpdateInstaller> installer;
};

// The waits of a download. The defaults are the system's; tests shorten them.
struct UpdateLimits {
  std::chrono::milliseconds download{120'000};  // the whole receipt, after the connection is open
  std::chrono::milliseconds connect_step{10'000};
};

// Where a download goes: copies of the link's hub and TLS configuration.
struct UpdateEndpoint {
  std::string hub;  // host:port
  security::TlsContext tls;
};

// The checks of a signed manifest against this PC, after the first step
// (there are settings and a hub): the signature by a trusted key (the
// built-in release key first), the manifest, the architecture, a newer
// version and this agent's size limit. The manifest, or the refusal's text.
std::expected<security::Manifest, std::string> check_update(const UpdateSettings& settings, std::string_view manifest,
                                                            std::string_view signature);

// Downloads, checks, stores and installs one package; reports in the log
// only ("update not downloaded: {error}", "update not installed: {error}").
// Returns the same error text for its callers' tests; none when installed.
boost::asio::awaitable<std::optional<std::string>> download_update(UpdateEndpoint endpoint, UpdateSettings settings,
                                                                   security::Manifest manifest, BlockingPool& pool,
                                                                   UpdateLimits limits = {});

// The update command's path on this PC. Lives as long as the link's PC
// control; the hub link's task alone calls accept_update.
class AgentUpdates {
 public:
  AgentUpdates(std::optional<UpdateSettings> settings, BlockingPool& pool, UpdateLimits limits = {});

  // The update command: none when accepted (its download started on
  // `executor` as a task of its own, not waited for), else the refusal's
  // text for the command's acknowledgement. A second update while one
  // downloads or installs is refused "an update is already downloading".
  std::optional<std::string> accept_update(const link::HubLink& link, const boost::asio::any_io_executor& executor,
                                           std::string_view manifest, std::string_view signature);

  // True while a download or install runs.
  bool busy() const { return busy_->load(); }

 private:
  std::optional<UpdateSettings> settings_;
  BlockingPool& pool_;
  UpdateLimits limits_;
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace lab::agent::pc
