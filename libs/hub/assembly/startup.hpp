#pragma once

#include <filesystem>
#include <memory>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "hub/core/config.hpp"

namespace lab::hub::assembly {

struct HubState;

// Makes a folder and its missing parents; the folders made here are
// readable by their owner only (0700), and `path` itself is narrowed to
// 0700 when it exists already.
[[nodiscard]] Result<> make_private_folder(const std::filesystem::path& path);

// Turns a configuration into a running hub's shared state: the folders,
// hub.db opened and migrated, the lab CA loaded or made, a new hub server
// certificate and the TLS configurations, the PCs and saved settings
// restored; then prunes old audit rows, counts the start in today's
// usage record and makes the dummy PIN hash (once per process, so that no
// login pays for it). Opens no socket and starts no task.
// Returns the first error met; everything built so far is dropped.
[[nodiscard]] Result<std::shared_ptr<HubState>> start_hub(core::HubConfig config,
                                                          const Clock& clock = SystemClock::instance());

}  // namespace lab::hub::assembly
