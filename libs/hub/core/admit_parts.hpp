#pragma once

// The parts of the hub that admitting a paired PC works with, borrowed for
// one admission. The pairing session and the dispatcher build it with
// HubState::admit_parts(); each reference must outlive the admission.

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "hub/core/pairing.hpp"
#include "hub/store/database.hpp"
#include "security/lab_ca.hpp"

namespace lab::hub::core {

struct AdmitParts {
  BlockingPool& pool;
  store::Store& store;
  const security::LabCa& ca;
  const Clock& clock;
  Devices& devices;
  EventBroadcast& events;
  Admissions& admissions;
};

}  // namespace lab::hub::core
