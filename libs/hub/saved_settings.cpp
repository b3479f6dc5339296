#include "hub/saved_settings.hpp"

namespace lab::hub {

protocol::Room default_room() {
  return protocol::Room{.rows = 5, .cols = 6, .seats = {}};
}

}  // namespace lab::hub
