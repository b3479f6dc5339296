#pragma once

// How a share looks to the consoles, and its end: once no target is
// sending any more, its staged files are removed and one audit row is
// written.

#include <string>

#include "base/clock.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "hub/shares/share.hpp"
#include "hub/shares/shares_table.hpp"
#include "protocol/records.hpp"

namespace lab::hub::shares {

// True once the upload has ended and no target is sending.
bool share_settled(const Share& share);

// The share as consoles see it, its targets in device id order.
protocol::ShareView share_view(const Share& share);

// The audit detail: up to five file names, then the total size in MB with
// one decimal ("a, b, c, d, e, … (+2) · 3.0 MB").
std::string share_detail(const Share& share);

// What finish_share works with; each must outlive the call.
struct ShareEnd {
  SharesTable& shares;
  audit::AuditTrail& audit;
  const core::Devices& devices;
  core::EventBroadcast& events;
  const Clock& clock;
};

// Sends share{view} to the consoles. When `view` says done, first closes the
// share once: removes its staged files, sets settled_at (once) and, unless
// done before, writes the "share_files" audit row, logs "files settled on
// every PC" and sends the share as it is after the row (not `view`). A done
// view that comes while another call writes the row is not sent: that call
// sends the share after its row, so the consoles never see a settled share
// whose row is not there yet. Blocking (files and the store): call it
// through the blocking pool. Takes the shares table lock alone, then the
// store's and the devices' locks after it is released, then the shares table
// lock alone again.
void finish_share(const ShareEnd& end, const std::string& share_id, protocol::ShareView view);

}  // namespace lab::hub::shares
