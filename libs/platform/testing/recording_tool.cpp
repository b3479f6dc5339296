#include "platform/testing/recording_tool.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.hpp"

namespace lab::platform::testing {
namespace {

void write_answer(const std::filesystem::path& file, int exit_code, const std::string& output) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << exit_code << '\n' << output;
  if (!out) throw std::runtime_error("could not write " + file.string());
}

}  // namespace

RecordingTool::RecordingTool(std::filesystem::path path) : path_(std::move(path)) {
  std::filesystem::create_directories(path_.parent_path());
  {
    // The shell passes the arguments on untouched; the program does the
    // recording, so any byte survives.
    std::ofstream script(path_, std::ios::trunc);
    script << "#!/bin/sh\nexec '" << LAB_RECORDING_TOOL_PROGRAM << "' '" << path_.string() << "' \"$@\"\n";
    if (!script) throw std::runtime_error("could not write " + path_.string());
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
  answer(0);
}

void RecordingTool::answer(int exit_code, const std::string& output) const {
  write_answer(path_.string() + ".answer", exit_code, output);
}

void RecordingTool::answer_run(int run, int exit_code, const std::string& output) const {
  write_answer(path_.string() + ".answer." + std::to_string(run), exit_code, output);
}

std::vector<std::vector<std::string>> RecordingTool::runs() const {
  std::vector<std::vector<std::string>> all;
  std::ifstream in(path_.string() + ".log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto run = read_recorded_run(line);
    if (!run) throw std::runtime_error("unreadable line in " + path_.string() + ".log: " + line);
    all.push_back(std::move(*run));
  }
  return all;
}

std::optional<std::vector<std::string>> read_recorded_run(std::string_view line) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  auto at = [&](char c) { return pos < line.size() && line[pos] == c; };
  if (!at('[')) return std::nullopt;
  ++pos;
  if (at(']')) return pos + 1 == line.size() ? std::optional(items) : std::nullopt;
  for (;;) {
    if (!at('"')) return std::nullopt;
    ++pos;
    std::string item;
    while (!at('"')) {
      if (pos >= line.size()) return std::nullopt;
      char c = line[pos++];
      if (c != '\\') {
        item += c;
        continue;
      }
      if (pos >= line.size()) return std::nullopt;
      c = line[pos++];
      switch (c) {
        case 'n': item += '\n'; break;
        case 'r': item += '\r'; break;
        case 't': item += '\t'; break;
        case 'u': {
          if (pos + 4 > line.size()) return std::nullopt;
          unsigned value = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = text::hex_digit_value(line[pos++]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
          }
          text::append_utf8(item, static_cast<char32_t>(value));
          break;
        }
        default: item += c;
      }
    }
    ++pos;
    items.push_back(std::move(item));
    if (at(']')) return pos + 1 == line.size() ? std::optional(items) : std::nullopt;
    if (!at(',')) return std::nullopt;
    ++pos;
  }
}

}  // namespace lab::platform::testing
