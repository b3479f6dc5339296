// The program behind a RecordingTool's script: recording_tool <tool path>
// <arguments...>. Appends the arguments to "<tool path>.log" as one JSON
// array line, then answers as "<tool path>.answer.<run>" says, or else as
// "<tool path>.answer" says (first line the exit code, the rest printed).

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

int count_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int count = 0;
  std::string line;
  while (std::getline(in, line)) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  const std::string tool = argv[1];
  const std::string log = tool + ".log";
  const int run = count_lines(log) + 1;
  {
    std::string line = "[";
    for (int i = 2; i < argc; ++i) {
      if (i > 2) line += ",";
      line += quoted(argv[i]);
    }
    line += "]\n";
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << line;
    if (!out) return 125;
  }
  std::ifstream answer(tool + ".answer." + std::to_string(run), std::ios::binary);
  if (!answer) answer.open(tool + ".answer", std::ios::binary);
  int exit_code = 0;
  std::string first_line;
  if (std::getline(answer, first_line)) exit_code = std::stoi(first_line);
  const std::string output((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
  std::fwrite(output.data(), 1, output.size(), stdout);
  return exit_code;
}
