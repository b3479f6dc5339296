#include "hub/core/state.hpp"

#include <system_error>

#include "security/fingerprint.hpp"

namespace lab::hub::core {

HubState::HubState(HubConfig config_in, store::Database database, security::LabCa ca_in,
                   security::TlsContext agent_tls_in, std::optional<security::TlsContext> console_tls_in,
                   const Clock& clock_in)
    : config(std::move(config_in)),
      clock(clock_in),
      store(std::move(database)),
      ca(std::move(ca_in)),
      lab_fingerprint(security::fingerprint(ca.cert_der)),
      agent_tls(std::move(agent_tls_in)),
      console_tls(std::move(console_tls_in)),
      lab_name("lab name lock", config.lab_name),
      room("room lock", default_room()) {}

HubState::~HubState() {
  // Without a data folder the shares folder is this run's own temporary one.
  if (!config.data_dir && !shares_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(shares_folder, ignored);
  }
}

}  // namespace lab::hub::core
