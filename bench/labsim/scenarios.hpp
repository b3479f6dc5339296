#pragma once

// The scenarios of the simulated lab. Each gives one row of the table: its
// figures, the targets they are held to, and whether the run was complete
// (every PC came online and back, every command got its result).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "labsim/lab_hub.hpp"
#include "labsim/sim_console.hpp"

namespace lab::labsim {

// A target's figure when the hub does not run what the target needs.
inline constexpr std::string_view kNotAnswered = "not answered by this hub";

struct Figure {
  std::string name;  // with its unit: "hub RSS (MB)"
  double value = 0;
};

enum class Compare { at_most, within };  // value <= limit; |value| <= limit

struct Target {
  std::string figure;
  Compare compare = Compare::at_most;
  double limit = 0;
  std::string text;      // "<= 150 MB"
  bool answered = true;  // false: the hub does not run what the target needs
};

struct Row {
  std::string scenario;
  std::size_t pcs = 0;
  std::size_t consoles = 0;
  std::vector<Figure> figures;
  std::vector<Target> targets;
  std::vector<std::pair<std::string, std::vector<double>>> series;  // churn's RSS every 10 s
  std::vector<std::string> notes;
  bool complete = true;
  std::optional<std::string> failure;  // the scenario could not run
};

struct Settings {
  std::string tutorbay;            // the program to start
  std::optional<AttachTo> attach;  // or the running hub
  Credentials credentials{"Labsim", "135790", "Simulated lab"};
  std::optional<std::size_t> pcs;       // else each scenario's own
  std::optional<std::size_t> consoles;  // else each scenario's own
  std::optional<std::chrono::seconds> seconds;
  std::optional<int> rounds;  // lock rounds
  std::size_t thumb_bytes = 24 * 1024;
};

// "idle", "lock", "thumbs", "restart", "churn".
const std::vector<std::string>& scenario_names();
Row run_scenario(const std::string& name, const Settings& settings);

}  // namespace lab::labsim
