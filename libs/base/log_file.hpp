#pragma once

// Log lines written to a file as well as (or instead of) standard error,
// with the file kept below a size: past it the file is moved aside (or
// dropped) and a fresh one starts, between two lines.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/log.hpp"

namespace lab::log {

enum class WhenFull : std::uint8_t {
  keep_old,    // the full file becomes `old_path`, replacing an older one
  start_fresh  // the full file is emptied
};

struct FileOutput {
  std::filesystem::path path;
  std::uint64_t max_bytes = 5 * 1024 * 1024;
  WhenFull when_full = WhenFull::keep_old;
  std::filesystem::path old_path;  // keep_old only
};

// Whether lines also go to standard error, and in colour.
struct TerminalOutput {
  bool colour = false;
};

// Sets the filter and the outputs. The file's folder is made with its
// parents; a file already larger than `max_bytes` is rotated first; lines
// are appended without colour. A file whose folder cannot be made or that
// cannot be opened is left out, and then the lines go to standard error
// even when `terminal` is none. Returns whether the file is written.
bool init_outputs(Filter filter, std::optional<TerminalOutput> terminal, std::optional<FileOutput> file);

// The filter LAB_LOG gives: none when it is missing, not valid UTF-8 or not
// a filter.
std::optional<Filter> filter_from_env();

}  // namespace lab::log
