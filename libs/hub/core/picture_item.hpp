#pragma once

#include <string>

namespace lab::hub::core {

// One picture a PC sent: its device id and the picture frame's bytes as
// accepted. Items travel as std::shared_ptr<const PictureItem>, so the
// hub-wide picture broadcast, a PC's kept latest picture and every
// console's picture queue share one copy of the bytes.
struct PictureItem {
  std::string device_id;
  std::string frame;
};

}  // namespace lab::hub::core
