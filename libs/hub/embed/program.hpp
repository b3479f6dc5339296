#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

namespace lab::hub::embed {

// Reads the console program's command line. tutorbay takes no arguments
// but --help (-h): its settings come from the environment. Returns none to
// run; or, after writing the usage to `out` (--help, status 0) or an
// unknown argument and the usage to `err` (status 2), the exit status.
std::optional<int> read_program_arguments(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Runs the console program's async runtime with the embedded hub (data in
// `data_dir`, or in memory when none) until SIGINT or SIGTERM. The signal
// fires the hub's stop signal; open connections get a short grace, then the
// runtime stops. A hub that cannot serve (a port in use, data that cannot
// be opened) or stops with an error ends the run at once. Returns the exit
// status: 0 after a stop signal, 1 when the hub failed.
int run_console_program(std::optional<std::filesystem::path> data_dir);

}  // namespace lab::hub::embed
