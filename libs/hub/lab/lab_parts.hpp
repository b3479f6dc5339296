#pragma once

// The lab administration's parts (core/lab_parts.hpp) under their name in
// lab/, with the audit trail and the announcer they reach complete.

#include "hub/audit/audit_trail.hpp"
#include "hub/core/lab_parts.hpp"
#include "hub/discovery/announcement.hpp"

namespace lab::hub::lab {

using LabParts = core::LabParts;

}  // namespace lab::hub::lab
