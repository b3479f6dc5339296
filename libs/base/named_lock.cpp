/*
 * Keeps, in builds without NDEBUG, a list per thread of the locks it holds, and aborts the process
 * on a lock taken out of rank order or released by a thread that does not hold it. Guards enter
 * their lock before blocking on the mutex and remove it after the unlock. The list is
 * thread_local, so it needs no mutex.
 */
#include "base/named_lock.hpp"

#ifndef NDEBUG

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace lab::detail {
namespace {

struct Held {
  const void* lock;
  std::uint16_t rank;
  std::string_view name;
};

// The locks this thread holds, in the order taken. Every lock is taken above
// the last, so the ranks rise along the list; a release anywhere keeps that.
struct HeldLocks {
  std::array<Held, 16> locks;
  std::size_t count = 0;
};

thread_local HeldLocks held_locks;

[[noreturn]] void lock_order_broken(const char* what, std::string_view name, std::string_view other) {
  std::fprintf(stderr, "lock order broken: %s \"%.*s\"%s%.*s%s\n", what, static_cast<int>(name.size()), name.data(),
               other.empty() ? "" : " while holding \"", static_cast<int>(other.size()), other.data(),
               other.empty() ? "" : "\"");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void taking_lock(const void* lock, LockRank rank, std::string_view name) {
  HeldLocks& held = held_locks;
  // The last rank is the highest, so this one comparison covers the list; equal ranks fail too.
  if (held.count > 0 && held.locks[held.count - 1].rank >= rank.value()) {
    lock_order_broken("taking", name, held.locks[held.count - 1].name);
  }
  if (held.count == held.locks.size()) lock_order_broken("too many locks held, taking", name, {});
  held.locks[held.count++] = Held{.lock = lock, .rank = rank.value(), .name = name};
}

void released_lock(const void* lock, std::string_view name) {
  HeldLocks& held = held_locks;
  for (std::size_t i = held.count; i-- > 0;) {
    if (held.locks[i].lock != lock) continue;
    // Shifting down keeps the order: dropping 2 from ranks 1, 2, 3 leaves 1, 3.
    for (std::size_t j = i + 1; j < held.count; ++j) held.locks[j - 1] = held.locks[j];
    --held.count;
    return;
  }
  lock_order_broken("released on a thread that does not hold it:", name, {});
}

}  // namespace lab::detail

#endif
