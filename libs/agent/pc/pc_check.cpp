#include "agent/pc/pc_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "agent/core/credentials.hpp"
#include "agent/pc/pc_facts.hpp"
#include "security/fingerprint.hpp"
#include "security/pem.hpp"

namespace lab::agent::pc {
namespace {

constexpr std::size_t kLabelWidth = 16;

class Text {
 public:
  void line(std::string_view text) {
    text_ += text;
    text_ += '\n';
  }
  void section(std::string_view title) {
    if (sections_++ > 0) text_ += '\n';
    line(title);
  }
  // A label of 16 characters or more is followed directly by its value.
  void row(std::string_view label, std::string_view value) {
    text_ += "  ";
    text_ += label;
    if (label.size() < kLabelWidth) text_.append(kLabelWidth - label.size(), ' ');
    line(value);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  int sections_ = 0;
};

std::string hardware_value(const std::optional<protocol::Hardware>& hardware) {
  if (!hardware) return "unknown (the firmware does not say)";
  std::string text = hardware->maker;
  if (!hardware->model.empty()) text += (text.empty() ? "" : " ") + hardware->model;
  if (hardware->serial) return text + ", serial " + *hardware->serial;
  return text + ", no serial number (run doctor with sudo)";
}

std::string paired_value(const PairingFact& pairing) {
  switch (pairing.state) {
    case PairingFact::State::not_paired: return "NO. Run: sudo seatwarden pair <code>";
    case PairingFact::State::unreadable: return fmt::format("credentials unreadable ({}); pair again", pairing.error);
    case PairingFact::State::paired: break;
  }
  const auto shown = pairing.fingerprint ? security::fingerprint_display(*pairing.fingerprint) : "";
  return fmt::format("yes (lab fingerprint {})", shown.empty() ? "unreadable" : shown);
}

std::string hub_address_value(const PcCheckFacts& facts) {
  if (facts.configured_hub) return fmt::format("{} (set in agent.toml or --hub)", *facts.configured_hub);
  return fmt::format("found on the LAN (last used: {})", facts.last_hub.value_or("none yet"));
}

std::vector<std::string> hub_lines(const Result<std::vector<discovery::DiscoveredHub>>& hubs) {
  if (!hubs) return {fmt::format("cannot look ({})", hubs.error().describe())};
  if (hubs->empty()) return {"none answered (is PLOVEN Lab open? does the network allow mDNS, UDP 5353?)"};
  std::vector<std::string> lines;
  for (const auto& hub : *hubs) lines.push_back(hub.instance + "  " + discovery::endpoints_text(hub.addresses));
  return lines;
}

std::string power_value(const PcCheckFacts& facts) {
  if (facts.enable_power) return "on (teacher can shut down, restart, log out)";
  return fmt::format("off (enable_power = false in {}; setup sets it)", facts.settings_file);
}

std::string stopping_value(const StopRight& right) {
  switch (right.kind) {
    case StopRight::Kind::administrators_only: return "administrators only";
    case StopRight::Kind::students_can:
      return "students CAN stop it: run PLOVEN Lab setup again to fix the service's permissions";
    case StopRight::Kind::unknown: break;
  }
  return fmt::format("unknown ({})", right.why_unknown);
}

std::string admin_value(platform::AdminAnswer answer) {
  switch (answer) {
    case platform::AdminAnswer::yes: return "the user signed in now IS an administrator: they could stop PLOVEN Lab";
    case platform::AdminAnswer::no: return "the user signed in now is a standard user";
    case platform::AdminAnswer::unknown: break;
  }
  return "nobody signed in";
}

std::string session_value(const std::optional<platform::DesktopSession>& session) {
  if (!session) return "nobody at the screen (or logind not available). Log in as a student and run again";
  return fmt::format("{} (session {}, {}, {}{})", session->user, session->id, session->kind,
                     session->desktop.empty() ? "?" : session->desktop, session->active ? "" : ", not active");
}

std::string card_value(const std::optional<CardFact>& card) {
  if (!card) return "no wired network card found (Wake-on-LAN will not work)";
  return fmt::format("{}  {}  {}", card->name, card->mac, card->ipv4.value_or("no IPv4 address"));
}

PairingFact read_pairing(const std::filesystem::path& state_dir) {
  auto loaded = core::load_credentials(state_dir);
  if (!loaded) return {.state = PairingFact::State::unreadable, .error = loaded.error().display()};
  if (!*loaded) return {};
  PairingFact fact{.state = PairingFact::State::paired};
  if (auto der = security::cert_der_from_pem((*loaded)->ca_pem)) fact.fingerprint = security::fingerprint(*der);
  return fact;
}

std::optional<CardFact> read_card(const std::filesystem::path& root) {
  auto chosen = platform::first_mac_address(root);
  if (!chosen) return std::nullopt;
  CardFact card{.name = chosen->name, .mac = chosen->mac};
  if (auto interfaces = platform::list_network_interfaces()) {
    for (const auto& interface : *interfaces) {
      if (interface.name == chosen->name) card.ipv4 = platform::first_ipv4_text(interface);
    }
  }
  return card;
}

bool socket_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string pc_check_text(const PcCheckFacts& facts) {
  Text text;
  text.line(fmt::format("PLOVEN Lab: PC check (seatwarden {})", facts.agent_version));
  text.line("");
  text.section("This PC");
  text.row("Name", facts.host_name.value_or("unknown"));
  text.row("System", fmt::format("{} (kernel {})", facts.os_long_version, facts.kernel.value_or("?")));
  text.row("Hardware", hardware_value(facts.hardware));
  text.section("Lab");
  text.row("Paired", paired_value(facts.pairing));
  text.row("Hub address", hub_address_value(facts));
  const auto hubs = hub_lines(facts.hubs);
  for (std::size_t i = 0; i < hubs.size(); ++i) text.row(i == 0 ? "Hubs on LAN" : "", hubs[i]);
  text.row("Power actions", power_value(facts));
  text.section("Protection");
  text.row("Stopping the agent", stopping_value(facts.stopping));
  text.row("Administrators", admin_value(facts.admin));
  text.section("Desktop");
  text.row("Logged in", session_value(facts.session));
  if (facts.session) {
    text.row("Student app", facts.student_app_pid
                                ? fmt::format("running (pid {})", *facts.student_app_pid)
                                : std::string("NOT running for this user (it starts at login; log out and in again)"));
  }
  text.row("App socket",
           facts.app_socket + (facts.app_socket_ready ? " (ready)" : " (MISSING: is the service running?)"));
  text.section("Network");
  text.row("Card", card_value(facts.card));
  return text.take();
}

StopRight service_stop_right(const std::optional<std::string>& sdshow_output) {
  if (!sdshow_output) return {.why_unknown = "sc.exe sdshow failed"};
  const std::string_view output = *sdshow_output;
  // An error text from sc.exe holds no descriptor; it says nothing about who
  // may stop the service.
  if (output.find("D:") == std::string_view::npos) {
    return {.why_unknown = fmt::format("sc.exe sdshow failed: {}", output)};
  }
  static constexpr std::array<std::string_view, 4> kOthers = {"IU", "AU", "BU", "WD"};
  static constexpr std::array<std::string_view, 6> kControl = {"RP", "WP", "DT", "DC", "SD", "WD"};
  std::size_t at = 0;
  while ((at = output.find('(', at)) != std::string_view::npos) {
    const auto end = output.find(')', at + 1);
    if (end == std::string_view::npos) break;
    const auto entry = output.substr(at + 1, end - at - 1);
    at = end + 1;
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const auto semicolon = entry.find(';', start);
      fields.push_back(entry.substr(start, semicolon - start));
      if (semicolon == std::string_view::npos) break;
      start = semicolon + 1;
    }
    if (fields.size() < 6 || fields[0] != "A") continue;
    if (std::ranges::find(kOthers, fields[5]) == kOthers.end()) continue;
    const auto rights = fields[2];
    for (std::size_t i = 0; i + 2 <= rights.size(); i += 2) {
      if (std::ranges::find(kControl, rights.substr(i, 2)) != kControl.end()) {
        return {.kind = StopRight::Kind::students_can};
      }
    }
  }
  return {.kind = StopRight::Kind::administrators_only};
}

StopRight agent_process_stop_right(const std::vector<platform::ProcessInfo>& processes,
                                   const std::filesystem::path& agent_program, int self) {
  for (const auto& process : processes) {
    if (process.pid == self || agent_program.empty() || process.program != agent_program) continue;
    return {.kind = process.uid == 0 ? StopRight::Kind::administrators_only : StopRight::Kind::students_can};
  }
  return {.why_unknown = "no agent running"};
}

std::optional<int> process_of(const std::vector<platform::ProcessInfo>& processes, const std::filesystem::path& program,
                              std::uint32_t uid) {
  for (const auto& process : processes) {
    if (process.program == program && process.uid == uid) return process.pid;
  }
  return std::nullopt;
}

PcCheckFacts gather_local_facts(const PcCheckInputs& inputs, platform::SysInfo& system,
                                platform::SessionProvider& sessions) {
  PcCheckFacts facts{.agent_version = inputs.agent_version, .hubs = std::vector<discovery::DiscoveredHub>{}};
  facts.host_name = system.host_name();
  facts.os_long_version = system.os_long_version();
  facts.kernel = system.kernel_release();
  facts.hardware = read_hardware_info(inputs.system_root);
  facts.pairing = read_pairing(inputs.state_dir);
  facts.configured_hub = inputs.hub;
  facts.last_hub = core::load_last_hub(inputs.state_dir);
  facts.enable_power = inputs.enable_power;
  facts.settings_file = inputs.settings_file.string();
  const auto processes = platform::list_processes(inputs.system_root);
  facts.stopping = agent_process_stop_right(processes, inputs.agent_program, static_cast<int>(::getpid()));
  facts.admin = sessions.console_user_is_admin();
  auto listed = sessions.list_desktop_sessions();
  if (!listed.empty()) facts.session = std::move(listed.front());
  if (facts.session && inputs.student_app) {
    facts.student_app_pid = process_of(processes, *inputs.student_app, facts.session->session_id);
  }
  facts.app_socket = inputs.session_socket;
  facts.app_socket_ready = socket_exists(inputs.session_socket);
  facts.card = read_card(inputs.system_root);
  return facts;
}

boost::asio::awaitable<PcCheckFacts> gather_pc_check(PcCheckInputs inputs, PcCheckSources sources) {
  auto reading = blocking(sources.pool, [&] { return gather_local_facts(inputs, sources.system, sources.sessions); });
  PcCheckFacts facts = co_await std::move(reading);
  auto looking = sources.look(kCheckLookUp);
  facts.hubs = co_await std::move(looking);
  co_return facts;
}

}  // namespace lab::agent::pc
