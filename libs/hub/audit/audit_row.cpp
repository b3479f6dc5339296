/*
 * Builds the JSON text of a row with the previous hash in front, then hashes it, so each hash
 * depends on the one before. The order of the write calls is the order of the fields: swapping two
 * changes the hash.
 */
#include "hub/audit/audit_row.hpp"

#include <openssl/sha.h>

#include <array>

#include "base/text.hpp"
#include "protocol/json.hpp"

namespace lab::hub::audit {

// The codec's compact writers give exactly the chain's escaping; the test
// vector of the audit tests pins them.
std::string audit_hash_input(std::string_view prev, const AuditRow& row) {
  namespace json = protocol::json;
  std::string out;
  // The 64 bytes cover punctuation and integers, at most 61 with a null detail; escapes can need
  // more, and the string then grows.
  out.reserve(64 + prev.size() + row.actor.size() + row.action.size() + row.targets.size() +
              (row.detail ? row.detail->size() : 0));
  out += '[';
  json::write_string(out, prev);
  out += ',';
  json::write_u64(out, row.at);
  out += ',';
  json::write_string(out, row.actor);
  out += ',';
  json::write_string(out, row.action);
  out += ',';
  json::write_string(out, row.targets);
  out += ',';
  json::write_u64(out, row.sent);
  out += ',';
  json::write_u64(out, row.ok);
  out += ',';
  if (row.detail) {
    json::write_string(out, *row.detail);
  } else {
    // Keeps an absent detail apart from an empty one, which is written as two quotes.
    out += "null";
  }
  out += ']';
  return out;
}

std::string audit_hash(std::string_view prev, const AuditRow& row) {
  const std::string input = audit_hash_input(prev, row);
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return text::hex_encode(digest);
}

}  // namespace lab::hub::audit
