// The hub's reader of a PC's binary thumbnail messages and the picture frame
// it builds from one: a thumbnail that reads is written back byte for byte,
// and its picture frame carries the same fields after the device id.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "protocol/picture_frame.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = lab::fuzz::as_text(data, size);
  auto thumbnail = protocol::read_thumbnail_frame(message);
  if (!thumbnail) {
    return 0;
  }
  LAB_FUZZ_CHECK(protocol::write_thumbnail_frame(*thumbnail) == message);

  constexpr std::string_view device_id = "pc-0001";
  auto picture = protocol::build_picture_frame(device_id, *thumbnail);
  LAB_FUZZ_CHECK(picture.has_value());
  LAB_FUZZ_CHECK(picture->size() == message.size() + 1 + device_id.size());
  LAB_FUZZ_CHECK(std::string_view(*picture).substr(3, device_id.size()) == device_id);
  LAB_FUZZ_CHECK(std::string_view(*picture).substr(3 + device_id.size()) == message.substr(2));
  return 0;
}
