#pragma once

#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lab {

// What kind of failure an Error is. Tests and callers branch on the kind;
// the text is for people and logs.
enum class Errc {
  invalid_input = 1,  // the caller's or a peer's data does not read or is not allowed
  not_found,          // a named thing does not exist
  already_exists,     // a named thing exists and may not be replaced
  io,                 // the file system or a socket failed
  storage,            // the database failed
  security,           // a trust or cryptography check failed
  tls,                // a TLS handshake or configuration failed
  protocol,           // a peer broke the protocol
  timeout,            // a deadline passed
  refused,            // the peer or the rules refused the request
  closed,             // the connection or channel is closed
  cancelled,          // the operation was stopped
  internal,           // a bug: something that cannot happen happened
};

// Returns the stable lower-case name of a kind ("invalid_input").
std::string_view errc_name(Errc code) noexcept;

// An error value: a kind, the innermost detail, and the things the callers
// were doing, innermost first. describe() renders the chain outermost first:
// "start the hub: open hub.db: disk I/O error".
class Error {
 public:
  Error(Errc code, std::string detail, std::source_location where = std::source_location::current());

  // Adds what the caller was doing when the error reached it.
  Error&& with(std::string_view doing) &&;
  Error& with(std::string_view doing) &;

  Errc code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }
  // Context messages, innermost first.
  const std::vector<std::string>& context() const noexcept { return context_; }
  const std::source_location& where() const noexcept { return where_; }

  // True when any message of the chain (context or detail) equals `text`.
  bool mentions(std::string_view text) const;

  std::string describe() const;

  // The messages, outermost first: the top message, then its causes.
  std::vector<std::string> chain() const;

  // The report for a person: the top message; when there are causes, a
  // blank line, "Caused by:" and each cause on its own line, indented by
  // four spaces, or numbered from 0 (right-aligned in five characters, then
  // ": ") when there are two or more. No line end at the end.
  std::string report() const;

 private:
  Errc code_;
  std::string detail_;
  std::vector<std::string> context_;
  std::source_location where_;
};

template <class T = void, class E = Error>
using Result = std::expected<T, E>;

inline std::unexpected<Error> fail(Errc code, std::string detail,
                                   std::source_location where = std::source_location::current()) {
  return std::unexpected<Error>(Error(code, std::move(detail), where));
}

namespace detail {

inline Error&& add_context(Error&& e, std::string_view doing) {
  return std::move(e).with(doing);
}
template <class E>
E&& add_context(E&& e) {
  return std::forward<E>(e);
}
inline Error&& add_context(Error&& e) {
  return std::move(e);
}
// Other error types (such as the trust code's SecurityError) pass through
// unchanged: their text is fixed.
template <class E>
requires(!std::is_same_v<std::remove_cvref_t<E>, Error>) E && add_context(E&& e, std::string_view) {
  return std::forward<E>(e);
}

}  // namespace detail

}  // namespace lab

#define LAB_CONCAT_INNER(a, b) a##b
#define LAB_CONCAT(a, b) LAB_CONCAT_INNER(a, b)

// LAB_TRY(auto x, expr[, "what this layer was doing"]): evaluates a Result;
// on failure returns the error (with the context added), else binds the value.
#define LAB_TRY(decl, expr, ...) \
  LAB_TRY_IMPL(LAB_CONCAT(lab_try_, __LINE__), return, decl, expr __VA_OPT__(, ) __VA_ARGS__)
#define LAB_CO_TRY(decl, expr, ...) \
  LAB_TRY_IMPL(LAB_CONCAT(lab_try_, __LINE__), co_return, decl, expr __VA_OPT__(, ) __VA_ARGS__)
#define LAB_TRY_IMPL(tmp, ret, decl, expr, ...)                                                                 \
  auto tmp = (expr);                                                                                            \
  if (!tmp) ret std::unexpected(::lab::detail::add_context(std::move(tmp).error() __VA_OPT__(, ) __VA_ARGS__)); \
  decl = std::move(tmp).value()

// LAB_CHECK(expr[, "doing"]): evaluates a Result<void>; returns its error on failure.
#define LAB_CHECK(expr, ...) LAB_CHECK_IMPL(LAB_CONCAT(lab_check_, __LINE__), return, expr __VA_OPT__(, ) __VA_ARGS__)
#define LAB_CO_CHECK(expr, ...) \
  LAB_CHECK_IMPL(LAB_CONCAT(lab_check_, __LINE__), co_return, expr __VA_OPT__(, ) __VA_ARGS__)
#define LAB_CHECK_IMPL(tmp, ret, expr, ...)                                                                       \
  do {                                                                                                            \
    auto tmp = (expr);                                                                                            \
    if (!tmp) ret std::unexpected(::lab::detail::add_context(std::move(tmp).error() __VA_OPT__(, ) __VA_ARGS__)); \
  } while (false)

// Invariants: a broken one is a bug and ends the program.
#define LAB_VERIFY(cond) ((cond) ? static_cast<void>(0) : ::lab::detail::verify_failed(#cond, __FILE__, __LINE__))

namespace lab::detail {
[[noreturn]] void verify_failed(const char* what, const char* file, int line) noexcept;
}

namespace lab {
// Called with a broken invariant's text and place before the program ends
// (a program's crash log). Pass nullptr to remove it.
using VerifyHook = void (*)(const char* what, const char* file, int line) noexcept;
void set_verify_hook(VerifyHook hook) noexcept;
}  // namespace lab
