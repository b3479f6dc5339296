#include "protocol/console.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace lab::protocol {
namespace {

// The lines of the fixture file shared with the console web UI's tests: each
// message must read and be written back by the console side's writer, and
// each event by the hub's writer, byte for byte.
struct Fixture {
  std::string kind;
  std::string text;
};

std::vector<Fixture> read_fixtures() {
  std::ifstream in(LAB_CONSOLE_FIXTURES);
  std::vector<Fixture> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    out.push_back({line.substr(0, space), line.substr(space + 1)});
  }
  return out;
}

TEST(ConsoleFixtures, EveryMessageAndEventIsWrittenByteForByte) {
  const auto fixtures = read_fixtures();
  ASSERT_GE(fixtures.size(), 60U) << "cannot read " << LAB_CONSOLE_FIXTURES;
  std::size_t messages = 0;
  std::size_t events = 0;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.text);
    if (f.kind == "message") {
      ++messages;
      const auto read = deserialize_console_message(f.text);
      ASSERT_TRUE(read) << read.error().detail();
      EXPECT_EQ(serialize_console_message(*read), f.text);
    } else {
      ASSERT_EQ(f.kind, "event");
      ++events;
      const auto read = deserialize_console_event(f.text);
      ASSERT_TRUE(read) << read.error().detail();
      EXPECT_EQ(write_console_event(*read), f.text);
    }
  }
  EXPECT_GT(messages, 0U);
  EXPECT_GT(events, 0U);
}

}  // namespace
}  // namespace lab::protocol
