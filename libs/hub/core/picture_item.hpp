#pragma once

#include <cstddef>
#include <string>

#include "base/broadcast.hpp"

namespace lab::hub::core {

// One picture a PC sent: its device id and the picture frame's bytes as
// accepted. Items travel as std::shared_ptr<const PictureItem>, so the
// hub-wide picture broadcast, a PC's kept latest picture and every
// console's picture queue share one copy of the bytes.
struct PictureItem {
  std::string device_id;
  std::string frame;
};

// The hub-wide broadcast of the pictures PCs send, from their connections
// to every console's relay.
using PictureBroadcast = Broadcast<PictureItem>;
inline constexpr std::size_t kPictureCapacity = 256;

}  // namespace lab::hub::core
