#include "hub/core/config.hpp"

#include <gtest/gtest.h>

namespace lab::hub::core {
namespace {

TEST(HubEnvironment, ReportUrl) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> want;
  };
  const std::string kDefault(kDefaultReportUrl);
  const Case kCases[] = {
      {"unset", std::nullopt, kDefault},
      {"off", "off", std::nullopt},
      {"off with spaces", " off ", std::nullopt},
      {"upper case is a URL", "OFF", "OFF"},
      {"only spaces", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"no-break spaces trimmed", "\u00a0https://r.example/api/reports\u2007", "https://r.example/api/reports"},
      {"not UTF-8", std::string("\xff"), kDefault},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_url_from(HubEnvironment{.report_url = c.value}), c.want);
  }
}

TEST(HubEnvironment, BindAddressesAreTakenAsTheyAre) {
  EXPECT_EQ(hub_bind_address({}), "127.0.0.1:7400");
  EXPECT_EQ(agent_bind_address({}), "0.0.0.0:7401");
  EXPECT_EQ(hub_bind_address({.hub_bind = " 10.0.0.2:80 "}), " 10.0.0.2:80 ");
  EXPECT_EQ(agent_bind_address({.agent_bind = std::string("\xc3(")}), "0.0.0.0:7401");
}

TEST(HubEnvironment, LauncherConfiguration) {
  const auto config = launcher_config(std::filesystem::path("/data/hub"), {.report_url = "off"});
  EXPECT_EQ(config.lab_name, "Computer Lab 1");
  EXPECT_EQ(config.data_dir, std::filesystem::path("/data/hub"));
  EXPECT_EQ(config.report_url, std::nullopt);
  EXPECT_EQ(config.allowed_origins,
            (std::vector<std::string>{"http://localhost:5173", "http://127.0.0.1:5173", "lab://localhost",
                                      "http://lab.localhost", "https://lab.localhost"}));
  EXPECT_FALSE(config.console_tls);
  EXPECT_EQ(config.probe_every, std::chrono::milliseconds(20'000));
}

}  // namespace
}  // namespace lab::hub::core
