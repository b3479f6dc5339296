// The pairing exchange's reading of the peer's SPAKE2 message and of a
// pairing tag: any 33 bytes either finish the exchange or are refused, and a
// tag is accepted only when it is the one the keys make.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "fuzz/fuzz_support.hpp"
#include "security/pairing.hpp"

namespace security = lab::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto start = security::pake_start("123456");
  auto keys = security::pake_finish(std::move(start.state), input.first(std::min<std::size_t>(size, 33)));
  if (!keys) {
    return 0;
  }
  const auto payload = input.subspan(std::min<std::size_t>(size, 33));
  const auto tag = security::pairing_tag(*keys, security::kRequestLabel, payload);
  LAB_FUZZ_CHECK(security::check_pairing_tag(*keys, security::kRequestLabel, payload, tag).has_value());
  LAB_FUZZ_CHECK(!security::check_pairing_tag(*keys, security::kRequestLabel, payload, payload).has_value() ||
                 std::ranges::equal(payload, tag));
  return 0;
}
