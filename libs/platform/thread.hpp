#pragma once

// Threads whose stack size and name the program chooses (std::thread can set
// neither).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace lab::platform {

// A started thread; join() waits for it. Destroying a thread that was not
// joined joins it.
class NamedThread {
 public:
  // Starts `body` on a thread named `name` (cut to what the system keeps)
  // with a stack of `stack_bytes`. Fails with Errc::io when the system
  // cannot make the thread.
  [[nodiscard]] static Result<NamedThread> start(std::string name, std::size_t stack_bytes, std::function<void()> body);

  NamedThread(NamedThread&&) noexcept;
  NamedThread& operator=(NamedThread&&) noexcept;
  ~NamedThread();

  void join();

  struct Impl;

 private:
  explicit NamedThread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The name and stack size of the calling thread, as the system reports them
// (for tests and diagnostics); 0 and "" when unknown.
std::string current_thread_name();
std::size_t current_thread_stack_bytes();

}  // namespace lab::platform
