#pragma once

#include <filesystem>
#include <optional>

namespace lab::hub::embed {

// Runs the console program's async runtime with the embedded hub (data in
// `data_dir`, or in memory when none) until SIGINT or SIGTERM. The signal
// fires the hub's stop signal; open connections get a short grace, then the
// runtime stops. A hub that cannot serve (a port in use, data that cannot
// be opened) or stops with an error ends the run at once. Returns the exit
// status: 0 after a stop signal, 1 when the hub failed.
int run_console_program(std::optional<std::filesystem::path> data_dir);

}  // namespace lab::hub::embed
