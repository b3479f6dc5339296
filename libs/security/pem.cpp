#include "security/pem.hpp"

#include <array>
#include <optional>

#include <openssl/evp.h>

#include "base/text.hpp"

namespace lab::security {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kLineLength = 64;

// Strict standard Base64: whole quads, padding only at the end, and no stray
// bits in the last character; none otherwise.
std::optional<Bytes> base64_decode(std::string_view text) {
  static constexpr auto kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
    return values;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  const std::size_t digits = text.size() - padding;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::int8_t value = kValues[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
    }
  }
  if (padding == 2) {
    if ((bits & 0x0f) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else if (padding == 1) {
    if ((bits & 0x03) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

bool is_key_label(std::string_view label) {
  return label == kPrivateKeyLabel || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// Walks the sections of `text` in order and returns the first one whose
// label `wanted` accepts. Lines end at every LF or CR; lines outside sections
// are ignored. A malformed section before the wanted one is a fault.
template <class Wanted>
std::expected<PemBlock, std::string> find_block(std::string_view text, Wanted wanted, std::string_view none_found) {
  std::optional<std::string> label;  // set while inside a section
  std::string body;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    const std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    const std::string_view line = text::trim_ascii(raw);

    if (!label) {
      if (!line.starts_with("-----BEGIN")) continue;
      if (!line.starts_with(kBegin) || !line.ends_with(kDashes) || line.size() <= kBegin.size() + kDashes.size()) {
        return std::unexpected("malformed BEGIN line");
      }
      label = std::string(line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size()));
      body.clear();
      continue;
    }
    if (line.starts_with("-----BEGIN")) return std::unexpected("missing END tag");
    if (line.starts_with("-----END")) {
      if (line != std::string(kEnd) + *label + std::string(kDashes)) return std::unexpected("mismatched END tag");
      auto der = base64_decode(body);
      if (!der) return std::unexpected("invalid Base64");
      if (wanted(*label)) return PemBlock{std::move(*label), std::move(*der)};
      label.reset();
      continue;
    }
    body += line;
  }
  if (label) return std::unexpected("missing END tag");
  return std::unexpected(std::string(none_found));
}

SecurityResult<PemBlock> labelled_block(std::string_view text, std::string_view prefix, auto wanted) {
  auto block = find_block(text, wanted, "no items found");
  if (!block) return std::unexpected(SecurityError::pem(std::string(prefix) + block.error()));
  return std::move(*block);
}

}  // namespace

std::string pem_encode(std::string_view label, std::span<const std::uint8_t> der) {
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(), static_cast<int>(der.size()));
  base64.resize(static_cast<std::size_t>(written));

  std::string out;
  out.reserve(base64.size() + base64.size() / kLineLength * 2 + 2 * label.size() + 40);
  out += kBegin;
  out += label;
  out += "-----\r\n";
  for (std::size_t i = 0; i < base64.size(); i += kLineLength) {
    out += std::string_view(base64).substr(i, kLineLength);
    out += "\r\n";
  }
  out += kEnd;
  out += label;
  out += "-----\r\n";
  return out;
}

std::expected<PemBlock, std::string> first_pem_block(std::string_view text) {
  return find_block(
      text, [](std::string_view) { return true; }, "missing BEGIN tag");
}

SecurityResult<Bytes> cert_der_from_pem(std::string_view text) {
  LAB_TRY(auto block, labelled_block(text, "certificate: ", [](std::string_view l) { return l == kCertificateLabel; }));
  return std::move(block.der);
}

SecurityResult<Bytes> csr_der_from_pem(std::string_view text) {
  LAB_TRY(auto block, labelled_block(text, "certificate request: ", [](std::string_view l) {
            return l == kCertificateRequestLabel;
          }));
  return std::move(block.der);
}

SecurityResult<KeyDer> key_der_from_pem(std::string_view text) {
  LAB_TRY(auto block, labelled_block(text, "private key: ", is_key_label));
  KeyKind kind = KeyKind::pkcs8;
  if (block.label == "RSA PRIVATE KEY") kind = KeyKind::pkcs1;
  if (block.label == "EC PRIVATE KEY") kind = KeyKind::sec1;
  return KeyDer{kind, std::move(block.der)};
}

}  // namespace lab::security
