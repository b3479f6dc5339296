#pragma once

// How many downloads the hub serves at once: 8 running hub-wide, and per PC
// one running with at most 4 reserved (running or waiting) in all. Shares and
// updates each have a limiter of their own. A route reserves a turn before
// it answers 101 (none: the PC already holds 4, answer 429); the download
// then waits for its slot. Turns and slots give back what they hold when
// they are dropped, also while waiting.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab::hub::core {

inline constexpr std::size_t kDownloadsRunning = 8;
inline constexpr std::size_t kDownloadsReservedPerPc = 4;

class DownloadLimiter;

// One reservation of a PC. Move-only; dropping it gives the reservation
// back (the PC's record goes with its last one).
class DownloadTurn {
 public:
  struct Impl;
  explicit DownloadTurn(std::unique_ptr<Impl> impl);
  DownloadTurn(DownloadTurn&&) noexcept;
  DownloadTurn& operator=(DownloadTurn&&) noexcept;
  ~DownloadTurn();

  const std::string& device_id() const;

 private:
  friend class DownloadSlot;
  friend boost::asio::awaitable<Result<class DownloadSlot>> acquire_download_slot(DownloadTurn turn);
  std::unique_ptr<Impl> impl_;
};

// A turn with the PC's one running permit and one hub-wide permit. Dropping
// it gives both permits and the reservation back.
class DownloadSlot {
 public:
  struct Permits;
  DownloadSlot(DownloadTurn turn, std::unique_ptr<Permits> permits);
  DownloadSlot(DownloadSlot&&) noexcept;
  DownloadSlot& operator=(DownloadSlot&&) noexcept;
  ~DownloadSlot();

  const std::string& device_id() const { return turn_.device_id(); }

 private:
  std::unique_ptr<Permits> permits_;  // given back before the reservation
  DownloadTurn turn_;
};

// The limiter: 8 hub-wide permits and the PCs' turn records. Thread-safe;
// its lock is held only to reserve and give back, never while waiting.
class DownloadLimiter {
 public:
  struct Impl;
  DownloadLimiter();
  ~DownloadLimiter();
  DownloadLimiter(const DownloadLimiter&) = delete;
  DownloadLimiter& operator=(const DownloadLimiter&) = delete;

  // The reservations a PC holds now (running or waiting).
  std::size_t reservations(const std::string& device_id) const;

 private:
  friend std::optional<DownloadTurn> reserve_download_turn(DownloadLimiter& limiter, std::string device_id);
  std::shared_ptr<Impl> impl_;
};

// A new reservation for the PC, or none when it holds 4 already. Never waits.
[[nodiscard]] std::optional<DownloadTurn> reserve_download_turn(DownloadLimiter& limiter, std::string device_id);

// Waits, without a time limit, for the PC's running permit and then for a
// hub-wide one. When the wait is cancelled it gives back what it holds (the
// turn included) and fails with Errc::cancelled.
boost::asio::awaitable<Result<DownloadSlot>> acquire_download_slot(DownloadTurn turn);

}  // namespace lab::hub::core
