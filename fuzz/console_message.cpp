// The hub's reader of console text frames, and the console's reader of the
// hub's events: a message that reads writes back to a text that reads as the
// same message.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "protocol/console.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = lab::fuzz::as_text(data, size);

  if (auto message = protocol::deserialize_console_message(text)) {
    const auto written = protocol::serialize_console_message(*message);
    auto again = protocol::deserialize_console_message(written);
    LAB_FUZZ_CHECK(again.has_value());
    LAB_FUZZ_CHECK(*again == *message);
  }

  if (auto event = protocol::deserialize_console_event(text)) {
    const auto written = protocol::write_console_event(*event);
    auto again = protocol::deserialize_console_event(written);
    LAB_FUZZ_CHECK(again.has_value());
    LAB_FUZZ_CHECK(*again == *event);
  }
  return 0;
}
