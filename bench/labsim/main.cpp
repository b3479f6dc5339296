// labsim: a simulated lab against the real tutorbay. Starts the build's
// tutorbay on a temporary data folder and loopback ports (or attaches to a
// running hub), connects N simulated PCs and C consoles, runs the scenarios
// asked for and prints one table of the hub's figures with PASS/FAIL beside
// each target; the same goes to a JSON file.
//
//   labsim [--scenario idle,lock,thumbs,restart,churn] [--runs K]
//          [--pcs N] [--consoles C] [--seconds S] [--rounds R]
//          [--thumb-bytes B] [--json FILE] [--check] [--smoke]
//          [--tutorbay PATH | --hub CONSOLE_PORT:AGENT_PORT --data DIR
//           [--pid PID] [--admin NAME --pin PIN]]
//   labsim --serve --hub CONSOLE_PORT:AGENT_PORT --data DIR [--pcs N]
//          [--unpaired M] [--hostnames A,B,...] [--thumb-bytes B]
//          [--live-picture JPEG]
//
// --serve keeps N PCs online at a running hub and follows the test's
// instructions on standard input (see serve.hpp); M more PCs wait outside
// the lab until they are told to pair. --live-picture sends that JPEG file
// for the live view in place of a padded grey picture.
//
// With --runs K every scenario runs K times, each on a fresh hub, and every
// figure is the median of the K runs. --check makes the exit status 1 when
// a run was incomplete (a PC that did not come online or back, a command
// without its command_result); --smoke is a few PCs for a few seconds
// (idle, lock, restart) with --check, as CTest runs it.
//
// A test tool for this machine: it reads the lab CA's key from the hub's
// data folder to issue the PCs' certificates, and is never installed.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "labsim/probe.hpp"
#include "labsim/scenarios.hpp"
#include "labsim/serve.hpp"
#include "labsim/stats.hpp"
#include "protocol/json.hpp"

namespace {

namespace ls = lab::labsim;
namespace json = lab::protocol::json;

struct Options {
  ls::Settings settings;
  bool serve = false;
  std::size_t unpaired = 0;
  std::string live_picture;
  std::vector<std::string> hostnames;
  std::vector<std::string> scenarios = ls::scenario_names();
  int runs = 1;
  std::string json_path = "labsim.json";
  bool check = false;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "labsim: %s\n"
               "usage: labsim [--scenario idle,lock,thumbs,restart,churn] [--runs K] [--pcs N] [--consoles C]\n"
               "              [--seconds S] [--rounds R] [--thumb-bytes B] [--json FILE] [--check] [--smoke]\n"
               "              [--tutorbay PATH | --hub CONSOLE_PORT:AGENT_PORT --data DIR [--pid PID]\n"
               "               [--admin NAME --pin PIN]]\n",
               why.c_str());
  std::exit(2);
}

std::uint64_t number(std::string_view text, std::string_view flag) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) usage(fmt::format("{} wants a number", flag));
  return value;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

Options parse(int argc, char** argv) {
  Options options;
#ifdef TUTORBAY_PATH
  options.settings.tutorbay = TUTORBAY_PATH;
#endif
  std::optional<ls::AttachTo> attach;
  for (int k = 1; k < argc; ++k) {
    const std::string_view flag = argv[k];
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) usage(fmt::format("{} wants a value", flag));
      return argv[++k];
    };
    if (flag == "--scenario") {
      options.scenarios = split(value());
      for (const auto& name : options.scenarios) {
        if (std::find(ls::scenario_names().begin(), ls::scenario_names().end(), name) == ls::scenario_names().end())
          usage("no scenario " + name);
      }
    } else if (flag == "--runs") {
      options.runs = static_cast<int>(std::max<std::uint64_t>(1, number(value(), flag)));
    } else if (flag == "--pcs") {
      options.settings.pcs = number(value(), flag);
    } else if (flag == "--consoles") {
      options.settings.consoles = std::max<std::uint64_t>(1, number(value(), flag));
    } else if (flag == "--seconds") {
      options.settings.seconds = std::chrono::seconds(number(value(), flag));
    } else if (flag == "--rounds") {
      options.settings.rounds = static_cast<int>(number(value(), flag));
    } else if (flag == "--thumb-bytes") {
      options.settings.thumb_bytes = number(value(), flag);
    } else if (flag == "--json") {
      options.json_path = value();
    } else if (flag == "--check") {
      options.check = true;
    } else if (flag == "--smoke") {
      options.scenarios = {"idle", "lock", "restart"};
      options.settings.pcs = 6;
      options.settings.seconds = std::chrono::seconds(3);
      options.settings.rounds = 2;
      options.check = true;
    } else if (flag == "--serve") {
      options.serve = true;
    } else if (flag == "--live-picture") {
      options.live_picture = value();
    } else if (flag == "--unpaired") {
      options.unpaired = number(value(), flag);
    } else if (flag == "--hostnames") {
      options.hostnames = split(value());
    } else if (flag == "--tutorbay") {
      options.settings.tutorbay = value();
    } else if (flag == "--hub") {
      const std::string ports = value();
      const auto colon = ports.find(':');
      if (colon == std::string::npos) usage("--hub wants CONSOLE_PORT:AGENT_PORT");
      attach.emplace();
      attach->console_port = static_cast<std::uint16_t>(number(ports.substr(0, colon), flag));
      attach->agent_port = static_cast<std::uint16_t>(number(ports.substr(colon + 1), flag));
    } else if (flag == "--data") {
      if (!attach) attach.emplace();
      attach->data_folder = value();
    } else if (flag == "--pid") {
      if (!attach) attach.emplace();
      attach->pid = static_cast<pid_t>(number(value(), flag));
    } else if (flag == "--admin") {
      options.settings.credentials.name = value();
    } else if (flag == "--pin") {
      options.settings.credentials.pin = value();
    } else {
      usage(fmt::format("unknown argument {}", flag));
    }
  }
  if (attach) {
    if (attach->console_port == 0 || attach->data_folder.empty()) usage("--hub needs its ports and --data");
    options.settings.attach = std::move(attach);
  } else if (options.settings.tutorbay.empty()) {
    usage("which tutorbay? (--tutorbay PATH)");
  }
  return options;
}

// The median row of K runs of one scenario: each figure the median of the
// runs that gave it.
ls::Row median_row(std::vector<ls::Row> runs) {
  ls::Row row = runs.front();
  for (auto& figure : row.figures) {
    std::vector<double> values;
    for (const auto& run : runs) {
      for (const auto& other : run.figures) {
        if (other.name == figure.name && !std::isnan(other.value)) values.push_back(other.value);
      }
    }
    figure.value = values.empty() ? std::nan("") : ls::median(values);
  }
  for (const auto& run : runs) {
    row.complete = row.complete && run.complete;
    if (!row.failure && run.failure) row.failure = run.failure;
    for (std::size_t k = 0; k < row.targets.size() && k < run.targets.size(); ++k) {
      row.targets[k].answered = row.targets[k].answered && run.targets[k].answered;
    }
  }
  for (std::size_t k = 1; k < runs.size(); ++k) {
    for (auto& note : runs[k].notes) row.notes.push_back(fmt::format("run {}: {}", k + 1, note));
  }
  return row;
}

const ls::Figure* find_figure(const ls::Row& row, const std::string& name) {
  for (const auto& figure : row.figures) {
    if (figure.name == name) return &figure;
  }
  return nullptr;
}

std::string verdict(const ls::Row& row, const ls::Target& target) {
  if (!target.answered) return std::string(ls::kNotAnswered);
  const auto* figure = find_figure(row, target.figure);
  if (!figure || std::isnan(figure->value)) return "n/a";
  const double value = target.compare == ls::Compare::within ? std::abs(figure->value) : figure->value;
  return value <= target.limit ? "PASS" : "FAIL";
}

std::string shown(double value) {
  if (std::isnan(value)) return "-";
  if (std::abs(value) >= 100 || value == std::floor(value)) return fmt::format("{:.0f}", value);
  return fmt::format("{:.2f}", value);
}

void print_table(const std::vector<ls::Row>& rows) {
  std::printf("%-8s %5s %8s  %-34s %10s  %-26s %s\n", "scenario", "PCs", "consoles", "figure", "value", "target",
              "result");
  for (const auto& row : rows) {
    bool first = true;
    auto head = [&] {
      std::string text =
          first ? fmt::format("{:<8} {:>5} {:>8}", row.scenario, row.pcs, row.consoles) : std::string(23, ' ');
      first = false;
      return text;
    };
    if (row.failure) std::printf("%s  could not run: %s\n", head().c_str(), row.failure->c_str());
    for (const auto& figure : row.figures) {
      std::string target_text;
      std::string result;
      for (const auto& target : row.targets) {
        if (target.figure == figure.name) {
          target_text = target.text;
          result = verdict(row, target);
        }
      }
      std::printf("%s  %-34s %10s  %-26s %s\n", head().c_str(), figure.name.c_str(), shown(figure.value).c_str(),
                  target_text.c_str(), result.c_str());
    }
    for (const auto& target : row.targets) {
      if (!find_figure(row, target.figure)) {
        std::printf("%s  %-34s %10s  %-26s %s\n", head().c_str(), target.figure.c_str(), "-", target.text.c_str(),
                    verdict(row, target).c_str());
      }
    }
    for (const auto& note : row.notes) std::printf("%s  note: %s\n", head().c_str(), note.c_str());
  }
}

json::Value row_json(const ls::Row& row) {
  json::Value::Object figures;
  for (const auto& figure : row.figures) {
    figures.push_back({figure.name, std::isnan(figure.value) ? json::Value(nullptr) : json::Value(figure.value)});
  }
  json::Value::Array targets;
  for (const auto& target : row.targets) {
    targets.push_back(
        json::Value::Object{{"figure", target.figure}, {"target", target.text}, {"result", verdict(row, target)}});
  }
  json::Value::Object series;
  for (const auto& [name, values] : row.series) {
    json::Value::Array points;
    for (double value : values) points.emplace_back(value);
    series.push_back({name, std::move(points)});
  }
  json::Value::Array notes;
  for (const auto& note : row.notes) notes.emplace_back(note);
  return json::Value::Object{{"scenario", row.scenario},
                             {"pcs", row.pcs},
                             {"consoles", row.consoles},
                             {"complete", row.complete},
                             {"failure", row.failure ? json::Value(*row.failure) : json::Value(nullptr)},
                             {"figures", std::move(figures)},
                             {"targets", std::move(targets)},
                             {"series", std::move(series)},
                             {"notes", std::move(notes)}};
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (options.serve) {
    if (!options.settings.attach) usage("--serve needs --hub and --data");
    std::string live_jpeg;
    if (!options.live_picture.empty()) {
      std::ifstream file(options.live_picture, std::ios::binary);
      if (!file) usage("cannot read " + options.live_picture);
      live_jpeg.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ls::raise_open_files(2 * options.settings.pcs.value_or(4) + 256);
    return ls::serve({.agent_port = options.settings.attach->agent_port,
                      .data_folder = options.settings.attach->data_folder,
                      .pcs = options.settings.pcs.value_or(4),
                      .unpaired = options.unpaired,
                      .hostnames = options.hostnames,
                      .thumb_bytes = options.settings.thumb_bytes,
                      .live_jpeg = live_jpeg},
                     std::cin, std::cout);
  }

  // Each PC is a socket here and one at the hub, which inherits this limit.
  std::size_t most = 0;
  for (const auto& name : options.scenarios) {
    most = std::max<std::size_t>(most, options.settings.pcs.value_or(name == "idle" ? 1000 : 500));
  }
  const auto limit = ls::raise_open_files(2 * most + 256);
  std::string limit_text =
      fmt::format("open-file limit {} (was {}, hard limit {})", limit.now, limit.before, limit.hard);
  if (!limit.enough) {
    limit_text += fmt::format(": cannot raise it to the {} wanted; runs with many PCs may fail", 2 * most + 256);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  std::fprintf(stderr, "labsim: %u cores; %s\n", cores, limit_text.c_str());

  std::vector<ls::Row> rows;
  for (const auto& name : options.scenarios) {
    std::vector<ls::Row> runs;
    for (int run = 0; run < options.runs; ++run) {
      std::fprintf(stderr, "labsim: %s, run %d of %d\n", name.c_str(), run + 1, options.runs);
      runs.push_back(ls::run_scenario(name, options.settings));
    }
    rows.push_back(median_row(std::move(runs)));
  }

  std::printf("labsim: %u cores, %d run%s per figure (the median), %s\n", cores, options.runs,
              options.runs == 1 ? "" : "s", limit_text.c_str());
  print_table(rows);

  json::Value::Array scenario_values;
  for (const auto& row : rows) scenario_values.push_back(row_json(row));
  const json::Value document = json::Value::Object{{"cores", cores},
                                                   {"runs", options.runs},
                                                   {"open_file_limit", limit.now},
                                                   {"open_file_limit_enough", limit.enough},
                                                   {"scenarios", std::move(scenario_values)}};
  std::ofstream(options.json_path) << json::write_pretty(document) << '\n';

  if (options.check) {
    for (const auto& row : rows) {
      if (!row.complete) {
        std::fprintf(stderr, "labsim: %s was incomplete\n", row.scenario.c_str());
        return 1;
      }
    }
  }
  return 0;
}
