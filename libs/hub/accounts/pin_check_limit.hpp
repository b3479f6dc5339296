#pragma once

// The hub-wide PIN check limit (the "PIN check queue"): at most 4 PIN
// checks run at once in the whole process, whoever asks (logins and
// change_pin alike). Waiters get their permits in the order they asked.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace lab::hub::accounts {

inline constexpr std::size_t kPinCheckPermits = 4;

class PinCheckLimit {
 public:
  struct Impl;

  // One permit; given back when destroyed. Move-only. A default-made
  // Permit holds none.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class PinCheckLimit;
    explicit Permit(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    void give_back() noexcept;
    std::shared_ptr<Impl> impl_;
  };

  explicit PinCheckLimit(std::size_t permits = kPinCheckPermits);
  ~PinCheckLimit();
  PinCheckLimit(const PinCheckLimit&) = delete;
  PinCheckLimit& operator=(const PinCheckLimit&) = delete;

  // Waits for a permit. A cancelled wait takes none and ends with Asio's
  // operation_aborted. Any task or thread may call it; no lock is held
  // while waiting.
  boost::asio::awaitable<Permit> acquire();

  // Permits held now, and acquires waiting for one (for tests).
  std::size_t held() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lab::hub::accounts
