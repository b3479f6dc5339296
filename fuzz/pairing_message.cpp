// Both readers of "/pair": the hub's of the agent's requests and the agent's
// of the hub's replies. Each message that reads writes back to one that reads
// the same; a reply's debug form is made as the agent makes it for an error.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "protocol/pairing_message.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = lab::fuzz::as_text(data, size);

  if (auto request = protocol::read_pair_request(text)) {
    auto again = protocol::read_pair_request(protocol::write_pair_request(*request));
    LAB_FUZZ_CHECK(again.has_value());
    LAB_FUZZ_CHECK(*again == *request);
  }

  if (auto reply = protocol::read_pair_reply(text)) {
    (void)protocol::pair_reply_debug(*reply);
    auto again = protocol::read_pair_reply(protocol::write_pair_reply(*reply));
    LAB_FUZZ_CHECK(again.has_value());
    LAB_FUZZ_CHECK(*again == *reply);
  }
  return 0;
}
