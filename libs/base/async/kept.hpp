#pragma once

// Parts of a program's state lent to a task that outlives the call that
// starts it (in the hub: a watch, the usage sampler, a re-lock): the task
// sees only the components in `parts`, and `owner` (the state record) keeps
// every reference in them valid for as long as the task holds the Kept.

#include <memory>
#include <utility>

namespace lab {

template <typename Parts>
struct Kept {
  std::shared_ptr<const void> owner;
  Parts parts;

  const Parts& operator*() const { return parts; }
  const Parts* operator->() const { return &parts; }
};

// `parts` of the record `owner` points to, kept alive with it.
template <typename Owner, typename Parts>
Kept<Parts> keep(std::shared_ptr<Owner> owner, Parts parts) {
  return Kept<Parts>{std::move(owner), std::move(parts)};
}

// `parts` kept alive with both records they borrow from (the hub's state and
// the blocking pool its parts run on).
template <typename Owner, typename Other, typename Parts>
Kept<Parts> keep(std::shared_ptr<Owner> owner, std::shared_ptr<Other> other, Parts parts) {
  auto both =
      std::make_shared<std::pair<std::shared_ptr<Owner>, std::shared_ptr<Other>>>(std::move(owner), std::move(other));
  return Kept<Parts>{std::move(both), std::move(parts)};
}

}  // namespace lab
