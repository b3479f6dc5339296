#include "hub/shares/shares_table.hpp"

#include <gtest/gtest.h>

namespace lab::hub::shares {
namespace {

using protocol::DeliveryStatus;

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

Share uploaded_share() {
  Share share{.id = std::string(kId), .by = "ann", .actor = "ann (teacher)"};
  share.files = {{.name = "a.txt", .size = 3, .sha256 = "x"}, {.name = "b.txt", .size = 0, .sha256 = "y"}};
  share.targets["PC-01"] = ShareTarget{};
  share.targets["PC-02"] = ShareTarget{.status = DeliveryStatus::delivered};
  share.targets["PC-03"] = ShareTarget{.status = DeliveryStatus::failed, .error = "PC disconnected"};
  share.uploaded_at = 5;
  return share;
}

TEST(SharesTable, FindsTheStagedFilesOfAShareStillSendingToThePc) {
  SharesTable table("/srv/shares");
  table.put(uploaded_share());
  auto found = table.find_share_for_pc(kId, "PC-01");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->share_id, kId);
  ASSERT_EQ(found->files.size(), 2U);
  EXPECT_EQ(found->files[0].path, std::filesystem::path("/srv/shares") / kId / "0");
  EXPECT_EQ(found->files[0].size, 3U);
  EXPECT_EQ(found->files[1].path, std::filesystem::path("/srv/shares") / kId / "1");
  EXPECT_EQ(found->files[1].size, 0U);
}

TEST(SharesTable, FindsNothingForAnyOtherAsk) {
  SharesTable table("/srv/shares");
  table.put(uploaded_share());
  Share uploading = uploaded_share();
  uploading.id = std::string(31, 'a') + "b";
  uploading.uploaded_at.reset();
  table.put(uploading);
  struct Case {
    std::string name;
    std::string share_id;
    std::string device_id;
  };
  const Case cases[] = {
      {"unknown share", std::string(32, 'f'), "PC-01"},
      {"another letter case", "0123456789ABCDEF0123456789ABCDEF", "PC-01"},
      {"a path in the id", "..%2F..", "PC-01"},
      {"the share's folder and more", std::string(kId) + "/0", "PC-01"},
      {"upload not finished", uploading.id, "PC-01"},
      {"already delivered", std::string(kId), "PC-02"},
      {"already failed", std::string(kId), "PC-03"},
      {"not a target", std::string(kId), "PC-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(table.find_share_for_pc(c.share_id, c.device_id).has_value());
  }
}

}  // namespace
}  // namespace lab::hub::shares
