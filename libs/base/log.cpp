/*
 * Parses filter texts, decides per target whether a line is wanted, and sends wanted lines through
 * one spdlog logger to the terminal, a file or both. Filter, logger and observer sit in a single
 * State behind a mutex; initialising replaces the filter and logger there, then raises the
 * generation counter. A check compares its cached generation with that counter and takes the mutex
 * only when they differ. Writing copies the logger and observer out under the mutex and runs them
 * after releasing it.
 */
#include "base/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/log_file.hpp"
#include "base/text.hpp"

namespace lab::log {
namespace {

// `logger` is null until an init call or the first write; `output` picks the stream of the logger
// that such a first write builds.
struct State {
  std::mutex mutex;
  Filter filter;
  Observer observer;
  std::shared_ptr<spdlog::logger> logger;
  Output output = Output::standard_error;
};

// A function-local static is built on first use, so logging from another global's constructor
// finds it ready.
State& state() {
  static State s;
  return s;
}

// Starts at 1 so a zero cache means "not computed yet".
std::atomic<std::uint64_t> generation{1};

std::optional<Level> parse_level(std::string_view raw) {
  // Level names are read without regard to case ("WARN" is "warn").
  const std::string text = text::ascii_lower(raw);
  if (text == "trace") return Level::trace;
  if (text == "debug") return Level::debug;
  if (text == "info") return Level::info;
  if (text == "warn") return Level::warn;
  if (text == "error") return Level::error;
  if (text == "off") return Level::off;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

// Writes the level as the system names it ("warn", not spdlog's "warning"),
// padded to five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    std::string_view name = "info ";
    switch (message.level) {
      case spdlog::level::trace: name = "trace"; break;
      case spdlog::level::debug: name = "debug"; break;
      case spdlog::level::warn: name = "warn "; break;
      case spdlog::level::err: name = "error"; break;
      default: break;
    }
    out.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter when it hands it to several sinks, and the custom flag has to be
  // cloned along.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Appends lines to a file and rotates it, between two lines, once it has
// grown past its limit, so a program that runs for weeks cannot fill the
// disk.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes ownership of `file`. `size` must be its current length, because later growth is only
  // added up, not read back from the disk.
  FileSink(FileOutput output, std::FILE* file, std::uint64_t size)
      : output_(std::move(output)), file_(file), size_(size) {}
  ~FileSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  // Opens `output`'s file, rotating it first when it is already full.
  static std::shared_ptr<FileSink> open(const FileOutput& output) {
    std::error_code error;
    std::filesystem::create_directories(output.path.parent_path(), error);
    if (error) return nullptr;
    std::uint64_t size = std::filesystem::file_size(output.path, error);
    // A file that does not exist yet ends up here and counts as empty.
    if (error) size = 0;
    if (size > output.max_bytes) {
      rotate_file(output);
      size = 0;
    }
    std::FILE* file = std::fopen(output.path.c_str(), "ab");
    if (file == nullptr) return nullptr;
    // Read again after opening, so that the count starts from the real length even if the rotation
    // failed.
    size = std::filesystem::file_size(output.path, error);
    return std::make_shared<FileSink>(output, file, error ? 0 : size);
  }

 protected:
  // base_sink calls this with its mutex held, so file_ and size_ need no lock of their own.
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    // The check comes before the write, so a file may pass the limit by its last line. With a
    // limit of 300 and lines of 54 bytes, six lines make 324, and the seventh starts the fresh
    // file.
    if (size_ > output_.max_bytes) reopen_fresh();
    if (file_ == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    // Hands each line to the system at once, so it is not lost in the buffer if the program dies.
    std::fflush(file_);
    size_ += line.size();
  }
  void flush_() override {
    if (file_ != nullptr) std::fflush(file_);
  }

 private:
  // Moves the full file aside (or empties it); a rename that fails leaves
  // the file to be emptied, never to grow on.
  static void rotate_file(const FileOutput& output) {
    std::error_code error;
    if (output.when_full == WhenFull::keep_old) {
      std::filesystem::rename(output.path, output.old_path, error);
      if (!error) return;
    }
    std::filesystem::resize_file(output.path, 0, error);
  }

  // Needs an open file_. If the fopen below fails, file_ is null and size_ is 0; sink_it_ then
  // drops lines before counting them, so this is not entered again with a null file.
  void reopen_fresh() {
    // Closed before the rename: a handle kept open would go on writing to the file moved aside.
    std::fclose(file_);
    rotate_file(output_);
    file_ = std::fopen(output_.path.c_str(), "ab");
    size_ = 0;
  }

  FileOutput output_;
  std::FILE* file_;
  std::uint64_t size_;
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be registered before set_pattern, which compiles the pattern and looks up '*'
  // then. %^ and %$ enclose the coloured part, here the level alone.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%*%$ %v");
  return formatter;
}

std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks) {
  auto logger = std::make_shared<spdlog::logger>("lab", sinks.begin(), sinks.end());
  logger->set_formatter(make_formatter());
  // The filter has already decided by the time a line gets here; spdlog's own default of info
  // would drop debug and trace lines.
  logger->set_level(spdlog::level::trace);
  return logger;
}

spdlog::sink_ptr terminal_sink(bool color, Output output) {
  // `automatic` still leaves spdlog to check the terminal, so true permits colour but does not
  // force it.
  const auto mode = color ? spdlog::color_mode::automatic : spdlog::color_mode::never;
  if (output == Output::standard_output) return std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  return std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
}

std::shared_ptr<spdlog::logger> make_logger(bool color, Output output) {
  return make_logger(std::vector<spdlog::sink_ptr>{terminal_sink(color, output)});
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::trace: return "trace";
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
    case Level::off: return "off";
  }
  return "info";
}

// The longest matching name wins. With "lab_hub=trace, lab_hub::db=warn", the target
// "lab_hub::db::inner" matches 7 and then 11 characters and gets warn, whatever the order of the
// two.
Level Filter::level_for(std::string_view target) const {
  Level level = default_level;
  std::size_t best = 0;
  for (const auto& [name, directive] : targets) {
    // The rest after the name must start with "::", so "lab_hub" does not cover "lab_hubx".
    const bool covers = target == name || (target.size() > name.size() && target.starts_with(name) &&
                                           target.substr(name.size()).starts_with("::"));
    // With >=, the later of two directives for the same name wins.
    if (covers && name.size() >= best) {
      best = name.size();
      level = directive;
    }
  }
  return level;
}

std::optional<Filter> parse_filter(std::string_view text) {
  Filter filter;
  bool any = false;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view directive = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    directive = text::trim_ascii(directive);
    // Empty pieces, as from a trailing comma, are skipped and do not count as a directive.
    if (directive.empty()) continue;
    const auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // Level names are tried first, so a bare "debug" sets the default level and cannot name a
      // target. Any other bare name lets everything through for that target.
      if (auto level = parse_level(directive)) {
        filter.default_level = *level;
      } else if (valid_target(directive)) {
        filter.targets.emplace_back(std::string(directive), Level::trace);
      } else {
        return std::nullopt;
      }
    } else {
      const auto target = text::trim_ascii(directive.substr(0, eq));
      const auto level = parse_level(text::trim_ascii(directive.substr(eq + 1)));
      if (!level || !valid_target(target)) return std::nullopt;
      filter.targets.emplace_back(std::string(target), *level);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return filter;
}

void init(Filter filter, bool color, Output output) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
  s.output = output;
  s.logger = make_logger(color, output);
  // Raised after the filter is in place; this is what makes the level cached in each Logger out of
  // date.
  generation.fetch_add(1);
}

bool init_outputs(Filter filter, std::optional<TerminalOutput> terminal, std::optional<FileOutput> file) {
  std::vector<spdlog::sink_ptr> sinks;
  bool file_open = false;
  if (file) {
    // The file is opened before the mutex is taken, so other threads' logging does not wait for
    // the disk.
    if (auto sink = FileSink::open(*file)) {
      sinks.push_back(std::move(sink));
      file_open = true;
    }
  }
  // Keeps at least one sink. When this is only the fallback for a file that failed, `terminal` is
  // none and the output is plain.
  if (terminal || !file_open) {
    sinks.push_back(terminal_sink(terminal && terminal->colour, Output::standard_error));
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
  s.output = Output::standard_error;
  s.logger = make_logger(std::move(sinks));
  generation.fetch_add(1);
  return file_open;
}

std::optional<Filter> filter_from_env() {
  const char* text = std::getenv("LAB_LOG");
  if (text == nullptr || !text::is_valid_utf8(text)) return std::nullopt;
  return parse_filter(text);
}

void init_from_env(Output output, Colour colour) {
  const char* text = std::getenv("LAB_LOG");
  const bool unicode = text == nullptr || text::is_valid_utf8(text);
  std::optional<Filter> filter = filter_from_env();
  const int fd = output == Output::standard_output ? STDOUT_FILENO : STDERR_FILENO;
  bool color = colour != Colour::never && ::isatty(fd) == 1;
  // The presence of NO_COLOR counts, whatever its value.
  if (colour == Colour::when_terminal_unless_no_colour && std::getenv("NO_COLOR") != nullptr) color = false;
  // Must come before the warning below, which goes through the logger and the default filter set
  // here.
  init(filter.value_or(Filter{}), color, output);
  // Said once, when logging starts, so that a mistyped filter is not taken
  // for a quiet program. The text itself is not repeated: it may hold
  // anything.
  if (text != nullptr && !filter) {
    const Logger log{"lab_base::log"};
    log.warn("LAB_LOG is {}: logging at info", unicode ? "not a log filter" : "not valid Unicode");
  }
}

void set_observer(Observer observer) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.observer = std::move(observer);
}

namespace detail {

// The cache holds the generation above the low eight bits and the level in them: generation 1 with
// info (2) is 0x102. A new Logger's 0 carries generation 0, which never matches at first.
bool enabled(std::string_view target, Level level, std::atomic<std::uint64_t>& cache) {
  // Loaded before the filter is read. If an init slips in between, the new level is stored under
  // the old generation and the next check computes it again; the other order could keep an old
  // level under the new number.
  const std::uint64_t current = generation.load(std::memory_order_acquire);
  std::uint64_t cached = cache.load(std::memory_order_relaxed);
  if ((cached >> 8) != current) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    cached = (current << 8) | static_cast<std::uint64_t>(s.filter.level_for(target));
    cache.store(cached, std::memory_order_relaxed);
  }
  const auto threshold = static_cast<Level>(cached & 0xff);
  // `off` is the highest level, so it needs its own test to silence a target completely.
  return threshold != Level::off && level >= threshold;
}

void write(std::string_view target, Level level, std::string_view message) {
  auto& s = state();
  std::shared_ptr<spdlog::logger> logger;
  Observer observer;
  {
    std::lock_guard lock(s.mutex);
    if (!s.logger) s.logger = make_logger(false, s.output);
    // The copied pointer keeps the logger and its open file alive if another thread replaces it
    // during the write.
    logger = s.logger;
    observer = s.observer;
  }
  // The message is passed as an argument, so braces in it are not read as placeholders.
  logger->log(to_spdlog(level), "{}: {}", target, message);
  // Called without the mutex, so an observer may call set_observer or init without deadlock.
  if (observer) observer(level, target, message);
}

}  // namespace detail
}  // namespace lab::log
