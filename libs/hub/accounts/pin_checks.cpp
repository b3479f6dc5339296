/*
 * Runs the Argon2 work as pool jobs that coroutines await; `check_pin` takes its permit before
 * queueing the job, so a waiting check occupies no pool thread.
 */
#include "hub/accounts/pin_checks.hpp"

#include <utility>

#include "hub/accounts/pin_hash.hpp"

namespace lab::hub::accounts {

boost::asio::awaitable<std::string> hash_pin(BlockingPool& pool, std::string pin) {
  // The lambda refers to `pin` in this coroutine's frame, so the frame must outlive the job.
  auto hashing = blocking(pool, [&pin] { return make_pin_hash(pin); });
  co_return co_await std::move(hashing);
}

boost::asio::awaitable<bool> spawn_pin_check(BlockingPool& pool, std::string pin, std::string hash) {
  auto checking = blocking(pool, [&pin, &hash] { return verify_pin(pin, hash); });
  co_return co_await std::move(checking);
}

boost::asio::awaitable<bool> check_pin(PinCheckLimit& limit, BlockingPool& pool, std::string pin, std::string hash) {
  auto waiting = limit.acquire();
  // Needs a name: an unnamed permit would be given back before the check starts.
  const PinCheckLimit::Permit permit = co_await std::move(waiting);
  // The permit goes back when this frame ends, once the answer is known.
  auto checking = spawn_pin_check(pool, std::move(pin), std::move(hash));
  co_return co_await std::move(checking);
}

}  // namespace lab::hub::accounts
