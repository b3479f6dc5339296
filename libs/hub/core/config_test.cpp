#include "hub/core/config.hpp"

#include <gtest/gtest.h>

namespace lab::hub::core {
namespace {

TEST(HubEnvironment, ReportUrl) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> want;
    bool refused = false;
  };
  const std::string kDefault(kDefaultReportUrl);
  const Case kCases[] = {
      {"unset", std::nullopt, kDefault},
      {"off", "off", std::nullopt},
      {"off with spaces", " off ", std::nullopt},
      // Not the word that turns reports off, and no https URL either.
      {"upper case is no https URL", "OFF", std::nullopt, true},
      {"only spaces", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"no-break spaces trimmed", "\u00a0https://r.example/api/reports\u2007", "https://r.example/api/reports"},
      {"not UTF-8", std::string("\xff"), kDefault},
      {"https with a port and a query", "https://127.0.0.1:8443/api/reports?x=1",
       "https://127.0.0.1:8443/api/reports?x=1"},
      {"scheme in capitals", "HTTPS://r.example/api/reports", "HTTPS://r.example/api/reports"},
      {"plain http", "http://127.0.0.1:9/api/reports", std::nullopt, true},
      {"no host", "https:///api/reports", std::nullopt, true},
      {"no authority", "https:r.example/api/reports", std::nullopt, true},
      {"relative", "//r.example/api/reports", std::nullopt, true},
      {"not a URL", "https://r example/", std::nullopt, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReportTarget target = report_target_from(HubEnvironment{.report_url = c.value});
    EXPECT_EQ(target.url, c.want);
    EXPECT_EQ(target.refused, c.refused);
    EXPECT_EQ(report_url_from(HubEnvironment{.report_url = c.value}), c.want);
  }
}

TEST(HubEnvironment, BindAddressesAreTakenAsTheyAre) {
  EXPECT_EQ(hub_bind_address({}), "127.0.0.1:7400");
  EXPECT_EQ(agent_bind_address({}), "0.0.0.0:7401");
  EXPECT_EQ(hub_bind_address({.hub_bind = " 10.0.0.2:80 "}), " 10.0.0.2:80 ");
  EXPECT_EQ(agent_bind_address({.agent_bind = std::string("\xc3(")}), "0.0.0.0:7401");
}

TEST(HubEnvironment, WakeTarget) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string address;
    std::uint16_t port;
    bool refused = false;
  };
  const Case kCases[] = {
      {"unset", std::nullopt, "255.255.255.255", 9},
      {"loopback with a port", "127.0.0.1:40009", "127.0.0.1", 40009},
      {"no port", "127.0.0.1", "255.255.255.255", 9, true},
      {"port 0", "127.0.0.1:0", "255.255.255.255", 9, true},
      {"port out of range", "127.0.0.1:65536", "255.255.255.255", 9, true},
      {"a host name", "lab.example:9", "255.255.255.255", 9, true},
      {"IPv6", "[::1]:9", "255.255.255.255", 9, true},
      {"empty", "", "255.255.255.255", 9, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const WakeTargetSetting setting = wake_target_from(HubEnvironment{.wake_target = c.value});
    EXPECT_EQ(setting.target.address, c.address);
    EXPECT_EQ(setting.target.port, c.port);
    EXPECT_EQ(setting.refused, c.refused);
    const auto config = launcher_config(std::nullopt, HubEnvironment{.wake_target = c.value});
    EXPECT_EQ(config.wake_target.address, c.address);
    EXPECT_EQ(config.wake_target.port, c.port);
  }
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
