/*
 * Checks how device views are ordered in a snapshot and how a pairing code and a class view become
 * text. The sorting cases build their views with a small factory, sort a copy in place and compare
 * the ids alone, so a failure prints two short lists. The other two tests compare whole strings,
 * which fixes padding, escaping and member order. No test leaves state behind for another.
 */
#include "protocol/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lab::protocol {
namespace {

DeviceView pc(std::string id, std::string hostname, std::optional<std::string> name = std::nullopt) {
  DeviceView view;
  view.id = std::move(id);
  view.hostname = std::move(hostname);
  view.name = std::move(name);
  return view;
}

std::vector<std::string> ids(const std::vector<DeviceView>& devices) {
  std::vector<std::string> out;
  for (const auto& device : devices) out.push_back(device.id);
  return out;
}

TEST(Snapshot, SortsNamedPcsFirstThenByLowerCasedName) {
  struct Case {
    std::string_view name;
    std::vector<DeviceView> devices;
    std::vector<std::string> want;
  };
  // "Ä2" and "ä1" lower-case to "ä2" and "ä1", so the digit decides. Plain byte order would put
  // the capital first.
  const Case cases[] = {
      {"named first, case does not count",
       {pc("u", "A-PC"), pc("n2", "PC-09", "lab 2"), pc("n1", "PC-03", "Lab 1")},
       {"n1", "n2", "u"}},
      {"a named PC before an unnamed one that sorts earlier", {pc("u", "AAA"), pc("n", "x", "Zeta")}, {"n", "u"}},
      {"unnamed PCs by host name, ties by id", {pc("b", "A-PC"), pc("c", "b-pc"), pc("a", "a-pc")}, {"a", "b", "c"}},
      {"full Unicode lower-casing before the byte order",
       {pc("upper", "x", "Ä2"), pc("lower", "y", "ä1")},
       {"lower", "upper"}},
      {"non-ASCII after ASCII in byte order", {pc("e", "x", "École"), pc("z", "y", "zeta")}, {"z", "e"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto devices = c.devices;
    sort_snapshot(devices);
    EXPECT_EQ(ids(devices), c.want);
  }
}

TEST(PairingView, CodeTravelsAsSixDigits) {
  struct Case {
    std::uint32_t code;
    std::string_view text;
  };
  const Case cases[] = {{0, "000000"}, {7, "000007"}, {99999, "099999"}, {100000, "100000"}, {999999, "999999"}};
  for (const auto& c : cases) EXPECT_EQ(pairing_code_text(c.code), c.text);
}

TEST(ClassView, WritesNameByAndSince) {
  // 18446744073709551615 is the largest unsigned 64-bit value and must keep every digit.
  EXPECT_EQ(write_class_view({.name = "Grade 7 \"B\"", .by = "Dara", .since = 18446744073709551615ULL}),
            R"({"name":"Grade 7 \"B\"","by":"Dara","since":18446744073709551615})");
}

}  // namespace
}  // namespace lab::protocol
