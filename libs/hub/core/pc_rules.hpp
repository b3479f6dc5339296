#pragma once

// The locks and the internet and website rules the hub remembers for PCs.

#include <utility>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "hub/core/saved_settings.hpp"

namespace lab::hub::core {

// The remembered locks behind the "locks lock" and the remembered internet
// and website rules behind the "web lock", by device id. Every member takes
// one lock and gives it back before it returns.
class PcRules {
 public:
  LockTable locks() const { return *locks_.lock(); }
  void set_locks(LockTable locks) { *locks_.lock() = std::move(locks); }
  WebTable web() const { return *web_.lock(); }
  void set_web(WebTable web) { *web_.lock() = std::move(web); }
  // Run `fn(LockTable&)` or `fn(WebTable&)` with that table's lock held for
  // the whole call, so a change and its save are one step. `fn` may take
  // "store lock" and nothing else.
  template <class Fn>
  decltype(auto) change_locks(Fn&& fn) {
    auto locks = locks_.lock();
    return fn(*locks);
  }
  template <class Fn>
  decltype(auto) change_web(Fn&& fn) {
    auto web = web_.lock();
    return fn(*web);
  }

 private:
  mutable NamedLock<LockTable> locks_{"locks lock", HubLock::locks};
  mutable NamedLock<WebTable> web_{"web lock", HubLock::web};
};

}  // namespace lab::hub::core
