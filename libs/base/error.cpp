#include "base/error.hpp"

#include <cstdio>
#include <cstdlib>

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

namespace detail {
void verify_failed(const char* what, const char* file, int line) noexcept {
  std::fprintf(stderr, "invariant broken: %s at %s:%d\n", what, file, line);
  std::abort();
}
}  // namespace detail

}  // namespace lab
