/*
 * Checks the reduction of typed names to their canonical form, then the rule for whole block
 * lists, including its limits on name length and list size.
 */
#include "protocol/site_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lab::protocol {
namespace {

constexpr std::string_view kBadName = "Enter website names such as example.com.";

TEST(SiteNames, MakesTheCanonicalForm) {
  struct Case {
    std::string input;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"example.com", "example.com"},
      {"  Example.COM  ", "example.com"},
      {"https://www.example.com/path?q=1#top", "example.com"},
      {"http://user:pw@shop.example.org:8080/", "shop.example.org"},
      {"*.example.com.", "example.com"},
      {"a.b.c.example.co.uk", "a.b.c.example.co.uk"},
      {"my-site.example", "my-site.example"},
      {"localhost", std::nullopt},
      {"192.168.1.10", std::nullopt},
      {"-bad.example", std::nullopt},
      {"bad-.example", std::nullopt},
      {"a..example", std::nullopt},
      {"ex_ample.com", std::nullopt},
      {"\xc3\xa9.example", std::nullopt},
      {"", std::nullopt},
      {"www.", std::nullopt},
      {std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
      {std::string(64, 'a') + ".com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(canonical_site_name(c.input), c.want);
  }
}

TEST(SiteNames, ValidatesABlockList) {
  // 253 and 254 bytes: four labels of 63 and one of 1 or 2, joined by dots.
  const std::string label(63, 'a');
  // Three labels of 63 bytes, three dots and a last label of 61 make 189 + 3 + 61 = 253.
  const std::string name_253 = label + "." + label + "." + label + "." + label.substr(0, 61);
  // The last label grows to 62 bytes, still within the label limit, so only the total length can
  // cause the refusal.
  const std::string name_254 = name_253 + "b";
  ASSERT_EQ(name_253.size(), 253U);
  struct Case {
    std::string_view name;
    std::vector<std::string> sites;
    std::optional<std::string_view> want;
  };
  // The rows from "upper case" to "user" all reduce to a valid name, yet are refused because the
  // list must already hold the reduced form. In "repeated" each name is fine by itself and only
  // the second "example.com" fails.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"canonical names", {"example.com", "a.example.org", "my-site.example"}, std::nullopt},
      {"253 bytes", {name_253}, std::nullopt},
      {"254 bytes", {name_254}, kBadName},
      {"upper case", {"Example.com"}, kBadName},
      {"space before", {" example.com"}, kBadName},
      {"dot at the end", {"example.com."}, kBadName},
      {"www.", {"www.example.com"}, kBadName},
      {"*.", {"*.example.com"}, kBadName},
      {"http://", {"http://example.com"}, kBadName},
      {"https://", {"https://example.com"}, kBadName},
      {"path", {"example.com/a"}, kBadName},
      {"query", {"example.com?a"}, kBadName},
      {"fragment", {"example.com#a"}, kBadName},
      {"port", {"example.com:80"}, kBadName},
      {"user", {"me@example.com"}, kBadName},
      {"one label", {"example"}, kBadName},
      {"all digits", {"10.0.0.1"}, kBadName},
      {"repeated", {"example.com", "example.org", "example.com"}, kBadName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_block_sites(c.sites), c.want);
  }
}

TEST(SiteNames, AllowsAtMost50) {
  std::vector<std::string> sites;
  // The number makes each name different, so the list is not refused for a repeat.
  for (int k = 0; k < 50; ++k) sites.push_back("site" + std::to_string(k) + ".example");
  EXPECT_EQ(validate_block_sites(sites), std::nullopt);
  // The 51st entry breaks two rules at once. Expecting the text about the count shows that the
  // size is checked before any name.
  sites.push_back("not a name");
  EXPECT_EQ(validate_block_sites(sites), "Block at most 50 websites at once.");
}

}  // namespace
}  // namespace lab::protocol
