#include "protocol/records.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "base/text.hpp"
#include "protocol/json_codec.hpp"

namespace lab::protocol {

void sort_snapshot(std::vector<DeviceView>& devices) {
  struct Keyed {
    bool unnamed;
    std::string key;
    DeviceView view;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(devices.size());
  for (auto& view : devices) {
    const bool unnamed = !view.name.has_value();
    std::string key = text::to_lower(unnamed ? view.hostname : *view.name);
    keyed.push_back({unnamed, std::move(key), std::move(view)});
  }
  // std::string compares as unsigned bytes, which is the UTF-8 byte order.
  std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
    return std::tie(a.unnamed, a.key, a.view.id) < std::tie(b.unnamed, b.key, b.view.id);
  });
  devices.clear();
  for (auto& entry : keyed) devices.push_back(std::move(entry.view));
}

std::string pairing_code_text(std::uint32_t code) {
  return fmt::format("{:06}", code);
}

std::string write_class_view(const ClassView& view) {
  return write_json(view);
}

}  // namespace lab::protocol
