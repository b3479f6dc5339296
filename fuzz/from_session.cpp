// The reader of the session messages a student app sends (the agent's side): a message
// that reads writes back to one that reads the same.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "protocol/session_message.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = protocol::decode_from_session(lab::fuzz::as_text(data, size));
  if (!message) {
    return 0;
  }
  const auto written = protocol::write_from_session(*message);
  auto again = protocol::decode_from_session(written);
  LAB_FUZZ_CHECK(again.has_value());
  LAB_FUZZ_CHECK(*again == *message);
  return 0;
}
