// The hub's reader of the agent's text messages (hello, state, acks, hand,
// share results, ...): a message that reads writes back to one that reads the
// same.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "protocol/agent_message.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = protocol::read_agent_message(lab::fuzz::as_text(data, size));
  if (!message) {
    return 0;
  }
  const auto written = protocol::write_agent_message(*message);
  auto again = protocol::read_agent_message(written);
  LAB_FUZZ_CHECK(again.has_value());
  LAB_FUZZ_CHECK(*again == *message);
  return 0;
}
