#include "platform/download_mark.hpp"

namespace lab::platform {
namespace {

class NoMark final : public DownloadMark {
 public:
  Result<> mark(const std::filesystem::path&) override { return {}; }
};

}  // namespace

std::shared_ptr<DownloadMark> system_download_mark() {
  return std::make_shared<NoMark>();
}

}  // namespace lab::platform
