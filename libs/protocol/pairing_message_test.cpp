#include "protocol/pairing_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lab::protocol {
namespace {

constexpr std::string_view kDevice =
    R"({"id":"PC-01","hostname":"LAB-01","os":"Windows 11","agent_version":"0.1.10","mac":null,"hardware":null})";

std::string request_back(std::string_view text) {
  auto request = read_pair_request(text);
  if (!request) return "refused: " + request.error().detail();
  return write_pair_request(*request);
}

std::string reply_back(std::string_view text) {
  auto reply = read_pair_reply(text);
  if (!reply) return "refused: " + reply.error().detail();
  return write_pair_reply(*reply);
}

TEST(PairRequest, HubReadsBothVariants) {
  const std::string start = R"({"type":"start","protocol":1,"device":)" + std::string(kDevice) + R"(,"pake":"53ab"})";
  struct Case {
    std::string_view name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"start", start, start},
      {"start with the tag last",
       R"({"protocol":1,"pake":"53ab","x":[1],"device":)" + std::string(kDevice) + R"(,"type":"start"})", start},
      {"csr", R"({"type":"csr","csr_pem":"PEM","tag":"ff"})", R"({"type":"csr","csr_pem":"PEM","tag":"ff"})"},
      {"csr without tag", R"({"type":"csr","csr_pem":"PEM"})", "refused: missing field `tag`"},
      {"protocol 70000", R"({"type":"start","protocol":70000,"device":)" + std::string(kDevice) + R"(,"pake":""})",
       "refused: invalid value: integer `70000`, expected u16"},
      {"device without its id",
       R"({"type":"start","protocol":1,"device":{"hostname":"h","os":"o",)"
       R"("agent_version":"v"},"pake":""})",
       "refused: missing field `id`"},
      {"csr_pem twice", R"({"type":"csr","csr_pem":"a","csr_pem":"b","tag":""})", "refused: duplicate field `csr_pem`"},
      {"unknown variant", R"({"type":"approve"})",
       "refused: unknown variant `approve`, expected `start` or `csr` at line 1 column 17"},
      {"array form", R"(["csr","PEM","ff"])",
       "refused: invalid type: sequence, expected internally tagged enum PairRequest at line 1 column 0"},
      {"trailing text", R"({"type":"csr","csr_pem":"a","tag":""} x)",
       "refused: trailing characters at line 1 column 39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_back(c.input), c.want);
  }
}

TEST(PairReply, AgentReadsTheFourVariants) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view want;
  };
  const Case cases[] = {
      {"challenge", R"({"tag":"t","ca_pem":"CA","pake":"p","type":"challenge"})",
       R"({"type":"challenge","pake":"p","ca_pem":"CA","tag":"t"})"},
      {"waiting with further keys", R"({"type":"waiting","reason":5,"tag":[]})", R"({"type":"waiting"})"},
      {"approved", R"({"type":"approved","cert_pem":"C","tag":"t"})",
       R"({"type":"approved","cert_pem":"C","tag":"t"})"},
      {"refused", R"({"reason":"No.","type":"refused"})", R"({"type":"refused","reason":"No."})"},
      {"accepted", R"({"type":"accepted"})",
       "refused: unknown variant `accepted`, expected one of `challenge`, `waiting`, `approved`, `refused` at line 1 "
       "column 18"},
      {"approved without its certificate", R"({"type":"approved","tag":"t"})", "refused: missing field `cert_pem`"},
      {"reason null", R"({"type":"refused","reason":null})", "refused: invalid type: unit value, expected a string"},
      {"no type", R"({"reason":"No."})", "refused: missing field `type` at line 1 column 16"},
      {"type twice", R"({"type":"waiting","type":"waiting"})", "refused: duplicate field `type` at line 1 column 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_back(c.input), c.want);
  }
}

TEST(PairReply, HubWritesARefusalTypeFirst) {
  EXPECT_EQ(write_pair_reply(pair_reply::Refused{"That code is not right."}),
            R"({"type":"refused","reason":"That code is not right."})");
  EXPECT_EQ(write_pair_reply(pair_reply::Waiting{}), R"({"type":"waiting"})");
  const DeviceInfo device{.id = "PC-01", .hostname = "LAB-01", .os = "Windows 11", .agent_version = "0.1.10"};
  EXPECT_EQ(write_pair_request(pair_request::Start{.protocol = 1, .device = device, .pake = "53"}),
            R"({"type":"start","protocol":1,"device":)" + std::string(kDevice) + R"(,"pake":"53"})");
}

TEST(PairReply, ShowsItsDebugForm) {
  EXPECT_EQ(pair_reply_debug(pair_reply::Waiting{}), "Waiting");
  EXPECT_EQ(pair_reply_debug(pair_reply::Refused{"say \"no\"\n"}), R"(Refused { reason: "say \"no\"\n" })");
  EXPECT_EQ(pair_reply_debug(pair_reply::Approved{.cert_pem = "C\\", .tag = "\x01"}),
            R"(Approved { cert_pem: "C\\", tag: "\u{1}" })");
  EXPECT_EQ(pair_reply_debug(pair_reply::Challenge{.pake = "p", .ca_pem = "c", .tag = "t"}),
            R"(Challenge { pake: "p", ca_pem: "c", tag: "t" })");
}

}  // namespace
}  // namespace lab::protocol
