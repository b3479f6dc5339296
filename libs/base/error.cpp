/*
 * Builds up an error's text as it passes up through the callers, and ends the program when an
 * invariant breaks. Context is appended as the error moves outward, so context_ runs innermost
 * first; describe() and chain() walk it backwards, and report() lays out what chain() returns.
 */
#include "base/error.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace lab {

std::string_view errc_name(Errc code) noexcept {
  switch (code) {
    case Errc::invalid_input: return "invalid_input";
    case Errc::not_found: return "not_found";
    case Errc::already_exists: return "already_exists";
    case Errc::io: return "io";
    case Errc::storage: return "storage";
    case Errc::security: return "security";
    case Errc::tls: return "tls";
    case Errc::protocol: return "protocol";
    case Errc::timeout: return "timeout";
    case Errc::refused: return "refused";
    case Errc::closed: return "closed";
    case Errc::cancelled: return "cancelled";
    case Errc::internal: return "internal";
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return "unknown";
}

Error::Error(Errc code, std::string detail, std::source_location where)
    : code_(code), detail_(std::move(detail)), where_(where) {}

Error&& Error::with(std::string_view doing) && {
  context_.emplace_back(doing);
  return std::move(*this);
}

Error& Error::with(std::string_view doing) & {
  context_.emplace_back(doing);
  return *this;
}

bool Error::mentions(std::string_view text) const {
  if (detail_ == text) return true;
  for (const auto& c : context_) {
    if (c == text) return true;
  }
  return false;
}

std::string Error::describe() const {
  std::string out;
  for (auto it = context_.rbegin(); it != context_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += detail_;
  return out;
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> messages(context_.rbegin(), context_.rend());
  messages.push_back(detail_);
  return messages;
}

std::string Error::report() const {
  const auto messages = chain();
  // chain() ends with the detail in every case, so front() is valid even without context.
  std::string out = messages.front();
  if (messages.size() == 1) return out;
  out += "\n\nCaused by:";
  const bool numbered = messages.size() > 2;
  for (std::size_t i = 1; i < messages.size(); ++i) {
    // With three messages i runs over 1 and 2, shown as 0 and 1; a single cause gets no number.
    out += numbered ? fmt::format("\n{:>5}: {}", i - 1, messages[i]) : "\n    " + messages[i];
  }
  return out;
}

namespace {
std::atomic<VerifyHook> verify_hook{nullptr};
}  // namespace

void set_verify_hook(VerifyHook hook) noexcept {
  verify_hook.store(hook);
}

namespace detail {
void verify_failed(const char* what, const char* file, int line) noexcept {
  // Loading once means the pointer tested is the pointer called, even if another thread swaps the
  // hook in between.
  if (auto hook = verify_hook.load()) {
    hook(what, file, line);
  } else {
    std::fprintf(stderr, "invariant broken: %s at %s:%d\n", what, file, line);
  }
  // Also reached when the hook returns, which keeps the [[noreturn]] promise.
  std::abort();
}
}  // namespace detail

}  // namespace lab
