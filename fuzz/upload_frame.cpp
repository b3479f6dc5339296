// The hub's reader of a console's binary upload frames: a frame that reads is
// built back byte for byte from its share id, file index and data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.hpp"
#include "protocol/upload_frame.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  auto upload = protocol::parse_upload_frame(frame);
  if (!upload) {
    return 0;
  }
  auto built = protocol::build_upload_frame(upload->share_id_text(), upload->file_index, upload->data);
  LAB_FUZZ_CHECK(built.has_value());
  LAB_FUZZ_CHECK(std::ranges::equal(*built, frame));
  return 0;
}
