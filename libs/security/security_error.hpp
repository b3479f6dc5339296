#pragma once

#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace lab::security {

// The one error type of the lab PKI and trust code. Its display texts are
// fixed, so callers show them as they are and never add context to them:
//
//   WrongCode  "pairing code did not match"
//   Pake       "pairing failed: " + text
//   Cert       "certificate error: " + the certificate generator's error
//   Tls        "TLS setup error: " + the TLS library's error
//   Pem        the text alone ("certificate: no items found")
//   Io         "file error: " + the operating system's error text
//
// Use it as the error of a std::expected: Result<T, SecurityError>. LAB_TRY
// passes it through unchanged.
class SecurityError {
 public:
  struct WrongCode {
    bool operator==(const WrongCode&) const = default;
  };
  struct Pake {
    std::string text;
    bool operator==(const Pake&) const = default;
  };
  struct Cert {
    std::string error;  // the certificate generator's error text
    bool operator==(const Cert&) const = default;
  };
  struct Tls {
    std::string error;  // the TLS library's error text
    bool operator==(const Tls&) const = default;
  };
  struct Pem {
    std::string text;
    bool operator==(const Pem&) const = default;
  };
  struct Io {
    std::error_code error;
    bool operator==(const Io&) const = default;
  };
  // The variants in their declaration order.
  using Value = std::variant<WrongCode, Pake, Cert, Tls, Pem, Io>;

  template <class V>
  requires std::is_constructible_v<Value, V> SecurityError(V value)
      : value_(std::move(value)) {}  // NOLINT: implicit by design

  static SecurityError wrong_code() { return WrongCode{}; }
  static SecurityError pake(std::string text) { return Pake{std::move(text)}; }
  static SecurityError cert(std::string error) { return Cert{std::move(error)}; }
  static SecurityError tls(std::string error) { return Tls{std::move(error)}; }
  static SecurityError pem(std::string text) { return Pem{std::move(text)}; }
  static SecurityError io(std::error_code error) { return Io{error}; }

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value_);
  }
  const Value& value() const noexcept { return value_; }

  // The fixed display text ("certificate error: Invalid CSR signature").
  std::string display() const;

  // The next link of the error chain: the carried error's own text for Cert,
  // Tls and Io; none for WrongCode, Pake and Pem.
  std::optional<std::string> cause() const;

  // The debug form: the variant name alone for WrongCode, else the variant
  // name with the carried value's debug form in parentheses
  // (Pem("the lab CA key cannot sign")). The alternate form spreads it over
  // indented lines.
  enum class DebugForm { compact, alternate };
  std::string debug(DebugForm form = DebugForm::compact) const;

  // The same failure as a base-library Error, for callers that add context:
  // detail = the display text; the kind is io for Io, tls for Tls, else security.
  Error to_error(std::source_location where = std::source_location::current()) const;

  bool operator==(const SecurityError&) const = default;

 private:
  Value value_;
};

template <class T = void>
using SecurityResult = std::expected<T, SecurityError>;

}  // namespace lab::security
