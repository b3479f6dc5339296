#pragma once

#include <optional>
#include <string_view>

#include "hub/store/database.hpp"
#include "protocol/records.hpp"

namespace lab::hub::usage {

// Whether usage reports are on (the "usage_reports" setting is not "off"),
// whether this hub sends them at all (`sends`: it has a report address),
// when the last report went out ("usage_sent_at", read as an unsigned
// decimal with an optional leading "+") and why the last attempt failed
// ("usage_error" when not empty). A setting that cannot be read counts as
// missing. Takes "store lock" for each read.
protocol::UsageView usage_view(store::Store& store, bool sends);

// "usage_sent_at" as a number: an optional "+", then digits only, within
// the unsigned 64-bit range.
std::optional<std::uint64_t> read_sent_at(std::string_view text);

}  // namespace lab::hub::usage
