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

}  // namespace lab
