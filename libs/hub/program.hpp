#pragma once

#include <filesystem>
#include <optional>

namespace lab::hub {

// Runs the console program's async runtime with the embedded hub (data in
// `data_dir`, or in memory when none) until SIGINT or SIGTERM. The signal
// fires the hub's stop signal; open connections get a short grace, then the
// runtime stops. Returns the exit status (0).
int run_console_program(std::optional<std::filesystem::path> data_dir);

}  // namespace lab::hub
