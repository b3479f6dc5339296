/*
 * Turns the command line into either Args or a ParseExit, which holds the exit status and the
 * texts for standard output and error; nothing is printed and the process is not ended here. The
 * table of subcommands feeds a CLI11 parser built anew for each call. Before that parser runs,
 * misplaced_option scans the raw words for a rule the parser is not told about. Help and version
 * leave with status 0, and every usage error goes through usage_error with status 2.
 */
#include "agent/program/args.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <charconv>
#include <memory>
#include <sstream>
#include <string_view>

#include "agent/program/version.hpp"

namespace lab::agent::program {
namespace {

// Ties the word typed by the user to the enum value handed to the caller and to the line shown in
// the help.
struct SubcommandEntry {
  std::string_view name;
  Subcommand kind;
  std::string_view help;
};

// Registration and the mapping back to Subcommand both run over this table, so a new subcommand
// needs an entry here and a higher count. "help" is left out because it is answered during parsing
// and never reaches Args.
constexpr std::array<SubcommandEntry, 7> kSubcommands{{
    {"pair", Subcommand::pair, "Join a lab with the 6-digit code shown under \"Add PCs\" in the teacher console"},
    {"unpair", Subcommand::unpair, "Forget this PC's lab (it can be paired again)"},
    {"find", Subcommand::find, "List the lab hubs that answer on this network"},
    {"doctor", Subcommand::doctor, "Check what this PC is ready for (pairing, hub, desktop, student app, Wake-on-LAN)"},
    {"report", Subcommand::report,
     "Everything a test needs back: the check, memory and CPU, lock-screen escapes and today's logs. Run with "
     "sudo: `sudo seatwarden report > report-$(hostname).txt`"},
    {"service", Subcommand::service, "Run as the Windows service (the service manager starts this; not for a prompt)"},
    {"secure-data", Subcommand::secure_data,
     "Make C:\\ProgramData\\PLOVEN Lab SYSTEM's and the administrators' only, moving aside anything someone else "
     "made there (setup runs this before it writes there)"},
}};

constexpr std::string_view kUsage = "Usage: seatwarden [OPTIONS] [SUBCOMMAND]";

// Options that take a value, so that the word after them is not a
// subcommand.
constexpr std::array<std::string_view, 6> kValueOptions{
    "--config", "--hub", "--state-dir", "--device-id", "--heartbeat-secs", "--session-socket"};
// Options that belong to the run itself and may not follow a subcommand.
constexpr std::array<std::string_view, 2> kRunOnlyOptions{"--heartbeat-secs", "--enable-power"};

bool is_one_of(std::string_view name, const auto& names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// The parser passes every option of the whole command through a
// subcommand; the two that are not global are refused after one here.
std::optional<std::string> misplaced_option(const std::vector<std::string>& argv) {
  // Holds the first word that is neither an option nor an option's value. Later words, such as the
  // pairing code, do not replace it, so the message names the real subcommand.
  std::optional<std::string> subcommand;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view token = argv[i];
    // After a bare "--" the words are plain arguments even if they start with dashes.
    if (token == "--") break;
    if (token.starts_with("--")) {
      // Cuts off a value joined by "=": "--heartbeat-secs=5" gives "--heartbeat-secs". Without "="
      // the whole word is kept.
      const auto name = token.substr(0, token.find('='));
      if (subcommand && is_one_of(name, kRunOnlyOptions)) {
        return "the option " + std::string(name) + " goes before the subcommand, not after " + *subcommand;
      }
      // Equal sizes mean there was no "=", so the next word is the value and is skipped. In "--hub
      // pair find", "pair" is the hub and "find" the subcommand.
      if (name.size() == token.size() && is_one_of(name, kValueOptions)) ++i;
      continue;
    }
    if (!subcommand && !token.starts_with("-")) subcommand = std::string(token);
  }
  return std::nullopt;
}

// --heartbeat-secs: a decimal whole number from 0 to 2^64-1.
std::optional<std::uint64_t> read_seconds(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // For an unsigned value from_chars takes no sign and no leading blank, so "-1" and " 5" fail.
  // "5s" stops before the end, and 18446744073709551616 is out of range.
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

ParseExit usage_error(std::string_view message) {
  return ParseExit{.status = 2,
                   .out = {},
                   .err = "error: " + std::string(message) + "\n\n" + std::string(kUsage) +
                          "\n\nFor more information, try '--help'.\n"};
}

}  // namespace

std::variant<Args, ParseExit> parse_command_line(const std::vector<std::string>& argv) {
  // The parser stores references to these variables and fills them during parse, so they are
  // declared before it and outlive it.
  std::string config, hub, state_dir, device_id, heartbeat, session_socket, code, help_target;
  bool enable_power = false;

  CLI::App app("PLOVEN Lab agent for student PCs", "seatwarden");
  app.set_help_flag("--help", "Print help");
  app.set_version_flag("--version", "seatwarden " + std::string(agent_version()), "Print version");
  app.require_subcommand(0, 1);
  // The defaults reach only options added afterwards, so this has to come first. An option given
  // twice is then an error instead of one value silently winning.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  auto* config_option = app.add_option("--config", config,
                                       "Config file. Missing is fine; flags and defaults are used [default: "
                                       "/etc/ploven-lab/agent.toml; Windows: C:\\ProgramData\\PLOVEN Lab\\agent.toml]")
                            ->type_name("CONFIG")
                            ->envname("LAB_AGENT_CONFIG");
  auto* hub_option =
      app.add_option("--hub", hub, "The hub's agent address, e.g. 192.168.1.10:7401 [default: find it on the LAN]")
          ->type_name("HUB")
          ->envname("LAB_HUB");
  auto* state_option =
      app.add_option("--state-dir", state_dir,
                     "Where the device id and lab credentials are kept [default: the user data dir; the package uses "
                     "/var/lib/ploven-lab; Windows: C:\\ProgramData\\PLOVEN Lab\\state]")
          ->type_name("STATE_DIR")
          ->envname("LAB_STATE_DIR");
  auto* device_option = app.add_option("--device-id", device_id,
                                       "Use this device id instead of the stored one (testing several agents on one "
                                       "machine)")
                            ->type_name("DEVICE_ID");
  // The value is kept as text so that read_seconds alone decides what is a valid number, here as a
  // check and again when Args is filled.
  auto* heartbeat_option =
      app.add_option("--heartbeat-secs", heartbeat, "Seconds between state reports [default: 5]")
          ->type_name("HEARTBEAT_SECS")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                // An empty string tells CLI11 that the value is accepted; any other text becomes
                // the error message.
                return read_seconds(text) ? std::string() : "not a whole number from 0 to 18446744073709551615";
              },
              "", "seconds"));
  // The policy is set on the flag itself as well, so a second "--enable-power" is refused like a
  // repeated option.
  app.add_flag("--enable-power", enable_power,
               "Really shut down / restart / log out when the teacher asks. Off by default")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  auto* socket_option =
      app.add_option("--session-socket", session_socket,
                     "Where the student app connects [default: /run/ploven-lab/session.sock; Windows: the "
                     "ploven-pupilbay named pipe]")
          ->type_name("SESSION_SOCKET")
          ->envname("PUPILBAY_SOCKET");

  // The parser owns the subcommands, so these pointers hold only as long as app lives.
  std::vector<std::pair<CLI::App*, Subcommand>> subcommands;
  for (const auto& entry : kSubcommands) {
    auto* sub = app.add_subcommand(std::string(entry.name), std::string(entry.help));
    sub->fallthrough();
    if (entry.kind == Subcommand::pair) sub->add_option("CODE", code, "The 6-digit pairing code")->required();
    subcommands.emplace_back(sub, entry.kind);
  }
  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
  help->add_option("SUBCOMMAND", help_target, "The subcommand to explain");

  // Runs before the parser, so a misplaced option is reported even if the same command line also
  // asks for help.
  if (auto misplaced = misplaced_option(argv)) return usage_error(*misplaced);

  // This overload of parse takes the words in reverse order and reads them from the back. The
  // program name is therefore the last element, and an empty argv has none to remove.
  std::vector<std::string> reversed(argv.rbegin(), argv.rend());
  if (!reversed.empty()) reversed.pop_back();  // the program name
  // Help and version arrive as exceptions derived from ParseError, so their handlers must stand
  // before the general one or they would end as usage errors.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    std::ostringstream out, err;
    app.exit(e, out, err);
    return ParseExit{.status = 0, .out = out.str(), .err = {}};
  } catch (const CLI::CallForVersion& e) {
    std::ostringstream out, err;
    app.exit(e, out, err);
    return ParseExit{.status = 0, .out = out.str(), .err = {}};
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  if (help->parsed()) {
    // App::help() would show the help of the subcommand given: `help` itself.
    if (help_target.empty()) {
      return ParseExit{
          .status = 0, .out = app.get_formatter()->make_help(&app, "", CLI::AppFormatMode::Normal), .err = {}};
    }
    // Answers "help pair" with the text that "pair --help" gives.
    for (const auto& [sub, kind] : subcommands) {
      if (sub->get_name() == help_target) return ParseExit{.status = 0, .out = sub->help(), .err = {}};
    }
    return usage_error("there is no subcommand " + help_target);
  }

  Args args;
  // The count includes a value taken from the environment variable, which CLI11 reads only if the
  // option is not on the command line. Options given in neither way leave their field untouched,
  // so the caller can tell them from an empty value.
  if (config_option->count() > 0) args.config = config;
  if (hub_option->count() > 0) args.hub = hub;
  if (state_option->count() > 0) args.state_dir = state_dir;
  if (device_option->count() > 0) args.device_id = device_id;
  // The check on the option has already accepted this text, so the conversion gives a number here.
  if (heartbeat_option->count() > 0) args.heartbeat_secs = read_seconds(heartbeat);
  args.enable_power = enable_power;
  if (socket_option->count() > 0) args.session_socket = session_socket;
  // At most one subcommand is allowed, so at most one entry matches; with none, the command stays
  // as Args made it. The code is passed on for "pair" only.
  for (const auto& [sub, kind] : subcommands) {
    if (sub->parsed()) args.command = AgentSubcommand{.kind = kind, .code = kind == Subcommand::pair ? code : ""};
  }
  return args;
}

// The range ends at argc, so the null pointer that closes argv is not turned into a string.
std::variant<Args, ParseExit> parse_command_line(int argc, const char* const* argv) {
  return parse_command_line(std::vector<std::string>(argv, argv + argc));
}

}  // namespace lab::agent::program
