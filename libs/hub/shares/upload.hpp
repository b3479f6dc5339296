#pragma once

// A share's upload: the console's pieces written to the staged files and
// hashed as they arrive, the files offered to the target PCs once every
// byte is in, and the upload given up when it cannot go on. Everything here
// blocks on the disk or the store: call it through the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hub/shares/share.hpp"
#include "hub/shares/share_settling.hpp"

namespace lab::hub::shares {

inline constexpr std::string_view kUploadUnfinished = "The files did not finish uploading.";
inline constexpr std::string_view kPcDisconnected = "PC disconnected";

// Every target still sending fails with `text`; the others keep their state.
void fail_pending_deliveries(Share& share, std::string_view text);

// Finishes every file that has all its bytes, from the current one on: its
// staged file (created empty when none is open) is flushed to the disk and
// closed, and its SHA-256 kept in lower-case hex. After the last file the
// upload is closed and `uploaded_at` = now. Nothing once the upload is
// closed. The error is the system's text (the file is closed).
std::optional<std::string> close_finished_files(Share& share, const std::filesystem::path& shares_folder,
                                                std::uint64_t now);

// Gives the upload up: the open staged file is closed, the upload closed,
// `uploaded_at` = now, and every target still sending fails with "The files
// did not finish uploading.".
void give_up_upload(Share& share, std::uint64_t now);

// One binary upload frame from console `console`. A frame that does not
// read, or a piece for a share this console did not start, is dropped with
// a debug line. A piece that does not fit its share, or that cannot be
// written, gives the upload up. A piece that ends the upload offers the
// files to the PCs (finish_upload); every change ends in finish_share.
void receive_upload_piece(const ShareEnd& end, std::uint64_t console, std::span<const std::uint8_t> frame);

// Offers the files of an uploaded share to its targets still sending,
// without waiting: the HubMessage `files` on each PC's queue. A PC that is
// gone, has no connection, or whose queue is full or closed fails with "PC
// disconnected". Then finish_share with the share's view. Takes the shares
// table lock and the "devices lock" one after the other, never together.
void finish_upload(const ShareEnd& end, const std::string& share_id);

}  // namespace lab::hub::shares
