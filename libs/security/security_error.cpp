#include "security/security_error.hpp"

#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "base/overload.hpp"
#include "base/text.hpp"

namespace lab::security {
namespace {

// The carried value's debug lines, without the variant name around them.
std::vector<std::string> carried_debug(const SecurityError::Value& value, SecurityError::DebugForm form) {
  const bool alternate = form == SecurityError::DebugForm::alternate;
  return std::visit(overload{
                        [](const SecurityError::WrongCode&) { return std::vector<std::string>{}; },
                        [](const SecurityError::Pake& v) { return std::vector{text::debug_quoted(v.text)}; },
                        [](const SecurityError::Cert& v) { return std::vector{text::debug_quoted(v.error)}; },
                        [](const SecurityError::Tls& v) { return std::vector{text::debug_quoted(v.error)}; },
                        [](const SecurityError::Pem& v) { return std::vector{text::debug_quoted(v.text)}; },
                        [&](const SecurityError::Io& v) {
                          const auto code = v.error.value();
                          const auto message = text::debug_quoted(v.error.message());
                          if (!alternate) {
                            return std::vector{fmt::format("Os {{ code: {}, message: {} }}", code, message)};
                          }
                          return std::vector<std::string>{"Os {", fmt::format("    code: {},", code),
                                                          fmt::format("    message: {},", message), "}"};
                        },
                    },
                    value);
}

constexpr std::string_view kVariantNames[] = {"WrongCode", "Pake", "Cert", "Tls", "Pem", "Io"};

}  // namespace

std::string SecurityError::display() const {
  return std::visit(overload{
                        [](const WrongCode&) { return std::string("pairing code did not match"); },
                        [](const Pake& v) { return "pairing failed: " + v.text; },
                        [](const Cert& v) { return "certificate error: " + v.error; },
                        [](const Tls& v) { return "TLS setup error: " + v.error; },
                        [](const Pem& v) { return v.text; },
                        [](const Io& v) { return "file error: " + v.error.message(); },
                    },
                    value_);
}

std::optional<std::string> SecurityError::cause() const {
  return std::visit(overload{
                        [](const Cert& v) -> std::optional<std::string> { return v.error; },
                        [](const Tls& v) -> std::optional<std::string> { return v.error; },
                        [](const Io& v) -> std::optional<std::string> { return v.error.message(); },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    value_);
}

std::string SecurityError::debug(DebugForm form) const {
  const std::string_view name = kVariantNames[value_.index()];
  const auto lines = carried_debug(value_, form);
  if (lines.empty()) return std::string(name);
  std::string out(name);
  if (form == DebugForm::compact) {
    out += '(';
    out += lines.front();
    out += ')';
    return out;
  }
  out += "(\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += "    ";
    out += lines[i];
    if (i + 1 == lines.size()) out += ',';
    out += '\n';
  }
  out += ')';
  return out;
}

Error SecurityError::to_error(std::source_location where) const {
  Errc code = Errc::security;
  if (is<Io>()) code = Errc::io;
  if (is<Tls>()) code = Errc::tls;
  return Error(code, display(), where);
}

}  // namespace lab::security
