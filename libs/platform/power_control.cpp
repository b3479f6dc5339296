/*
 * Builds the argument lists for shutdown.exe and systemctl; `restart` changes only the first
 * element, and the message stays one element despite its spaces.
 */
#include "platform/power_control.hpp"

namespace lab::platform {

std::vector<std::string> shutdown_exe_arguments(bool restart) {
  return {restart ? "/r" : "/s", "/t", "0", "/f", "/d", "p:0:0", "/c", "PLOVEN Lab: the teacher"};
}

std::vector<std::string> systemctl_power_arguments(bool restart) {
  return {restart ? "reboot" : "poweroff", "--check-inhibitors=no", "--message=PLOVEN Lab: the teacher"};
}

}  // namespace lab::platform
