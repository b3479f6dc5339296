/*
 * Checks parse_command_line by running it on lists of words and comparing the Args or ParseExit
 * that comes back. EnvVariable objects first fix the variables a test depends on, because the
 * parser reads the process's own environment, and they put the old values back when the test ends.
 * The words then pass through parse, which adds the program name. The tests cover accepted options
 * and subcommands, values taken from the environment, refused command lines, and the help and
 * version texts. Those texts are compared literally, so a change of wording in the parser has to
 * be made here too.
 */
#include "agent/program/args.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lab::agent::program {
namespace {

// Sets (or removes) one environment variable for a test and puts back what
// was there.
class EnvVariable {
 public:
  // A null `value` removes the variable, which is not the same as setting it to an empty text.
  EnvVariable(std::string name, const char* value) : name_(std::move(name)) {
    // The old value is copied before the change, since the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A variable that was not set before is removed again, not left behind as an empty one, so later
  // tests in the same process see the environment they started with.
  ~EnvVariable() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // None when the variable was not set at all; a variable set to an empty text is kept as an empty
  // string.
  std::optional<std::string> old_;
};

// `words` holds only what follows the program name, which is put in front here because the parser
// expects it first.
std::variant<Args, ParseExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "seatwarden");
  return parse_command_line(words);
}

TEST(CommandLine, ReadsOptionsAndSubcommands) {
  // All four variables are removed, because a value set on the machine running the test would fill
  // an option and break the comparison with an empty Args below.
  EnvVariable hub("LAB_HUB", nullptr), config("LAB_AGENT_CONFIG", nullptr), state("LAB_STATE_DIR", nullptr),
      socket("PUPILBAY_SOCKET", nullptr);
  // --heartbeat-secs and --enable-power have to stand before `pair`, while the other options may
  // follow it. "--state-dir=/s" covers the form with an equals sign.
  auto parsed = parse({"--heartbeat-secs", "0", "--enable-power", "--config", "/c.toml", "pair", "123456", "--hub",
                       "10.0.0.5", "--state-dir=/s", "--device-id", "pc-1", "--session-socket", "/x.sock"});
  // The streamed part is evaluated only when the assertion fails, so std::get does not throw on a
  // successful parse.
  ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<ParseExit>(parsed).err;
  // A heartbeat of 0 is a given value and must arrive as 0, not as an absent option.
  const Args want{.config = "/c.toml",
                  .hub = "10.0.0.5",
                  .state_dir = "/s",
                  .device_id = "pc-1",
                  .heartbeat_secs = 0,
                  .enable_power = true,
                  .session_socket = "/x.sock",
                  .command = AgentSubcommand{.kind = Subcommand::pair, .code = "123456"}};
  EXPECT_EQ(std::get<Args>(parsed), want);

  // No words at all is a valid command line: no option is set and `command` is none.
  auto none = parse({});
  ASSERT_TRUE(std::holds_alternative<Args>(none));
  EXPECT_EQ(std::get<Args>(none), Args{});

  // The word on the command line is "secure-data" with a hyphen, though the enumerator has an
  // underscore.
  const std::pair<const char*, Subcommand> plain[] = {
      {"unpair", Subcommand::unpair}, {"find", Subcommand::find},       {"doctor", Subcommand::doctor},
      {"report", Subcommand::report}, {"service", Subcommand::service}, {"secure-data", Subcommand::secure_data}};
  for (const auto& [word, kind] : plain) {
    SCOPED_TRACE(word);
    auto one = parse({word});
    ASSERT_TRUE(std::holds_alternative<Args>(one));
    // The parentheses keep the preprocessor from splitting the braced value at its comma into two
    // macro arguments.
    EXPECT_EQ(std::get<Args>(one).command, (AgentSubcommand{.kind = kind, .code = ""}));
  }
  // 2^64 - 1, the largest value that fits; one more is among the usage errors below.
  auto biggest = parse({"--heartbeat-secs", "18446744073709551615"});
  ASSERT_TRUE(std::holds_alternative<Args>(biggest));
  EXPECT_EQ(std::get<Args>(biggest).heartbeat_secs, 18446744073709551615ULL);
}

TEST(CommandLine, EnvironmentFillsWhatTheOptionsLeaveOut) {
  EnvVariable hub("LAB_HUB", "192.168.1.10"), config("LAB_AGENT_CONFIG", "/env.toml"),
      state("LAB_STATE_DIR", "/env-state"), socket("PUPILBAY_SOCKET", "/env.sock");
  auto from_env = parse({"find"});
  ASSERT_TRUE(std::holds_alternative<Args>(from_env));
  const auto& args = std::get<Args>(from_env);
  EXPECT_EQ(args.hub, "192.168.1.10");
  EXPECT_EQ(args.config, std::filesystem::path("/env.toml"));
  EXPECT_EQ(args.state_dir, std::filesystem::path("/env-state"));
  EXPECT_EQ(args.session_socket, "/env.sock");

  auto option_wins = parse({"--hub", "10.0.0.7", "find"});
  ASSERT_TRUE(std::holds_alternative<Args>(option_wins));
  EXPECT_EQ(std::get<Args>(option_wins).hub, "10.0.0.7");
}

TEST(CommandLine, UsageErrorsEndWithStatusTwoOnStandardError) {
  EnvVariable hub("LAB_HUB", nullptr);
  // Among these are a missing CODE, options that are not accepted after a subcommand, and numbers
  // that are signed, hexadecimal or, at 2^64, one too large. A repeated option is refused even
  // when a subcommand stands between the two. There is no short "-h".
  const std::vector<std::vector<std::string>> cases = {
      {"pair"},
      {"pair", "123456", "--enable-power"},
      {"find", "--heartbeat-secs", "5"},
      {"find", "--heartbeat-secs=5"},
      {"--heartbeat-secs", "x"},
      {"--heartbeat-secs", "-1"},
      {"--heartbeat-secs", "18446744073709551616"},
      {"--heartbeat-secs", "0x10"},
      {"--hub", "a", "--hub", "b", "unpair"},
      {"--hub", "a", "unpair", "--hub", "b"},
      {"--enable-power", "--enable-power"},
      {"--hub"},
      {"--colour"},
      {"-h"},
      {"frobnicate"},
      {"find", "doctor"},
      {"help", "frobnicate"},
  };
  for (const auto& words : cases) {
    std::string name;
    for (const auto& w : words) name += w + " ";
    SCOPED_TRACE(name);
    auto parsed = parse(words);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
    const auto& exit = std::get<ParseExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_NE(exit.err.find("Usage: seatwarden"), std::string::npos) << exit.err;
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  // The whole output is compared, line end included, so the number here has to follow the
  // program's version.
  auto version = parse({"--version"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(version));
  EXPECT_EQ(std::get<ParseExit>(version).status, 0);
  EXPECT_EQ(std::get<ParseExit>(version).out, "seatwarden 0.1.10\n");

  for (const auto& words : {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"}}) {
    auto help = parse(words);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
    const auto& exit = std::get<ParseExit>(help);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.err.empty());
    // Each text is searched for as one piece, so a line break put inside it by the help layout
    // would fail the test.
    for (const char* text : {"PLOVEN Lab agent for student PCs", "List the lab hubs that answer on this network",
                             "Seconds between state reports [default: 5]",
                             "Where the student app connects [default: /run/ploven-lab/session.sock; Windows: the "
                             "ploven-pupilbay named pipe]",
                             "--heartbeat-secs HEARTBEAT_SECS"}) {
      EXPECT_NE(exit.out.find(text), std::string::npos) << text << "\n" << exit.out;
    }
  }
  // Both spellings must give the help of `pair` itself. "pair --help" also shows that help is
  // answered before the missing CODE is reported.
  for (const auto& words : {std::vector<std::string>{"help", "pair"}, std::vector<std::string>{"pair", "--help"}}) {
    auto help = parse(words);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
    const auto& exit = std::get<ParseExit>(help);
    EXPECT_EQ(exit.status, 0);
    EXPECT_NE(exit.out.find("Join a lab with the 6-digit code shown under \"Add PCs\" in the teacher console"),
              std::string::npos)
        << exit.out;
    EXPECT_NE(exit.out.find("CODE"), std::string::npos);
  }
}

}  // namespace
}  // namespace lab::agent::program
