#include "hub/console/roles.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "hub/console/dispatcher.hpp"

namespace lab::hub::console {
namespace {

namespace pr = protocol;

template <std::size_t... I>
std::vector<pr::ConsoleMessage> every_variant(std::index_sequence<I...>) {
  return {pr::ConsoleMessage(std::in_place_index<I>)...};
}

std::vector<pr::ConsoleMessage> every_message() {
  return every_variant(std::make_index_sequence<std::variant_size_v<pr::ConsoleMessage>>());
}

TEST(ConsoleRoles, SeventeenRequestsAreForAdminsOnly) {
  std::set<std::string> admins_only;
  std::set<std::string> session;
  for (const auto& message : every_message()) {
    if (admin_only(message)) admins_only.emplace(pr::console_message_type(message));
    if (session_message(message)) session.emplace(pr::console_message_type(message));
  }
  EXPECT_EQ(admins_only, (std::set<std::string>{"audit", "add_user", "remove_user", "reset_pin", "rename_lab",
                                                "open_pairing", "close_pairing", "approve_pairing", "reject_pairing",
                                                "rename_pc", "unpair", "set_room", "set_seat", "check_update",
                                                "update_pcs", "set_usage_reports", "preview_usage_report"}));
  EXPECT_EQ(session, (std::set<std::string>{"hello", "setup", "login", "resume", "logout"}));
}

TEST(ConsoleRoles, Refusals) {
  EXPECT_EQ(admin_only_error("r7"),
            (pr::ev::Done{.request_id = "r7", .ok = false, .error = "Only lab admins can do this."}));

  pr::msg::Command update{.request_id = "u", .action = pr::action::Update{.manifest = "{}", .signature = "x"}};
  ASSERT_TRUE(update_refusal(update).has_value());
  EXPECT_EQ(
      update_refusal(update)->result,
      (pr::CommandResult{
          .request_id = "u", .action = "update", .failed = {{"*", "Updates come from Settings → Student PCs."}}}));
  EXPECT_EQ(update_refusal(pr::msg::Command{.request_id = "l", .action = pr::action::Lock{}}), std::nullopt);
}

}  // namespace
}  // namespace lab::hub::console
