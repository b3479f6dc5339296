/*
 * Turns the TOML text of the agent's settings into an AgentConfig and brings a hub address into
 * the form that is dialled. load_config_file reads the disk and hands the text to
 * parse_agent_config, which lets toml++ build a table and passes its entries one by one to
 * read_key. The first failure ends the reading and no partly filled config is returned. Failures
 * found in the text carry their position, and load_config_file adds the path.
 * normalise_hub_address stands apart: the reader stores `hub` just as it was written.
 */
#include "agent/program/config_file.hpp"

#include <toml++/toml.h>

#include <array>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"

namespace lab::agent::program {
namespace {

// Used only to list the accepted names when a key is unknown, in this order. read_key has its own
// chain of comparisons, so a new key needs an entry here, a branch there and a field in
// AgentConfig.
constexpr std::array<std::string_view, 9> kKeys{"hub",
                                                "state_dir",
                                                "heartbeat_secs",
                                                "enable_power",
                                                "session_socket",
                                                "restart_student_app",
                                                "verify_student_app",
                                                "updates",
                                                "update_keys"};

std::string where(const toml::source_region& source) {
  return fmt::format("at line {} column {}", source.begin.line, source.begin.column);
}

std::string_view type_text(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

std::unexpected<Error> invalid_type(std::string_view key, const toml::node& node, std::string_view expected) {
  return fail(Errc::invalid_input, fmt::format("invalid type: {}, expected {} for key `{}` {}", type_text(node.type()),
                                               expected, key, where(node.source())));
}

// Nothing is converted: a number or boolean without quotes is an error, not a text.
Result<std::string> read_string(std::string_view key, const toml::node& node) {
  if (const auto* value = node.as_string()) return value->get();
  return invalid_type(key, node, "a string");
}

Result<bool> read_bool(std::string_view key, const toml::node& node) {
  if (const auto* value = node.as_boolean()) return value->get();
  return invalid_type(key, node, "a boolean");
}

// TOML integers are signed here, so the largest value the file can give is 2^63 - 1, less than
// --heartbeat-secs accepts. A float such as 5.0 is a wrong type. Zero is allowed.
Result<std::uint64_t> read_seconds(std::string_view key, const toml::node& node) {
  const auto* value = node.as_integer();
  if (value == nullptr) return invalid_type(key, node, "an unsigned 64-bit integer");
  if (value->get() < 0) {
    return fail(Errc::invalid_input, fmt::format("invalid value: integer `{}`, expected an unsigned 64-bit integer "
                                                 "for key `{}` {}",
                                                 value->get(), key, where(node.source())));
  }
  // The sign was checked above, so the cast cannot change the value.
  return static_cast<std::uint64_t>(value->get());
}

// Stores one entry of the table in its field. On failure `config` may already hold earlier values,
// and the caller drops it.
Result<> read_key(AgentConfig& config, std::string_view key, const toml::node& node) {
  if (key == "hub") {
    LAB_TRY(config.hub, read_string(key, node));
  } else if (key == "state_dir") {
    LAB_TRY(auto path, read_string(key, node));
    config.state_dir = std::filesystem::path(path);
  } else if (key == "heartbeat_secs") {
    LAB_TRY(config.heartbeat_secs, read_seconds(key, node));
  } else if (key == "enable_power") {
    LAB_TRY(config.enable_power, read_bool(key, node));
  } else if (key == "session_socket") {
    LAB_TRY(config.session_socket, read_string(key, node));
  } else if (key == "restart_student_app") {
    LAB_TRY(config.restart_student_app, read_bool(key, node));
  } else if (key == "verify_student_app") {
    LAB_TRY(config.verify_student_app, read_bool(key, node));
  } else if (key == "updates") {
    LAB_TRY(config.updates, read_bool(key, node));
  } else if (key == "update_keys") {
    const auto* array = node.as_array();
    if (array == nullptr) return invalid_type(key, node, "a sequence of strings");
    // An element of the wrong type is reported under the list's key, but with the element's own
    // position.
    for (const auto& element : *array) {
      LAB_TRY(auto text, read_string(key, element));
      config.update_keys.push_back(std::move(text));
    }
  } else {
    std::string expected;
    for (auto name : kKeys) {
      if (!expected.empty()) expected += ", ";
      expected += fmt::format("`{}`", name);
    }
    return fail(Errc::invalid_input,
                fmt::format("unknown field `{}`, expected one of {} {}", key, expected, where(node.source())));
  }
  return {};
}

}  // namespace

Result<AgentConfig> parse_agent_config(std::string_view text) {
  toml::table table;
  // toml++ reports bad text by throwing; the exception is turned into an Error here, so callers
  // deal with a Result only.
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::string description(e.description());
    // The reader words a repeated key as a redefinition; say it plainly.
    if (description.find("redefin") != std::string::npos) description = "duplicate key: " + description;
    return fail(Errc::invalid_input, fmt::format("{} {}", description, where(e.source())));
  }
  AgentConfig config;
  // The table is ordered by key name, not by line, so with two bad keys the error names the first
  // by name.
  for (const auto& [key, node] : table) LAB_CHECK(read_key(config, key.str(), node));
  return config;
}

Result<std::optional<AgentConfig>> load_config_file(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text) {
    // A file that does not exist is a success without a config. Other read failures, such as a
    // folder at that path, are errors.
    if (text.error().code == std::errc::no_such_file_or_directory) return std::optional<AgentConfig>{};
    return std::unexpected(Error(Errc::io, std::string(text.error().code.message())).with("reading " + path.string()));
  }
  auto config = parse_agent_config(*text);
  if (!config) return std::unexpected(std::move(config).error().with("reading " + path.string()));
  return std::optional<AgentConfig>(std::move(*config));
}

std::string normalise_hub_address(std::string_view given) {
  std::string_view text = text::trim_white_space(given);
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) text = text.substr(scheme + 3);
  // Has to come after the scheme is dropped, or the slashes of "://" would cut the address off.
  if (const auto slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
  if (text.empty()) return {};

  const auto colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = text.substr(colon + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t port = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, port);
    // `stop == end` refuses digits followed by something else, such as the "1]" of "[fe80::1]";
    // `error` catches numbers too large for 32 bits.
    const bool is_port = !digits.empty() && error == std::errc{} && stop == end && port <= 65535;
    // In "fe80::1" the last colon is followed by "1", which reads as a port, but there is another
    // colon before it and no "]" right in front, so the text is an address without a port.
    // "[fe80::1]:7401" has the "]" and keeps its port. `colon > 0` guards the index.
    const bool bare_ipv6 =
        text.substr(0, colon).find(':') != std::string_view::npos && colon > 0 && text[colon - 1] != ']';
    if (is_port && !bare_ipv6) return std::string(text);
  }
  // An IPv6 address needs brackets before a port can follow; one that already has them only gets
  // the port.
  if (text.find(':') != std::string_view::npos && !text.starts_with('[')) return fmt::format("[{}]:7401", text);
  return fmt::format("{}:7401", text);
}

}  // namespace lab::agent::program
