// The mDNS datagram reader of the responder and the browser: a datagram that
// reads is written again (names compressed) and reads back as the same
// message.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.hpp"
#include "mdns/message.hpp"

namespace mdns = lab::mdns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = mdns::decode(std::span<const std::uint8_t>(data, size));
  if (!message) {
    return 0;
  }
  // A name's presentation form reads back as the same name.
  for (const auto& question : message->questions) {
    auto name = mdns::parse_name(mdns::name_text(question.name));
    LAB_FUZZ_CHECK(name.has_value() && *name == question.name);
  }
  auto again = mdns::decode(mdns::encode(*message));
  LAB_FUZZ_CHECK(again.has_value());
  LAB_FUZZ_CHECK(again->id == message->id);
  LAB_FUZZ_CHECK(again->flags == message->flags);
  LAB_FUZZ_CHECK(again->answers == message->answers);
  LAB_FUZZ_CHECK(again->authorities == message->authorities);
  LAB_FUZZ_CHECK(again->additionals == message->additionals);
  LAB_FUZZ_CHECK(again->questions.size() == message->questions.size());
  for (std::size_t i = 0; i < message->questions.size(); ++i) {
    LAB_FUZZ_CHECK(again->questions[i].name == message->questions[i].name);
    LAB_FUZZ_CHECK(again->questions[i].type == message->questions[i].type);
    LAB_FUZZ_CHECK(again->questions[i].klass == message->questions[i].klass);
    LAB_FUZZ_CHECK(again->questions[i].unicast_response == message->questions[i].unicast_response);
  }
  return 0;
}
