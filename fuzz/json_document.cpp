// The strict JSON reader under every protocol: any text either reads or is
// refused, and a text that reads writes back to a text that reads as the
// same value, compact and laid out.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "protocol/json.hpp"

namespace json = lab::protocol::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = lab::fuzz::as_text(data, size);

  // The agent port's nesting limit and its descriptions of found values.
  json::Document document;
  if (document.parse(text, nullptr, 127)) {
    (void)json::describe(document.root(), json::Found::agent_port);
    (void)document.finish();
  }

  auto value = json::parse(text);
  if (!value) {
    return 0;
  }
  const auto compact = json::write(*value);
  auto again = json::parse(compact);
  LAB_FUZZ_CHECK(again.has_value());
  LAB_FUZZ_CHECK(*again == *value);

  auto laid_out = json::parse(json::pretty(text));
  LAB_FUZZ_CHECK(laid_out.has_value());
  LAB_FUZZ_CHECK(*laid_out == *value);
  return 0;
}
