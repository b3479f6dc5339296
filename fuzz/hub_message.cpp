// The agent's reader of the hub's text messages on its link: a message that
// reads writes back to one that reads the same.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "protocol/hub_message.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = protocol::parse_hub_message_json(lab::fuzz::as_text(data, size));
  if (!message) {
    return 0;
  }
  const auto written = protocol::write_hub_message(*message);
  auto again = protocol::parse_hub_message_json(written);
  LAB_FUZZ_CHECK(again.has_value());
  LAB_FUZZ_CHECK(*again == *message);
  return 0;
}
