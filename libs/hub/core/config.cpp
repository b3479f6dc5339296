#include "hub/core/config.hpp"

#include <charconv>
#include <cstdlib>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/url/parse.hpp>

#include "base/text.hpp"

namespace lab::hub::core {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string bind_text(const std::optional<std::string>& value, std::string_view fallback) {
  if (value && text::is_valid_utf8(*value)) return *value;
  return std::string(fallback);
}

}  // namespace

HubEnvironment HubEnvironment::from_process() {
  return {.hub_bind = env_value("LAB_HUB_BIND"),
          .agent_bind = env_value("LAB_AGENT_BIND"),
          .report_url = env_value("LAB_REPORT_URL"),
          .wake_target = env_value("LAB_WAKE_TARGET")};
}

std::string hub_bind_address(const HubEnvironment& env) {
  return bind_text(env.hub_bind, kDefaultHubBind);
}

std::string agent_bind_address(const HubEnvironment& env) {
  return bind_text(env.agent_bind, kDefaultAgentBind);
}

WakeTargetSetting wake_target_from(const HubEnvironment& env) {
  if (!env.wake_target) return {};
  const std::string_view text = *env.wake_target;
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {.refused = true};
  const std::string host(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v4(host, ec);
  std::uint16_t port = 0;
  const auto [end, parsed] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec || port_text.empty() || parsed != std::errc() || end != port_text.data() + port_text.size() || port == 0) {
    return {.refused = true};
  }
  return {.target = WakeTarget{.address = address.to_string(), .port = port}};
}

bool is_https_url(std::string_view text) {
  auto url = boost::urls::parse_absolute_uri(text);
  return url && url->scheme_id() == boost::urls::scheme::https && url->has_authority() && !url->encoded_host().empty();
}

ReportTarget report_target_from(const HubEnvironment& env) {
  if (!env.report_url || !text::is_valid_utf8(*env.report_url)) return {.url = std::string(kDefaultReportUrl)};
  const std::string_view trimmed = text::trim_white_space(*env.report_url);
  if (trimmed.empty() || trimmed == "off") return {};
  if (!is_https_url(trimmed)) return {.refused = true};
  return {.url = std::string(trimmed)};
}

std::optional<std::string> report_url_from(const HubEnvironment& env) {
  return report_target_from(env).url;
}

HubConfig launcher_config(std::optional<std::filesystem::path> data_dir, const HubEnvironment& env) {
  HubConfig config;
  config.lab_name = "Computer Lab 1";
  config.data_dir = std::move(data_dir);
  config.report_url = report_url_from(env);
  config.console_tls = false;
  config.probe_every = std::chrono::milliseconds(20'000);
  config.wake_target = wake_target_from(env).target;
  return config;
}

}  // namespace lab::hub::core
