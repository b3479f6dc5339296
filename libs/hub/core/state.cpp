#include "hub/core/state.hpp"

#include <system_error>

#include "hub/core/saved_settings.hpp"
#include "hub/pcs/commands.hpp"
#include "hub/usage/usage_report.hpp"
#include "hub/usage/usage_sampler.hpp"
#include "hub/usage/usage_settings.hpp"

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

AdmitParts HubState::admit_parts(BlockingPool& pool) {
  return AdmitParts{.pool = pool,
                    .store = store,
                    .ca = trust.ca,
                    .clock = clock,
                    .devices = devices,
                    .events = events,
                    .admitting = admitting};
}

pcs::CommandParts HubState::command_parts(BlockingPool& pool) {
  return pcs::CommandParts{.devices = devices,
                           .pending = pending,
                           .rules = pc_rules,
                           .store = store,
                           .audit = audit,
                           .pool = pool,
                           .clock = clock,
                           .ack_timeout = config.ack_timeout};
}

usage::SampleParts HubState::sample_parts() {
  return {.consoles = consoles, .sessions = sessions, .devices = devices, .usage = usage};
}

usage::ReportSources HubState::report_sources() {
  return {.store = store, .usage = usage, .devices = devices, .lab = lab, .lab_fingerprint = trust.lab_fingerprint};
}

usage::SettingsParts HubState::settings_parts() {
  return {.store = store, .audit = audit, .events = events, .sends = config.report_url.has_value()};
}

HubState::~HubState() {
  // Without a data folder the shares folder is this run's own temporary one.
  if (!config.data_dir && !folders.shares.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folders.shares, ignored);
  }
}

}  // namespace lab::hub::core
