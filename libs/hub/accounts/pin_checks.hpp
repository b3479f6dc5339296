#pragma once

// Argon2 from coroutines: hashing and checking PINs on the hub's blocking
// pool, never on a network strand.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "hub/accounts/pin_check_limit.hpp"

namespace lab::hub::accounts {

// make_pin_hash on the pool; the caller resumes on its own executor.
boost::asio::awaitable<std::string> hash_pin(BlockingPool& pool, std::string pin);

// verify_pin on the pool, without the limit: the building block of
// check_pin. Everything that checks a PIN for a person goes through
// check_pin instead.
boost::asio::awaitable<bool> spawn_pin_check(BlockingPool& pool, std::string pin, std::string hash);

// Waits for one permit of the hub-wide PIN check limit (4 at once), runs
// verify_pin on the pool, and gives the permit back once the answer is
// known. A wait cancelled before its permit came takes none. The login and
// change_pin both check through here.
boost::asio::awaitable<bool> check_pin(PinCheckLimit& limit, BlockingPool& pool, std::string pin, std::string hash);

}  // namespace lab::hub::accounts
