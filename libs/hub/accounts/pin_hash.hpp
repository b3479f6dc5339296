#pragma once

// PIN hashes: Argon2id PHC strings, and the check of a PIN against one.
//
// Every function here is blocking: one hash or one check costs 19 MiB of
// memory and two passes over it. Coroutines reach them only through the
// blocking pool (hash_pin and check_pin in pin_checks.hpp). Nothing here
// logs, and no PIN or hash ever goes into a log line or an error text.

#include <cstdint>
#include <string>
#include <string_view>

namespace lab::hub::accounts {

// The PHC string of a new Argon2id hash of `pin`'s UTF-8 bytes: version 19,
// m=19456 KiB, t=2, p=1, a 16-byte salt from the system's random source, a
// 32-byte hash; 97 characters:
//   $argon2id$v=19$m=19456,t=2,p=1$<22 salt chars>$<43 hash chars>
// Cannot fail with these fixed inputs (a failure ends the program).
std::string make_pin_hash(std::string_view pin);

// True when `pin` matches the stored PHC string, false in every other case
// (a string that does not parse, an unknown algorithm, a bad parameter, a
// mismatch). Reads argon2d, argon2i and argon2id; v=16 or v=19, and no v=
// at all means 19; m, t and p, then optional keyid and data; a hash of 10 to
// 64 bytes. The PIN is hashed again with exactly those parameters (data as
// associated data) and compared in constant time.
bool verify_pin(std::string_view pin, std::string_view stored);

// The PIN hash of the fixed text "dummy-code-xyz", made on the first call
// and kept for the life of the process; concurrent first calls make it once.
// A login for a name without an account is checked against it, so that it
// costs what a wrong PIN costs. The hub's start-up calls it once before the
// console listener accepts, so no login pays for making it.
const std::string& dummy_pin_hash();

// Argon2 runs of this process so far (hashes and checks), and how many of
// them made the dummy hash. For tests that count work instead of timing it.
std::uint64_t argon2_runs() noexcept;
std::uint64_t dummy_hash_runs() noexcept;
// The most Argon2 runs seen at once since the last reset (for the PIN check
// benchmark and tests of the PIN check limit).
std::uint64_t argon2_peak_running() noexcept;
void reset_argon2_peak_running() noexcept;

}  // namespace lab::hub::accounts
