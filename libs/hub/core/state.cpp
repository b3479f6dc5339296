#include "hub/core/state.hpp"

#include <system_error>

#include "hub/core/saved_settings.hpp"

namespace lab::hub::core {

HubState::HubState(HubConfig config_in, store::Database database, Trust trust_in, HubFolders folders_in,
                   const Clock& clock_in)
    : config(std::move(config_in)),
      clock(clock_in),
      store(std::move(database)),
      trust(std::move(trust_in)),
      folders(std::move(folders_in)),
      lab(config.lab_name, default_room()),
      usage(store, clock) {}

accounts::AccountParts HubState::account_parts(BlockingPool& pool) {
  return accounts::AccountParts{.pool = pool,
                                .store = store,
                                .clock = clock,
                                .events = events,
                                .audit = audit,
                                .sessions = sessions,
                                .failures = failures,
                                .pin_checks = pin_checks};
}

HubState::~HubState() {
  // Without a data folder the shares folder is this run's own temporary one.
  if (!config.data_dir && !folders.shares.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folders.shares, ignored);
  }
}

}  // namespace lab::hub::core
