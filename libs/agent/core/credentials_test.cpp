/*
 * Runs the credential functions on a temporary folder with certificates issued by labs made for
 * the test, so the matching of key, certificate and CA is tested on real material. Interrupted
 * saves are staged by writing mixed files over a finished save, and the remembered hub address is
 * tried with well-formed and malformed texts.
 */
#include "agent/core/credentials.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "security/lab_ca.hpp"
#include "security/pc_cert.hpp"
#include "security/pc_request.hpp"

namespace lab::agent::core {
namespace {

namespace fs = std::filesystem;

// A lab with a PC's credentials issued by it.
LabCredentials issued(const std::string& lab_name, const std::string& device_id) {
  // The cut-short test needs sets from two calls not to match each other, even for one device id.
  // The checks here are EXPECT because ASSERT returns without a value, which this function cannot
  // do.
  auto ca = security::create_lab_ca(lab_name);
  EXPECT_TRUE(ca.has_value());
  auto made = security::new_key_and_request(device_id);
  EXPECT_TRUE(made.has_value());
  auto cert = security::issue_pc_cert(*ca, made->csr_pem, device_id);
  EXPECT_TRUE(cert.has_value());
  return LabCredentials{.ca_pem = ca->cert_pem, .cert_pem = *cert, .key_pem = made->key_pem};
}

// Truncates the file in place, unlike a save, which renames a new file over it. The temporary
// stream closes at the end of the statement, so the text is there for the next read.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted for comparison with a literal
  // list.
  std::ranges::sort(names);
  return names;
}

class Credentials : public ::testing::Test {
 protected:
  TempFolder folder_{"credentials"};
  // Two levels that do not exist yet, so a save has to make the parents too. It is built from
  // folder_, which must stay declared above it.
  fs::path state_ = folder_.path() / "var" / "state";
};

TEST_F(Credentials, SavedIntoAMissingFolderAndLoadedBackWithAnOwnerOnlyKey) {
  const LabCredentials lab = issued("Lab A", "pc-01");
  ASSERT_TRUE(save_credentials(state_, lab).has_value());
  EXPECT_EQ(load_credentials(state_).value(), std::optional(lab));
  // No ".tmp" name is left, as the renames used them up, and no ".prev" name, as a first save has
  // nothing to link.
  EXPECT_EQ(names_in(state_), (std::vector<std::string>{"agent.crt", "agent.key", "lab-ca.crt"}));
  struct stat info {};
  ASSERT_EQ(::stat((state_ / "agent.key").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(agent_tls_config(lab).has_value());
}

TEST_F(Credentials, AnyMissingFileMeansNotPaired) {
  const LabCredentials lab = issued("Lab A", "pc-01");
  for (const char* missing : {"lab-ca.crt", "agent.crt", "agent.key"}) {
    SCOPED_TRACE(missing);
    ASSERT_TRUE(save_credentials(state_, lab).has_value());
    fs::remove(state_ / missing);
    // From the second round on, the repeated saves have left some ".prev" files as well; a missing
    // live file must still give none.
    EXPECT_EQ(load_credentials(state_).value(), std::nullopt);
  }
}

TEST_F(Credentials, AKeyBlockAfterACertificateBlockIsUsed) {
  LabCredentials lab = issued("Lab A", "pc-01");
  // The key has to be found behind a block of another kind; a text with the certificate block
  // alone, below, must be refused.
  lab.key_pem = lab.cert_pem + lab.key_pem;
  EXPECT_TRUE(agent_tls_config(lab).has_value());
  lab.key_pem = lab.cert_pem;
  ASSERT_FALSE(agent_tls_config(lab).has_value());
}

TEST_F(Credentials, ASaveCutShortAfterAnyRenameLoadsAsTheWholeOldOrTheWholeNewSet) {
  const LabCredentials old_lab = issued("Lab A", "pc-01");
  const LabCredentials new_lab = issued("Lab B", "pc-01");
  // What the disk holds after each rename of a save of `new_lab` over
  // `old_lab`: the key moves first, then the certificate, then the CA.
  struct Case {
    const char* name;
    bool key, cert, ca;  // already the new set's
    const LabCredentials* loads;
  };
  // In the first case the new key does not fit the old certificate. In the second, key and
  // certificate fit, but Lab A's CA did not sign Lab B's certificate. Both must therefore come
  // from the ".prev" files, while the third matches by itself.
  const Case kCases[] = {
      {"key renamed", true, false, false, &old_lab},
      {"key and certificate renamed", true, true, false, &old_lab},
      {"all renamed", true, true, true, &new_lab},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state_);
    ASSERT_TRUE(save_credentials(state_, old_lab).has_value());
    ASSERT_TRUE(save_credentials(state_, old_lab).has_value());  // the previous set is the old one too
    // After two saves the ".prev" names link to the first save's files and the live names to the
    // second's, so writing in place here does not change the previous set.
    write(state_ / "agent.key", c.key ? new_lab.key_pem : old_lab.key_pem);
    write(state_ / "agent.crt", c.cert ? new_lab.cert_pem : old_lab.cert_pem);
    write(state_ / "lab-ca.crt", c.ca ? new_lab.ca_pem : old_lab.ca_pem);
    EXPECT_EQ(load_credentials(state_).value(), std::optional(*c.loads));
  }
}

TEST_F(Credentials, ASecondSaveKeepsTheFirstAsThePreviousSetAndForgettingTwiceSucceeds) {
  const LabCredentials first = issued("Lab A", "pc-01");
  const LabCredentials second = issued("Lab B", "pc-01");
  ASSERT_TRUE(save_credentials(state_, first).has_value());
  ASSERT_TRUE(save_credentials(state_, second).has_value());
  EXPECT_EQ(load_credentials(state_).value(), std::optional(second));
  // The first save's key file lives on under this name through the hard link made before the
  // second save's rename.
  EXPECT_EQ(files::read_file(state_ / "agent.key.prev").value(), first.key_pem);
  EXPECT_EQ(names_in(state_), (std::vector<std::string>{"agent.crt", "agent.crt.prev", "agent.key", "agent.key.prev",
                                                        "lab-ca.crt", "lab-ca.crt.prev"}));
  ASSERT_TRUE(forget_credentials(state_).has_value());
  EXPECT_TRUE(names_in(state_).empty());
  // The files are already gone, so this passes because ENOENT counts as deleted.
  EXPECT_TRUE(forget_credentials(state_).has_value());
  EXPECT_EQ(load_credentials(state_).value(), std::nullopt);
}

TEST_F(Credentials, AnUnreadableFileIsAnIoError) {
  ASSERT_TRUE(save_credentials(state_, issued("Lab A", "pc-01")).has_value());
  fs::remove(state_ / "agent.crt");
  // A folder in the file's place passes the existence check but cannot be read as a file. Unlike
  // removed permissions, this also fails for root.
  fs::create_directory(state_ / "agent.crt");
  auto loaded = load_credentials(state_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().is<security::SecurityError::Io>());
}

TEST_F(Credentials, TheLastHubIsAnIpSocketAddressOrNothing) {
  fs::create_directories(state_);
  struct Case {
    const char* text;
    std::optional<std::string> loads;
  };
  // In order: a trailing newline is trimmed, surrounding spaces are trimmed, a host name is no IP
  // address, the port is missing, 70000 is above the highest port 65535, and brackets do not go
  // with IPv4.
  const Case kCases[] = {
      {"192.168.1.10:7401\n", "192.168.1.10:7401"}, {" [fd00::7]:7401 ", "[fd00::7]:7401"},
      {"hub.example.org:7401", std::nullopt},       {"192.168.1.10", std::nullopt},
      {"192.168.1.10:70000", std::nullopt},         {"[192.168.1.10]:7401", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    write(state_ / "last-hub", c.text);
    EXPECT_EQ(load_last_hub(state_), c.loads);
  }
  save_last_hub(state_, "10.0.0.9:7401");
  EXPECT_EQ(load_last_hub(state_), std::optional<std::string>("10.0.0.9:7401"));
  ASSERT_TRUE(remove_file_at(state_ / "last-hub").has_value());
  EXPECT_EQ(load_last_hub(state_), std::nullopt);
  // Unlike forget_credentials, remove_file_at reports a file that is already gone.
  EXPECT_EQ(remove_file_at(state_ / "last-hub").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace lab::agent::core
