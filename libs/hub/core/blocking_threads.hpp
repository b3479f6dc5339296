#pragma once

#include <cstddef>

namespace lab::hub::core {

// The hub's pool is small: its work is short and the network threads are few.
// Four PIN checks may run at once (each an Argon2 run of tens of ms), and two
// more threads keep the store answering meanwhile.
inline constexpr std::size_t kBlockingThreads = 6;

}  // namespace lab::hub::core
