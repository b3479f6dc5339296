/*
 * Feeds a table of command lines to read_program_arguments and checks the exit status and which of
 * the two streams got the usage text.
 */
#include "hub/embed/program.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lab::hub::embed {
namespace {

TEST(ProgramArguments, OnlyHelpIsReadAndAnythingElseIsRefusedWithTheUsage) {
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
    // No value means that the program goes on to run; a number is the status to exit with.
    std::optional<int> end;
    bool usage_out;
    bool usage_err;
  };
  // The last case shows that --help wins over an unknown option before it: status 0 and the usage
  // on `out`, not 2 and `err`.
  const Case kCases[] = {
      {"none: run", {}, std::nullopt, false, false},
      {"--help", {"--help"}, 0, true, false},
      {"-h", {"-h"}, 0, true, false},
      {"unknown option", {"--bogus"}, 2, false, true},
      {"a word", {"start"}, 2, false, true},
      {"help after an unknown one", {"--bogus", "--help"}, 0, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The first element stands for the program's own name, which the parser does not read as an
    // argument.
    std::vector<const char*> argv{"tutorbay"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(read_program_arguments(static_cast<int>(argv.size()), argv.data(), out, err), c.end);
    EXPECT_EQ(out.str().find("Usage: tutorbay") != std::string::npos, c.usage_out) << out.str();
    EXPECT_EQ(err.str().find("Usage: tutorbay") != std::string::npos, c.usage_err) << err.str();
    if (c.usage_err) {
      // The message has to name the argument that was refused, which is the first one in each of
      // these cases.
      EXPECT_NE(err.str().find(c.arguments[0]), std::string::npos) << err.str();
    }
  }
}

}  // namespace
}  // namespace lab::hub::embed
