#pragma once

// Downloads for PCs: the files of a share ("/share/{id}") and the offered
// agent update ("/update/{sha256}"), each on a WebSocket on which only the
// hub speaks: the bytes in binary messages of at most 262,144 bytes, back to
// back in order (no message holds bytes of two files), then a close frame
// without a code. A download that fails or takes too long is dropped
// without a close frame. The routes write no log lines.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/kept.hpp"
#include "hub/core/download_limiter.hpp"
#include "hub/core/update_offer.hpp"
#include "hub/net/door.hpp"
#include "hub/net/ws_link.hpp"
#include "hub/shares/shares_table.hpp"
#include "hub/store/database.hpp"
#include "security/update.hpp"

namespace lab {
class BlockingPool;
class SessionRegistry;
}  // namespace lab

namespace lab::hub::agent_port {

inline constexpr std::size_t kDownloadMessageBytes = 262'144;

// The parts of the hub the download routes read and reserve.
struct DownloadParts {
  store::Store& store;
  const shares::SharesTable& shares;
  core::DownloadLimiter& share_downloads;
  core::DownloadLimiter& update_downloads;
  const core::UpdateOffer& update_offer;
  std::chrono::milliseconds share_download_limit;
  std::chrono::milliseconds update_download_limit;
};

// What the downloads need of the hub.
struct DownloadServices {
  Kept<DownloadParts> parts;
  std::shared_ptr<BlockingPool> pool;
  std::shared_ptr<SessionRegistry> sessions;
};

// GET "/share/{id}", in this order: an Origin header, 403; no current PC
// certificate (none, unknown, revoked, or the store fails), 403; no share of
// exactly that id uploaded for this PC and still sending to it, 404; the PC
// holds 4 reservations already, 429; else the upgrade, served by
// share_download.
boost::asio::awaitable<net::Route> share_route(DownloadServices services, net::Request request, net::Peer peer,
                                               std::string share_id);

// GET "/update/{sha256}", in this order: an Origin header, 403; no current
// PC certificate, 403; no update on offer, or `sha256` not byte for byte the
// offered manifest's, 404; the PC holds 4 reservations already, 429; else
// the upgrade, served by update_download.
boost::asio::awaitable<net::Route> update_route(DownloadServices services, net::Request request, net::Peer peer,
                                                std::string sha256);

// Waits for the slot, then sends the staged files, each read through the
// blocking pool, within `limit` from the moment the slot was obtained.
boost::asio::awaitable<void> share_download(DownloadServices services, net::WsLink link, core::DownloadTurn turn,
                                            shares::ShareDownload share, std::chrono::milliseconds limit);

// Waits for the slot, then reads the package whole through the blocking
// pool, checks it again against the signed manifest (length and SHA-256)
// and sends it, within `limit` from the moment the slot was obtained. A
// package changed since the offer was made sends nothing.
boost::asio::awaitable<void> update_download(DownloadServices services, net::WsLink link, core::DownloadTurn turn,
                                             security::Manifest manifest, std::filesystem::path package,
                                             std::chrono::milliseconds limit);

}  // namespace lab::hub::agent_port
