// The agent port of the real tutorbay: who "/agent" admits, and the
// refusals of the download routes, with test agents enrolled into its
// hub.db while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hub/testing/clients.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"

namespace lab::e2e {
namespace {

using hub::testing::AgentIdentity;
using hub::testing::Headers;
using hub::testing::TestLab;
using hub::testing::try_route;
using hub::testing::Tutorbay;

// Starts a real hub process per test, waits until it is ready and serving, and reads the lab's
// data from its folder so that test identities can be made from it. Tests then call try_route on
// the agent port with different identities and compare status, body and connection header.
// enrolled() writes a certs row while the hub runs, so what the hub answers depends on rows added
// after its start.
class AgentPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    ASSERT_TRUE(hub_.serving()) << hub_.log();
    auto lab = TestLab::from_data_folder(hub_.hub_dir());
    ASSERT_TRUE(lab.has_value()) << lab.error().describe() << hub_.log();
    lab_.emplace(std::move(*lab));
  }

  // A lab identity with a certs row in the running hub's hub.db.
  AgentIdentity enrolled(const std::string& device_id, bool revoked = false) {
    auto identity = lab_->identity(device_id);
    EXPECT_TRUE(identity.has_value());
    // The 1 stands where the file share tests pass now_ms().
    auto added = hub::testing::enrol(hub_.hub_dir(), *identity, 1, revoked);
    EXPECT_TRUE(added.has_value()) << added.error().describe();
    return std::move(*identity);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(hub_.agent_port()); }

  Tutorbay hub_{TUTORBAY_PATH};
  std::optional<TestLab> lab_;
};

TEST_F(AgentPort, AgentAdmitsOnlyACurrentCertificateOfTheLab) {
  const AgentIdentity anonymous = *lab_->anonymous();
  // Taken straight from the lab without enrolled(), so this identity has no certs row.
  const AgentIdentity unknown = *lab_->identity("PC-02");
  const AgentIdentity pc = enrolled("PC-01");
  const AgentIdentity foreign = *lab_->foreign("PC-03");

  const auto refused = try_route(address(), "/agent", anonymous);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(refused.connection, "close");
  EXPECT_EQ(try_route(address(), "/agent", unknown).status, 403);
  // 101 is the HTTP answer that switches protocols, so here the agent connection is accepted.
  EXPECT_EQ(try_route(address(), "/agent", pc).status, 101);

  // Enrolling the same identity again as revoked turns its next answer from 101 into 403, without
  // a restart of the hub.
  ASSERT_TRUE(hub::testing::enrol(hub_.hub_dir(), pc, 1, true).has_value());
  EXPECT_EQ(try_route(address(), "/agent", pc).status, 403);

  const auto other_ca = try_route(address(), "/agent", foreign);
  // Status 0 means no HTTP answer came: the connection failed in TLS, earlier than the 403 cases.
  EXPECT_EQ(other_ca.status, 0);
  ASSERT_TRUE(other_ca.error.has_value());
  EXPECT_EQ(other_ca.error->code(), Errc::tls) << other_ca.error->describe();
}

TEST_F(AgentPort, DownloadsRefuseWithBareStatuses) {
  const AgentIdentity pc = enrolled("PC-01");
  const AgentIdentity anonymous = *lab_->anonymous();
  const Headers origin{{"Origin", "lab://localhost"}};
  struct Case {
    std::string_view name;
    std::string path;
    const AgentIdentity* identity;
    Headers headers;
    std::uint16_t status;
  };
  // With a good certificate "/share/x" gives 404, but adding Origin gives 403, so the Origin
  // refusal wins over the lookup.
  const Case cases[] = {
      {"share: Origin with a good certificate", "/share/x", &pc, origin, 403},
      {"share: no certificate", "/share/x", &anonymous, {}, 403},
      {"share: no such share", "/share/x", &pc, {}, 404},
      {"update: Origin with a good certificate", "/update/x", &pc, origin, 403},
      {"update: no certificate", "/update/x", &anonymous, {}, 403},
      {"update: no offer", "/update/x", &pc, {}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = try_route(address(), c.path, *c.identity, c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.connection, "close");
    if (c.status != 503) {
      EXPECT_EQ(answer.body, "");
    }
  }
}

}  // namespace
}  // namespace lab::e2e
