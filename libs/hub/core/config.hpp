#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/hub_message.hpp"
#include "security/update.hpp"

namespace lab::hub::core {

// Where Wake-on-LAN packets go.
struct WakeTarget {
  std::string address = "255.255.255.255";
  std::uint16_t port = 9;
};

// The origins of the console's own web view and its development server, in
// the order the hub checks them: the development server on localhost and on
// 127.0.0.1, the desktop shell's custom scheme, and its local host over http
// and https.
inline constexpr std::array<std::string_view, 5> kAllowedOrigins = {"http://localhost:5173", "http://127.0.0.1:5173",
                                                                    "lab://localhost", "http://lab.localhost",
                                                                    "https://lab.localhost"};

// The maker's usage-report endpoint, used unless LAB_REPORT_URL says otherwise.
inline constexpr std::string_view kDefaultReportUrl = "https://reports.ploven.example/api/reports";

inline constexpr std::string_view kDefaultHubBind = "127.0.0.1:7400";
inline constexpr std::string_view kDefaultAgentBind = "0.0.0.0:7401";

// What the hub is started with. Filled once by the launcher and never
// changed afterwards.
struct HubConfig {
  std::string lab_name = "Computer Lab 1";
  // Folder of hub.db, ca.crt, ca.key, shares and updates. None: an in-memory
  // database, a fresh lab CA at every start and shares in a private
  // temporary folder.
  std::optional<std::filesystem::path> data_dir;
  std::vector<std::string> allowed_origins{kAllowedOrigins.begin(), kAllowedOrigins.end()};
#ifdef LAB_DEV_PAIRING
  // A fixed pairing code: the hub starts with a window on it that never
  // expires and approves PCs by itself. Test builds only; the release
  // build has no such field.
  std::optional<std::string> dev_pairing_code;
#endif
  std::optional<std::filesystem::path> updates_dir;
  std::vector<std::string> extra_update_keys;
  // The maker's release key; tests put a key of their own here, since the
  // private half of the real one is nowhere near them.
  std::string release_key{security::kReleaseKey};
  std::optional<std::string> report_url;
  std::chrono::milliseconds ack_timeout{5'000};
  std::chrono::milliseconds silent_after{15'000};
  std::chrono::milliseconds silence_check_every{2'000};
  std::chrono::seconds cert_renew_after{28'944'000};
  // How long a PC has, from its WebSocket being ready, to say hello.
  std::chrono::milliseconds hello_deadline{10'000};
  // How long one write to a PC may take before its socket is closed.
  std::chrono::milliseconds agent_write_timeout{30'000};
  std::chrono::milliseconds usage_sample_every{60'000};
  std::chrono::milliseconds report_every{3'600'000};
  std::chrono::seconds report_min_gap{604'800};
  // The whole exchange of one usage report, from resolving the host to the
  // answer's header.
  std::chrono::milliseconds report_timeout{30'000};
  std::optional<std::chrono::milliseconds> probe_every{std::chrono::milliseconds(20'000)};
  WakeTarget wake_target;
  protocol::ThumbSettings thumbnails{.every_ms = 1000, .width = 480};
  protocol::ThumbSettings live{.every_ms = 100, .width = 1280};
  std::uint32_t audit_retention_days = 90;
  // How long a PC's download may take from the moment it gets its slot.
  std::chrono::milliseconds share_download_limit{600'000};
  std::chrono::milliseconds update_download_limit{120'000};
  bool console_tls = false;
  bool probe_loopback = false;
};

// The hub's environment, each variable read once at launch. An unset
// variable is none; the values are raw bytes.
struct HubEnvironment {
  std::optional<std::string> hub_bind;     // LAB_HUB_BIND
  std::optional<std::string> agent_bind;   // LAB_AGENT_BIND
  std::optional<std::string> report_url;   // LAB_REPORT_URL
  std::optional<std::string> wake_target;  // LAB_WAKE_TARGET

  static HubEnvironment from_process();
};

// The console address: LAB_HUB_BIND as it is when set and valid UTF-8,
// else "127.0.0.1:7400".
std::string hub_bind_address(const HubEnvironment& env);
// The agent address: LAB_AGENT_BIND likewise, else "0.0.0.0:7401".
std::string agent_bind_address(const HubEnvironment& env);
// The usage-report target: unset or not UTF-8 gives the maker's endpoint;
// otherwise the value trimmed of Unicode white space, where an empty result
// or exactly "off" turns reports off (none). Reports go only over verified
// https: any other value turns them off too, and is `refused` so that the
// launcher can say so.
struct ReportTarget {
  std::optional<std::string> url;
  bool refused = false;
};
ReportTarget report_target_from(const HubEnvironment& env);
std::optional<std::string> report_url_from(const HubEnvironment& env);

// Where Wake-on-LAN packets go: LAB_WAKE_TARGET when it is an IPv4 address
// with a port ("a.b.c.d:port"); unset, 255.255.255.255:9; any other value
// gives the same default and is `refused`, so that the launcher can say so.
struct WakeTargetSetting {
  WakeTarget target;
  bool refused = false;
};
WakeTargetSetting wake_target_from(const HubEnvironment& env);

// True for an absolute URL whose scheme is https and that names a host.
bool is_https_url(std::string_view text);

// The configuration the console program's launcher starts its hub with.
HubConfig launcher_config(std::optional<std::filesystem::path> data_dir, const HubEnvironment& env);

}  // namespace lab::hub::core
