#pragma once

// A file share: files a teacher sends to PCs, staged on the hub until every
// target PC has fetched them or given up.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/shares/staged_file.hpp"
#include "protocol/hub_message.hpp"
#include "protocol/records.hpp"

namespace lab::hub::shares {

// One target PC's delivery: sending until the PC reports.
// Where a share's audit row is.
enum class ShareAudit : std::uint8_t { none, writing, written };

struct ShareTarget {
  protocol::DeliveryStatus status = protocol::DeliveryStatus::sending;
  std::optional<std::string> error;
};

struct Share {
  std::string id;     // 32 lower-case hex digits, chosen by the console
  std::string by;     // the sender's account name (sent to PCs as `from`)
  std::string actor;  // the sender's audit actor
  // The files in request order; a file's bytes are staged in the share's
  // folder under its index in decimal.
  std::vector<protocol::SharedFile> files;
  // The device ids as the console sent them; none for every online PC.
  std::optional<std::vector<std::string>> asked_targets;
  std::map<std::string, ShareTarget> targets;  // by device id
  std::uint64_t created_at = 0;                // ms
  std::optional<std::uint64_t> uploaded_at;    // set when the upload ended
  std::optional<std::uint64_t> settled_at;     // set when no target was sending any more
  // The "share_files" audit row: written once, by the task that settles
  // the share first; until it is written, no settled view goes out.
  ShareAudit audit = ShareAudit::none;

  // The upload, fed only by the console that asked for the share.
  std::uint64_t console = 0;
  UploadState file_state = UploadState::none_open;
  // The staged file of `current_file` while it is open, with the running
  // SHA-256 of its bytes; shared by copies of the record, of which the
  // table holds the only one that lasts.
  std::shared_ptr<StagedWriter> open_file;
  std::size_t current_file = 0;     // the file whose bytes arrive now
  std::uint64_t received = 0;       // its bytes so far
  std::uint64_t last_piece_at = 0;  // ms; the creation time before the first piece
};

}  // namespace lab::hub::shares
