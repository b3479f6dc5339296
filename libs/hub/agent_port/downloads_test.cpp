// Share downloads in-process: the byte stream, its failures, the limiter on
// real connections and the time limit counted from the slot.
#include "hub/agent_port/downloads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/log_lines.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/core/update_offer.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "security/fingerprint.hpp"

namespace lab::hub::agent_port {
namespace {

using hub::testing::AgentIdentity;
using hub::testing::Fetched;
using hub::testing::TestAgent;
using lab::agent::link::HubFrame;
using namespace std::chrono_literals;

constexpr std::string_view kShare = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOtherShare = "fedcba9876543210fedcba9876543210";
// Larger than a test agent and the sockets buffer between them: a download
// of it stays stuck while its PC does not read.
constexpr std::uint64_t kStuckSize = 64ULL << 20;

std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + seed) % 251);
  return bytes;
}

// Stages a share with files of these contents (a file of `kStuckSize` zero
// bytes, sparse on disk, for each none) for `targets`, all still sending.
void stage_share(shares::SharesTable& table, std::string_view id,
                 const std::vector<std::optional<std::string>>& contents, const std::vector<std::string>& targets,
                 bool uploaded = true, std::optional<std::uint64_t> recorded_size = std::nullopt) {
  const auto folder = table.folder() / std::string(id);
  std::filesystem::create_directories(folder);
  shares::Share share{.id = std::string(id), .by = "ann", .actor = "ann (teacher)"};
  for (std::size_t k = 0; k < contents.size(); ++k) {
    const auto path = folder / std::to_string(k);
    std::uint64_t size = kStuckSize;
    if (contents[k]) {
      std::ofstream(path, std::ios::binary) << *contents[k];
      size = contents[k]->size();
    } else {
      std::ofstream(path, std::ios::binary).close();
      std::filesystem::resize_file(path, kStuckSize);
    }
    share.files.push_back({.name = "f" + std::to_string(k), .size = recorded_size.value_or(size), .sha256 = ""});
  }
  for (const auto& target : targets) share.targets[target] = shares::ShareTarget{};
  if (uploaded) share.uploaded_at = 1;
  table.put(std::move(share));
}

std::string share_path(std::string_view id) {
  return "/share/" + std::string(id);
}

TEST(ShareDownload, SendsEachFileInMessagesOfAtMost262144BytesThenACloseFrame) {
  hub::testing::TestHub hub;
  const AgentIdentity pc = hub.enrolled("PC-01");
  const std::string a = pattern(262'144, 1);
  const std::string b = pattern(262'145, 2);
  stage_share(hub.state().shares, kShare, {std::string(), a, b}, {"PC-01"});
  auto fetched = hub::testing::fetch_download_blocking(hub.agent_address(), share_path(kShare), pc);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().error.describe();
  EXPECT_EQ(fetched->sizes, (std::vector<std::size_t>{262'144, 262'144, 1}));
  EXPECT_TRUE(fetched->bytes == a + b);
  EXPECT_TRUE(fetched->close_frame);
  EXPECT_EQ(fetched->close_code, std::nullopt);
  EXPECT_FALSE(fetched->error.has_value());
}

TEST(ShareDownload, AFileShorterThanRecordedEndsWithoutACloseFrame) {
  lab::testing::LogLines logs;
  hub::testing::TestHub hub;
  const AgentIdentity pc = hub.enrolled("PC-01");
  stage_share(hub.state().shares, kShare, {std::string("12345")}, {"PC-01"}, true, 10);
  auto fetched = hub::testing::fetch_download_blocking(hub.agent_address(), share_path(kShare), pc);
  ASSERT_TRUE(fetched.has_value());
  EXPECT_TRUE(fetched->sizes.empty());
  EXPECT_FALSE(fetched->close_frame);
  ASSERT_TRUE(fetched->error.has_value());
  EXPECT_EQ(fetched->error->code(), Errc::closed);
  const auto lines = logs.starting(log::Level::debug, "files download ended early: early eof");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].message, "files download ended early: early eof device=PC-01 share=" + std::string(kShare));
  EXPECT_EQ(lines[0].target, "lab_hub");
}

TEST(ShareDownload, FindsNoShareThatIsNotForThePcNow) {
  hub::testing::TestHub hub;
  const AgentIdentity pc = hub.enrolled("PC-01");
  stage_share(hub.state().shares, kShare, {std::string("a")}, {"PC-01"}, false);
  stage_share(hub.state().shares, kOtherShare, {std::string("a")}, {"PC-01", "PC-02"});
  hub.state().shares.put([&] {
    shares::Share delivered{.id = std::string(kOtherShare), .files = {{.name = "f0", .size = 1}}, .uploaded_at = 1};
    delivered.targets["PC-01"] = {.status = protocol::DeliveryStatus::delivered};
    delivered.targets["PC-02"] = {};
    return delivered;
  }());
  const AgentIdentity other = hub.enrolled("PC-03");
  struct Case {
    std::string_view name;
    std::string path;
    const AgentIdentity* identity;
  };
  const Case cases[] = {
      {"upload not finished", share_path(kShare), &pc},
      {"already delivered", share_path(kOtherShare), &pc},
      {"not a target", share_path(kOtherShare), &other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hub::testing::try_route(hub.agent_address(), c.path, *c.identity).status, 404);
  }
}

// Test agents on one io_context run by the test's thread.
class Agents {
 public:
  explicit Agents(std::string address) : address_(std::move(address)) {}

  // Connects; the status of the answer (101 when upgraded).
  std::uint16_t connect(const AgentIdentity& identity, const std::string& path) {
    auto connected = hub::testing::run_for(io_, TestAgent::connect(io_.get_executor(), address_, path, identity), 10s);
    if (!connected) return 0;
    if (!*connected) return connected->error().status.value_or(0);
    agents_.emplace_back(std::move(**connected));
    return 101;
  }
  // Whether agent `k` (in the order connected) gets a binary message within `within`.
  bool receives(std::size_t k, std::chrono::milliseconds within) {
    auto frame = hub::testing::run_for(io_, agents_[k]->receive(within), within + 5s);
    return frame && *frame && (*frame)->kind == HubFrame::Kind::binary;
  }
  Fetched fetch(std::size_t k) { return hub::testing::run_for(io_, agents_[k]->fetch(10s), 15s).value_or(Fetched{}); }
  // Drops agent `k`'s connection.
  void drop(std::size_t k) { agents_[k].reset(); }

 private:
  std::string address_;
  boost::asio::io_context io_;
  std::vector<std::optional<TestAgent>> agents_;
};

TEST(ShareDownload, APcHoldsFourReservationsOfWhichOneSends) {
  hub::testing::TestHub hub;
  const AgentIdentity pc = hub.enrolled("PC-01");
  stage_share(hub.state().shares, kShare, {std::nullopt}, {"PC-01"});
  Agents agents(hub.agent_address());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(agents.connect(pc, share_path(kShare)), 101) << k;
  EXPECT_EQ(agents.connect(pc, share_path(kShare)), 429);
  EXPECT_TRUE(agents.receives(0, 5s));
  for (std::size_t k = 1; k < 4; ++k) EXPECT_FALSE(agents.receives(k, 200ms)) << k;

  agents.drop(0);  // the first download fails and gives its slot up
  EXPECT_TRUE(agents.receives(1, 5s));
  EXPECT_EQ(agents.connect(pc, share_path(kShare)), 101);
  EXPECT_EQ(agents.connect(pc, share_path(kShare)), 429);
}

TEST(ShareDownload, EightPcsSendAndTheNinthWaits) {
  hub::testing::TestHub hub;
  std::vector<AgentIdentity> pcs;
  std::vector<std::string> targets;
  for (int k = 0; k < 9; ++k) {
    targets.push_back("PC-0" + std::to_string(k));
    pcs.push_back(hub.enrolled(targets.back()));
  }
  stage_share(hub.state().shares, kShare, {std::nullopt}, targets);
  Agents agents(hub.agent_address());
  for (const auto& pc : pcs) ASSERT_EQ(agents.connect(pc, share_path(kShare)), 101);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(agents.receives(k, 5s)) << k;
  EXPECT_FALSE(agents.receives(8, 200ms));
  agents.drop(3);
  EXPECT_TRUE(agents.receives(8, 5s));
}

TEST(ShareDownload, TheTimeLimitCountsFromTheSlot) {
  lab::testing::LogLines logs;
  core::HubConfig config;
  config.share_download_limit = 300ms;
  hub::testing::TestHub hub({.config = config});
  const AgentIdentity pc = hub.enrolled("PC-01");
  stage_share(hub.state().shares, kShare, {std::nullopt}, {"PC-01"});
  stage_share(hub.state().shares, kOtherShare, {pattern(1000, 3)}, {"PC-01"});
  Agents agents(hub.agent_address());
  // Two downloads that never finish, then a small one that waits behind
  // both, longer than its own limit.
  ASSERT_EQ(agents.connect(pc, share_path(kShare)), 101);
  ASSERT_EQ(agents.connect(pc, share_path(kShare)), 101);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(agents.connect(pc, share_path(kOtherShare)), 101);
  const Fetched fetched = agents.fetch(2);
  // It waited for about two limits, longer than its own, and still completed.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 450ms);
  EXPECT_TRUE(fetched.close_frame);
  EXPECT_TRUE(fetched.bytes == pattern(1000, 3));
  EXPECT_EQ(logs.starting(log::Level::warn, "files download took too long; ended device=PC-01 share=").size(), 2U);
}

// Offers `bytes` as the update package, written into `folder` (the hub's
// shares folder); gives the offered SHA-256.
std::string offer_update(core::UpdateOffer& offer, const std::filesystem::path& folder, const std::string& bytes) {
  const auto package = folder / "package.bin";
  std::ofstream(package, std::ios::binary) << bytes;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  security::Manifest manifest{.name = "ploven-lab-agent",
                              .version = "0.2.0",
                              .arch = "x86_64",
                              .sha256 = security::fingerprint(std::span(data, bytes.size())),
                              .size = bytes.size(),
                              .file = "package.bin"};
  const std::string sha256 = manifest.sha256;
  offer.replace(std::make_shared<const core::OfferedUpdate>(
      core::OfferedUpdate{.manifest = std::move(manifest), .package = package}));
  return sha256;
}

std::string to_upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(UpdateDownload, SendsThePackageInMessagesOf262144BytesThenACloseFrame) {
  hub::testing::TestHub hub;
  const AgentIdentity pc = hub.enrolled("PC-01");
  const std::string bytes = pattern(2 * 262'144 + 5, 4);
  const std::string sha256 = offer_update(hub.state().update_offer, hub.state().shares.folder(), bytes);

  auto fetched = hub::testing::fetch_download_blocking(hub.agent_address(), "/update/" + sha256, pc);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().error.describe();
  EXPECT_EQ(fetched->sizes, (std::vector<std::size_t>{262'144, 262'144, 5}));
  EXPECT_TRUE(fetched->bytes == bytes);
  EXPECT_TRUE(fetched->close_frame);
  EXPECT_EQ(fetched->close_code, std::nullopt);
}

TEST(UpdateDownload, OnlyTheOfferedSha256ByteForByte) {
  hub::testing::TestHub hub;
  const AgentIdentity pc = hub.enrolled("PC-01");
  EXPECT_EQ(hub::testing::try_route(hub.agent_address(), "/update/" + std::string(64, 'a'), pc).status, 404);
  const std::string sha256 = offer_update(hub.state().update_offer, hub.state().shares.folder(), "package");
  struct Case {
    std::string_view name;
    std::string path;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"the offered SHA-256", "/update/" + sha256, 101},
      {"in upper case", "/update/" + to_upper(sha256), 404},
      {"another", "/update/" + std::string(64, 'a'), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = hub::testing::try_route(hub.agent_address(), c.path, pc);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(answer.body, "");
    }
  }
}

TEST(UpdateDownload, APackageChangedSinceTheOfferSendsNothing) {
  lab::testing::LogLines logs;
  hub::testing::TestHub hub;
  const AgentIdentity pc = hub.enrolled("PC-01");
  const std::string sha256 =
      offer_update(hub.state().update_offer, hub.state().shares.folder(), "the package as signed");
  std::ofstream(hub.state().shares.folder() / "package.bin", std::ios::binary) << "the package, changed";

  auto fetched = hub::testing::fetch_download_blocking(hub.agent_address(), "/update/" + sha256, pc);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().error.describe();
  EXPECT_TRUE(fetched->sizes.empty());
  EXPECT_FALSE(fetched->close_frame);
  EXPECT_TRUE(fetched->error.has_value());
  EXPECT_EQ(logs.starting(log::Level::debug, "update download ended early: ").size(), 1U);
}

}  // namespace
}  // namespace lab::hub::agent_port
