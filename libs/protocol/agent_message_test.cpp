#include "protocol/agent_message.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

namespace lab::protocol {
namespace {

// What the hub makes of one text: the message written back by the agent's
// writer, or "refused: " and the reading error.
std::string read_back(std::string_view text) {
  auto message = read_agent_message(text);
  if (!message) return "refused: " + message.error().detail();
  return write_agent_message(*message);
}

constexpr std::string_view kDevice = R"({"id":"PC-01","hostname":"LAB-01","os":"Windows 11","agent_version":"0.1.10"})";
constexpr std::string_view kDeviceWritten =
    R"({"id":"PC-01","hostname":"LAB-01","os":"Windows 11","agent_version":"0.1.10","mac":null,"hardware":null})";

// A state report with the required members and `extra` after them.
std::string state_with(std::string_view extra) {
  return R"({"type":"state","state":{"locked":false,"cpu_percent":1,"mem_used_mb":2,"mem_total_mb":3)" +
         std::string(extra) + "}}";
}

// The written form of state_with("") with a cpu_percent of `cpu`.
std::string bare_state_written(std::string_view cpu) {
  return R"({"type":"state","state":{"user":null,"app":null,"locked":false,"cpu_percent":)" + std::string(cpu) +
         R"(,"mem_used_mb":2,"mem_total_mb":3,"student_app":false,"power":null,"internet_off":false,"blocked":[],)"
         R"("can_control":false,"user_admin":false}})";
}

TEST(AgentMessage, HubReadsTheRequiredAndDefaultedFields) {
  const std::string hello_written =
      R"({"type":"hello","protocol":1,"device":)" + std::string(kDeviceWritten) + R"(,"features":["files","web"]})";
  struct Case {
    std::string_view name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"hello", R"({"type":"hello","protocol":1,"device":)" + std::string(kDevice) + R"(,"features":["files","web"]})",
       hello_written},
      {"hello without features", R"({"type":"hello","protocol":1,"device":)" + std::string(kDevice) + "}",
       R"({"type":"hello","protocol":1,"device":)" + std::string(kDeviceWritten) + R"(,"features":[]})"},
      {"hello with null mac and hardware, tag last",
       R"({"device":{"id":"PC-01","hostname":"LAB-01","os":"Windows 11","agent_version":"0.1.10","mac":null,)"
       R"("hardware":null},"features":["files","web"],"protocol":1,"type":"hello"})",
       hello_written},
      {"hardware without serial",
       R"({"type":"hello","protocol":1,"device":{"id":"a","hostname":"h","os":"o","agent_version":"v",)"
       R"("hardware":{"maker":"Acme","model":"M1"}}})",
       R"({"type":"hello","protocol":1,"device":{"id":"a","hostname":"h","os":"o","agent_version":"v","mac":null,)"
       R"("hardware":{"maker":"Acme","model":"M1","serial":null}},"features":[]})"},
      {"state with the tag last",
       R"({"state":{"locked":false,"cpu_percent":1,"mem_used_mb":2,"mem_total_mb":3},"type":"state"})",
       bare_state_written("1.0")},
      {"cpu_percent 12", state_with("").replace(state_with("").find("\"cpu_percent\":1"), 15, "\"cpu_percent\":12"),
       bare_state_written("12.0")},
      {"cpu_percent 12.0", state_with("").replace(state_with("").find("\"cpu_percent\":1"), 15, "\"cpu_percent\":12.0"),
       bare_state_written("12.0")},
      {"every state member",
       R"({"type":"state","state":{"user":"ann","app":"Paint","locked":true,"cpu_percent":37.5,"mem_used_mb":4294967295,)"
       R"("mem_total_mb":8000,"student_app":true,"power":{"op":"restart","ms_left":5000},"internet_off":true,)"
       R"("blocked":["example.com"],"can_control":true,"user_admin":true}})",
       R"({"type":"state","state":{"user":"ann","app":"Paint","locked":true,"cpu_percent":37.5,"mem_used_mb":4294967295,)"
       R"("mem_total_mb":8000,"student_app":true,"power":{"op":"restart","ms_left":5000},"internet_off":true,)"
       R"("blocked":["example.com"],"can_control":true,"user_admin":true}})"},
      {"ack", R"({"type":"ack","ack":{"command_id":"c1","ok":false,"error":"no"}})",
       R"({"type":"ack","ack":{"command_id":"c1","ok":false,"error":"no"}})"},
      {"ack without error", R"({"type":"ack","ack":{"ok":true,"command_id":"c1"}})",
       R"({"type":"ack","ack":{"command_id":"c1","ok":true,"error":null}})"},
      {"hand raised without note", R"({"type":"hand_raised"})", R"({"type":"hand_raised","note":null})"},
      {"hand raised with null note", R"({"type":"hand_raised","note":null})", R"({"type":"hand_raised","note":null})"},
      {"hand lowered with a note", R"({"type":"hand_lowered","note":"x"})", R"({"type":"hand_lowered"})"},
      {"renew", R"({"type":"renew","csr_pem":"PEM"})", R"({"type":"renew","csr_pem":"PEM"})"},
      {"files status", R"({"type":"files_status","share_id":"s","status":"waiting"})",
       R"({"type":"files_status","share_id":"s","status":"waiting","error":null})"},

      {"bye", R"({"type":"bye"})",
       "refused: unknown variant `bye`, expected one of `hello`, `state`, `ack`, `hand_raised`, `hand_lowered`, "
       "`renew`, `files_status` at line 1 column 13"},
      {"status done", R"({"type":"files_status","share_id":"s","status":"done"})",
       "refused: unknown variant `done`, expected one of `sending`, `waiting`, `delivered`, `failed`"},
      {"power op", state_with(R"(,"power":{"op":"sleep","ms_left":1})"),
       "refused: unknown variant `sleep`, expected one of `shutdown`, `restart`, `log_out`"},
      {"protocol 70000", R"({"type":"hello","protocol":70000,"device":)" + std::string(kDevice) + "}",
       "refused: invalid value: integer `70000`, expected u16"},
      {"protocol -1", R"({"type":"hello","protocol":-1,"device":)" + std::string(kDevice) + "}",
       "refused: invalid value: integer `-1`, expected u16"},
      {"protocol as a string", R"({"type":"hello","protocol":"1","device":)" + std::string(kDevice) + "}",
       "refused: invalid type: string `1`, expected u16"},
      {"mem_used_mb 4294967296",
       state_with("").replace(state_with("").find("\"mem_used_mb\":2"), 15, "\"mem_used_mb\":4294967296"),
       "refused: invalid value: integer `4294967296`, expected u32"},
      {"cpu_percent null", state_with("").replace(state_with("").find("\"cpu_percent\":1"), 15, "\"cpu_percent\":null"),
       "refused: invalid type: unit value, expected f32"},
      {"cpu_percent beyond the float range",
       state_with("").replace(state_with("").find("\"cpu_percent\":1"), 15, "\"cpu_percent\":1e39"),
       "refused: cpu_percent is not a finite number"},
      {"cpu_percent 1e178",
       state_with("").replace(state_with("").find("\"cpu_percent\":1"), 15, "\"cpu_percent\":-1.1e178"),
       "refused: cpu_percent is not a finite number"},
      {"state without locked", R"({"type":"state","state":{"cpu_percent":1,"mem_used_mb":2,"mem_total_mb":3}})",
       "refused: missing field `locked`"},
      {"student_app null", state_with(R"(,"student_app":null)"),
       "refused: invalid type: unit value, expected a boolean"},
      {"blocked holds a number", state_with(R"(,"blocked":[1])"),
       "refused: invalid type: integer `1`, expected a string"},
      {"hardware without model",
       R"({"type":"hello","protocol":1,"device":{"id":"a","hostname":"h","os":"o","agent_version":"v",)"
       R"("hardware":{"maker":"Acme"}}})",
       "refused: missing field `model`"},
      {"device without id", R"({"type":"hello","protocol":1,"device":{"hostname":"h","os":"o","agent_version":"v"}})",
       "refused: missing field `id`"},
      {"ok twice", R"({"type":"ack","ack":{"command_id":"c","ok":true,"ok":false}})", "refused: duplicate field `ok`"},
      {"device as a string", R"({"type":"hello","protocol":1,"device":"PC"})",
       "refused: invalid type: string `PC`, expected struct DeviceInfo"},
      {"hardware as an array",
       R"({"type":"hello","protocol":1,"device":{"id":"a","hostname":"h","os":"o","agent_version":"v",)"
       R"("hardware":["Acme","M1",null]}})",
       "refused: invalid type: sequence, expected struct Hardware"},
      {"state as an array", R"({"type":"state","state":[null,null,false,1,2,3]})",
       "refused: invalid type: sequence, expected struct AgentState"},
      {"power as a number", state_with(R"(,"power":5)"),
       "refused: invalid type: integer `5`, expected struct PowerCountdown"},
      {"ack as true", R"({"type":"ack","ack":true})",
       "refused: invalid type: boolean `true`, expected struct CommandAck"},
      {"message as an array", R"(["hand_lowered"])",
       "refused: invalid type: sequence, expected internally tagged enum AgentMessage at line 1 column 0"},
      {"no type", R"({"note":"x"})", "refused: missing field `type` at line 1 column 12"},
      {"type twice", R"({"type":"hand_lowered","type":"hand_lowered"})",
       "refused: duplicate field `type` at line 1 column 29"},
      {"a second value after a state", state_with("") + R"( {"type":"hand_lowered"})",
       "refused: trailing characters at line 1 column 92"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_back(c.input), c.want);
  }
}

TEST(AgentMessage, HubReadsNestingUpTo127Levels) {
  // The note member holds the nesting; the message object is the first level.
  auto nested = [](int levels) {
    return R"({"type":"hand_lowered","note":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_agent_message(nested(127)).has_value());
  auto refused = read_agent_message(nested(128));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().detail().starts_with("recursion limit exceeded")) << refused.error().detail();
}

TEST(AgentMessage, AgentWritesExactly) {
  using namespace agent_message;
  const DeviceInfo device{.id = "PC-01", .hostname = "LAB-01", .os = "Windows 11", .agent_version = "0.1.10"};
  auto state = [](float cpu) { return State{.state = {.cpu_percent = cpu, .mem_used_mb = 2, .mem_total_mb = 3}}; };
  struct Case {
    std::string_view name;
    AgentMessage message;
    std::string want;
  };
  const Case cases[] = {
      {"hand lowered", HandLowered{}, R"({"type":"hand_lowered"})"},
      {"hand raised without a note", HandRaised{}, R"({"type":"hand_raised","note":null})"},
      {"hello", Hello{.protocol = 1, .device = device, .features = agent_features()},
       R"({"type":"hello","protocol":1,"device":)" + std::string(kDeviceWritten) +
           R"(,"features":["files","power_countdown","web","control"]})"},
      {"cpu 0", state(0.0F), bare_state_written("0.0")},
      {"cpu 12.5", state(12.5F), bare_state_written("12.5")},
      {"cpu 37.3 stays a float", state(37.3F), bare_state_written("37.3")},
      {"cpu 1e20", state(1e20F), bare_state_written("1e20")},
      {"cpu not a number", state(std::numeric_limits<float>::quiet_NaN()), bare_state_written("null")},
      {"cpu infinite", state(std::numeric_limits<float>::infinity()), bare_state_written("null")},
      {"files status failed", FilesStatus{.share_id = "s", .status = DeliveryStatus::failed, .error = "full"},
       R"({"type":"files_status","share_id":"s","status":"failed","error":"full"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_agent_message(c.message), c.want);
  }
}

TEST(AgentMessage, WritesTheDeviceMemberIntoAnOpenObject) {
  const DeviceInfo device{.id = "PC-01", .hostname = "LAB-01", .os = "Windows 11", .agent_version = "0.1.10"};
  std::string first = "{";
  write_device_info(first, device);
  EXPECT_EQ(first, R"({"device":)" + std::string(kDeviceWritten));
  std::string second = R"({"type":"start")";
  write_device_info(second, device);
  EXPECT_EQ(second, R"({"type":"start","device":)" + std::string(kDeviceWritten));
}

}  // namespace
}  // namespace lab::protocol
