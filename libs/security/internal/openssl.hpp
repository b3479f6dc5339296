#pragma once

// OpenSSL plumbing shared by the trust code's .cpp files: owners that free
// OpenSSL objects, the error queue as text, and DER in and out. Private to
// libs/security.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lab::security::openssl {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

// An OpenSSL object freed by `Free`.
template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;

using X509Ptr = Owned<X509, X509_free>;
using X509NamePtr = Owned<X509_NAME, X509_NAME_free>;
using X509RequestPtr = Owned<X509_REQ, X509_REQ_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using Pkcs8Ptr = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// OpenSSL's text for one queued error code.
inline std::string error_text(unsigned long code) {
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The first error OpenSSL queued, if it queued one. The queue is left empty.
inline std::optional<std::string> take_first_error() {
  std::optional<std::string> first;
  if (const unsigned long code = ERR_peek_error(); code != 0) first = error_text(code);
  ERR_clear_error();
  return first;
}

// Every queued error, oldest first, joined with "; "; "unknown error" when
// none was queued. The queue is left empty.
inline std::string take_errors() {
  std::string out;
  while (const unsigned long code = ERR_get_error()) {
    if (!out.empty()) out += "; ";
    out += error_text(code);
  }
  if (out.empty()) out = "unknown error";
  return out;
}

// Whether the DER of an object is secret (a private key): its OpenSSL buffer
// is then cleansed before it is freed.
enum class Secret : bool { no, yes };

// The DER of an object with its i2d function; empty on failure.
template <class T, class Encode>
std::vector<std::uint8_t> to_der(const T* object, Encode encode, Secret secret = Secret::no) {
  unsigned char* buffer = nullptr;
  const int length = encode(object, &buffer);
  if (length <= 0) return {};
  std::vector<std::uint8_t> der(buffer, buffer + length);
  if (secret == Secret::yes) {
    OPENSSL_clear_free(buffer, static_cast<std::size_t>(length));
  } else {
    OPENSSL_free(buffer);
  }
  return der;
}

// Whether bytes may follow the object a d2i function read.
enum class Trailing : bool { allowed, refused };

// An object read from DER with its d2i function and freed by `Free`; null
// when the bytes do not read, or when bytes follow it and they are refused.
template <auto Free, class T>
Owned<T, Free> from_der(T* (*decode)(T**, const unsigned char**, long), std::span<const std::uint8_t> der,
                        Trailing trailing) {
  const unsigned char* p = der.data();
  Owned<T, Free> object(decode(nullptr, &p, static_cast<long>(der.size())));
  if (object && trailing == Trailing::refused && p != der.data() + der.size()) return nullptr;
  return object;
}

}  // namespace lab::security::openssl
