#include "protocol/agent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/json.hpp"
#include "protocol/json_codec.hpp"

namespace lab::protocol {
namespace {

// A DeviceInfo as the hub reads it inside an agent's message (an already
// parsed value): written back, or "refused: " and the reading error.
std::string read_back(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return "not JSON: " + value.error();
  const auto info = read_value<DeviceInfo>(*value);
  if (!info) return "refused: " + info.error();
  return write_json(*info);
}

TEST(DeviceInfo, ReadsAndWritesTheAgentsIntroduction) {
  const std::string full = R"({"id":"PC-01","hostname":"LAB-01","os":"Windows 11 Pro","agent_version":"0.1.10",)"
                           R"("mac":"00:11:22:33:44:55","hardware":{"maker":"Acme","model":"Desk 5","serial":null}})";
  const std::string bare =
      R"({"id":"PC-01","hostname":"LAB-01","os":"Windows 11 Pro","agent_version":"0.1.10","mac":null,"hardware":null})";
  struct Case {
    std::string_view name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"every member", full, full},
      {"mac and hardware left out",
       R"({"id":"PC-01","hostname":"LAB-01","os":"Windows 11 Pro","agent_version":"0.1.10"})", bare},
      {"mac and hardware null", bare, bare},
      {"any order, unknown keys skipped",
       R"({"hardware":{"model":"Desk 5","maker":"Acme"},"agent_version":"0.1.10","x":[1],"os":"Windows 11 Pro",)"
       R"("mac":"00:11:22:33:44:55","hostname":"LAB-01","x":{},"id":"PC-01"})",
       full},
      {"no id", R"({"hostname":"LAB-01","os":"o","agent_version":"v"})", "refused: missing field `id`"},
      {"no agent_version", R"({"id":"a","hostname":"LAB-01","os":"o"})", "refused: missing field `agent_version`"},
      {"null host name", R"({"id":"a","hostname":null,"os":"o","agent_version":"v"})",
       "refused: invalid type: null, expected a string"},
      {"id twice", R"({"id":"a","id":"b","hostname":"h","os":"o","agent_version":"v"})",
       "refused: duplicate field `id`"},
      {"mac as a number", R"({"id":"a","hostname":"h","os":"o","agent_version":"v","mac":5})",
       "refused: invalid type: integer `5`, expected a string"},
      {"hardware without model", R"({"id":"a","hostname":"h","os":"o","agent_version":"v","hardware":{"maker":"m"}})",
       "refused: missing field `model`"},
      {"hardware as a string", R"({"id":"a","hostname":"h","os":"o","agent_version":"v","hardware":"Acme"})",
       R"(refused: invalid type: string "Acme", expected struct Hardware)"},
      {"not a record", "7", "refused: invalid type: integer `7`, expected struct DeviceInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_back(c.input), c.want);
  }
}

}  // namespace
}  // namespace lab::protocol
