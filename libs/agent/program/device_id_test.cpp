/*
 * Checks how the device id is chosen from the stored file, the lab certificate or a fresh random
 * value, and what is then left on the disk. The tests write a state folder, call load_device_id
 * and compare both the returned id and the file's content, because an id that was returned but not
 * stored would change at the next start. For the certificate cases a real lab authority and PC
 * certificate are made, and a log observer collects the warnings.
 */
#include "agent/program/device_id.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "agent/core/credentials.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "security/lab_ca.hpp"
#include "security/pc_cert.hpp"
#include "security/pc_request.hpp"

namespace lab::agent::program {
namespace {

namespace fs = std::filesystem;

// "<missing>" stands for any failed read; it cannot be mistaken for an id, since "<" is not
// allowed in one.
std::string content(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : "<missing>";
}

// 32 digits in all. The 13th is 4, the upper half of byte 6, and the 17th is 8, 9, a or b, because
// the top two bits of byte 8 are fixed to 10.
bool looks_new(const std::string& id) {
  static const std::regex kForm("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  return std::regex_match(id, kForm);
}

// The warnings logged while the object lives.
class Warnings {
 public:
  // The observer keeps a pointer to this object, so the object must stay where it was made.
  Warnings() {
    log::set_observer([this](log::Level level, std::string_view, std::string_view message) {
      if (level == log::Level::warn) lines.emplace_back(message);
    });
  }
  // Without this the observer would go on writing to `lines` after they are gone. It leaves no
  // observer set, not an earlier one.
  ~Warnings() { log::set_observer({}); }
  std::vector<std::string> lines;
};

TEST(DeviceId, KeepsAValidStoredIdAndReplacesOthers) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> want;  // none: a new id
  };
  // 65 characters is one more than the limit. The trimmed case carries white space at both ends,
  // which is dropped from the id but stays in the file.
  const Case cases[] = {
      {"trimmed", "  abc-1.2_X\n", "abc-1.2_X"},
      {"missing", std::nullopt, std::nullopt},
      {"65 characters", std::string(65, 'a'), std::nullopt},
      {"space inside", "ab cd", std::nullopt},
      {"not utf-8", "\xff\xfe", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // Not created for the missing case, which therefore also shows that load_device_id makes the
    // folder itself.
    const auto state = folder / "state";
    if (c.stored) {
      fs::create_directories(state);
      std::ofstream(state / "device-id", std::ios::binary) << *c.stored;
    }
    auto id = load_device_id(state);
    ASSERT_TRUE(id.has_value()) << id.error().describe();
    if (c.want) {
      EXPECT_EQ(*id, *c.want);
      EXPECT_EQ(content(state / "device-id"), *c.stored);  // not rewritten
    } else {
      EXPECT_TRUE(looks_new(*id)) << *id;
      EXPECT_EQ(content(state / "device-id"), *id);
      // A second load must find the id just written instead of making another one.
      EXPECT_EQ(load_device_id(state), *id);
    }
  }
}

TEST(DeviceId, ADamagedFileBesideCredentialsTakesTheCertificatesName) {
  // The certificate has to be a real one, because its common name is read from the PEM text by
  // OpenSSL.
  auto ca = security::create_lab_ca("Lab 1");
  ASSERT_TRUE(ca.has_value());
  auto made = security::new_key_and_request("pc-seven");
  ASSERT_TRUE(made.has_value());
  auto cert = security::issue_pc_cert(*ca, made->csr_pem, "pc-seven");
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(certificate_common_name(*cert), "pc-seven");

  // "pc-se" is a valid id in itself, as a file cut short might leave it; only the comparison with
  // the certificate shows that it is wrong. "pc se" fails the character check, and the last case
  // has no file.
  for (const std::optional<std::string> stored :
       {std::optional<std::string>("pc-se"), std::optional<std::string>("pc se"), std::optional<std::string>()}) {
    SCOPED_TRACE(stored.value_or("missing"));
    TempFolder folder;
    ASSERT_TRUE(
        core::save_credentials(folder.path(), {.ca_pem = ca->cert_pem, .cert_pem = *cert, .key_pem = made->key_pem})
            .has_value());
    if (stored) std::ofstream(folder / "device-id") << *stored;
    // Made after the credentials are saved, so that only warnings from load_device_id are
    // collected.
    Warnings warnings;
    auto id = load_device_id(folder.path());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "pc-seven");
    EXPECT_EQ(content(folder / "device-id"), "pc-seven");
    // Comparing the whole list also shows that the warning is given exactly once.
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{
                  "the device id file was missing or damaged; using pc-seven from this PC's certificate"});
  }
}

TEST(DeviceId, AStateFolderThatCannotBeMadeIsAnError) {
  TempFolder folder;
  // A plain file stands where a parent folder is needed, so creating the state folder fails on the
  // way.
  std::ofstream(folder / "file") << "x";
  auto id = load_device_id(folder / "file" / "state");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().context().back(), "creating " + (folder / "file" / "state").string());
}

TEST(DeviceId, ValidIds) {
  EXPECT_TRUE(valid_device_id("a"));
  EXPECT_TRUE(valid_device_id(std::string(64, 'Z')));
  EXPECT_FALSE(valid_device_id(std::string(65, 'Z')));
  EXPECT_FALSE(valid_device_id(""));
  EXPECT_FALSE(valid_device_id("a/b"));
  // Outside ASCII: its bytes match none of the accepted ranges, even though it is a letter.
  EXPECT_FALSE(valid_device_id("é"));
}

}  // namespace
}  // namespace lab::agent::program
