#include "platform/firmware.hpp"

#include <array>
#include <fstream>
#include <utility>

namespace lab::platform {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDmiFiles{{
    {"SystemManufacturer", "sys_vendor"},
    {"SystemProductName", "product_name"},
    {"BaseBoardManufacturer", "board_vendor"},
    {"BaseBoardProduct", "board_name"},
    {"SerialNumber", "product_serial"},
}};

// Firmware texts are short; a longer file is read only this far.
constexpr std::size_t kMostBytes = 4096;

}  // namespace

std::optional<std::string> read_firmware_text(const std::filesystem::path& root, std::string_view name) {
  for (const auto& [windows_name, file] : kDmiFiles) {
    if (windows_name != name) continue;
    std::ifstream in(root / "sys/class/dmi/id" / file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMostBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // An unreadable file (the serial, for anyone but root) opens, then fails
    // its first read.
    if (in.bad() || (in.fail() && !in.eof())) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  }
  return std::nullopt;
}

}  // namespace lab::platform
