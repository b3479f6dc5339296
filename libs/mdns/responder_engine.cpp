/*
 * Turns registered services into DNS records and queues encoded mDNS datagrams; it opens no socket
 * and reads no clock, so the caller passes in bytes and times. The record set is not stored: it is
 * derived from the service map and the address list whenever it is needed. Changes to the map take
 * a snapshot of that set first, and the difference afterwards becomes the goodbyes. Queries are
 * matched against the same derived set. Output collects in one queue until the caller takes it, so
 * the order of queueing is the order of sending.
 */
#include "mdns/responder_engine.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"

namespace lab::mdns {
namespace {

const log::Logger kLog{"lab_mdns"};

constexpr std::uint16_t kResponseFlags = flags::response | flags::authoritative;

// DNS names compare without regard to ASCII case, so registering and unregistering must both build
// the map key here. "Lab._x._tcp.local" and "lab._x._tcp.local" then name one service.
std::string name_key(const Name& name) {
  return text::ascii_lower(name_text(name));
}

// Two records say the same thing when only their TTL or cache-flush bit differ.
bool same_record(const Record& a, const Record& b) {
  return a.name == b.name && a.klass == b.klass && a.data == b.data;
}

// The first copy wins: a later record that differs only in TTL or cache-flush bit is dropped, not
// merged.
void add_unique(std::vector<Record>& records, const Record& record) {
  if (std::ranges::none_of(records, [&](const Record& r) { return same_record(r, record); })) records.push_back(record);
}

bool contains(const std::vector<Record>& records, const Record& record) {
  return std::ranges::any_of(records, [&](const Record& r) { return same_record(r, record); });
}

const Name& meta_name() {
  static const Name name{{"_services", "_dns-sd", "_udp", "local"}};
  return name;
}

}  // namespace

Result<CheckedService> check_service(const ServiceEntry& service) {
  if (service.instance.empty()) return fail(Errc::invalid_input, "the service instance name is empty");
  // A label's length must fit the DNS limit, and the instance is one single label: dots inside it
  // do not split it, so it is counted whole.
  if (service.instance.size() > 63) {
    return fail(Errc::invalid_input,
                fmt::format("the service instance name is {} bytes long; a DNS label holds at most 63",
                            service.instance.size()));
  }
  CheckedService checked;
  LAB_TRY(checked.type, parse_name(service.type), "service type");
  LAB_TRY(checked.host, parse_name(service.host), "host name");
  checked.full_name.labels.push_back(service.instance);
  checked.full_name.labels.insert(checked.full_name.labels.end(), checked.type.labels.begin(),
                                  checked.type.labels.end());
  // Checked after joining, because an instance and a type that are each acceptable can still be
  // too long together.
  if (checked.full_name.wire_length() > 255) {
    return fail(Errc::invalid_input, "the full service name is longer than 255 bytes");
  }
  for (const auto& entry : service.txt) {
    // Each TXT string is written behind a single length byte, which cannot express more than 255.
    if (entry.size() > 255) return fail(Errc::invalid_input, "a TXT entry is longer than 255 bytes");
  }
  checked.port = service.port;
  checked.txt = service.txt;
  return checked;
}

ResponderEngine::ResponderEngine(std::vector<boost::asio::ip::address> addresses, std::uint16_t mdns_port)
    : addresses_(std::move(addresses)), mdns_port_(mdns_port) {}

std::vector<Record> ResponderEngine::records_of(const CheckedService& service) const {
  std::vector<Record> records;
  // The two PTRs carry no cache-flush bit because other hosts may publish PTRs under the same
  // names; the bit would make browsers discard those. The SRV, TXT and address records belong to
  // this responder alone.
  records.push_back({.name = service.type, .ttl = kServiceTtl, .data = PtrData{service.full_name}});
  records.push_back({.name = meta_name(), .ttl = kServiceTtl, .data = PtrData{service.type}});
  records.push_back({.name = service.full_name,
                     .cache_flush = true,
                     .ttl = kHostTtl,
                     .data = SrvData{.port = service.port, .target = service.host}});
  records.push_back({.name = service.full_name, .cache_flush = true, .ttl = kServiceTtl, .data = TxtData{service.txt}});
  for (const auto& address : addresses_) {
    Record record{.name = service.host, .cache_flush = true, .ttl = kHostTtl};
    if (address.is_v4()) {
      record.data = AData{address.to_v4().to_bytes()};
    } else {
      record.data = AaaaData{address.to_v6().to_bytes()};
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Services share records, so duplicates are removed. Two services of one type on one host with one
// address give 2 x 5 = 10 records, of which the meta PTR and the address record repeat: 8 remain.
std::vector<Record> ResponderEngine::all_records() const {
  std::vector<Record> records;
  for (const auto& [key, published] : services_)
    for (const auto& record : records_of(published.service)) add_unique(records, record);
  return records;
}

// `before` must be taken before the map changes. A record still backed by another service gets no
// goodbye: removing one of two services on a host withdraws its PTR, SRV and TXT but keeps the
// host's addresses.
void ResponderEngine::say_goodbye(const std::vector<Record>& before) {
  const auto after = all_records();
  Message goodbye{.flags = kResponseFlags};
  for (auto record : before) {
    if (contains(after, record)) continue;
    record.ttl = 0;
    goodbye.answers.push_back(std::move(record));
  }
  // No destination means multicast.
  if (!goodbye.answers.empty()) outgoing_.push_back({encode(goodbye), std::nullopt});
}

void ResponderEngine::announce(const Published& published) {
  Message announcement{.flags = kResponseFlags, .answers = records_of(published.service)};
  outgoing_.push_back({encode(announcement), std::nullopt});
}

Result<std::string> ResponderEngine::register_service(const ServiceEntry& service, TimePoint now) {
  if (shut_down_) return fail(Errc::closed, "the mDNS responder has shut down");
  LAB_TRY(auto checked, check_service(service));
  // The text and the key are both made before `checked` is moved into the map.
  std::string full = name_text(checked.full_name);
  const auto before = all_records();
  std::string key = name_key(checked.full_name);
  services_.insert_or_assign(
      std::move(key), Published{.service = std::move(checked), .announcements_left = 2, .next_announcement = now});
  // Goodbyes are queued ahead of the announcement. When a replacement changes the port, the old
  // SRV is withdrawn first and the new one follows.
  say_goodbye(before);
  // The new entry is due at `now`, so this sends its first announcement at once and leaves one for
  // `now` + 1 s. Other services that are due are announced too.
  on_time(now);
  return full;
}

bool ResponderEngine::unregister(std::string_view full_name, TimePoint now) {
  (void)now;
  auto name = parse_name(full_name);
  if (!name) return false;
  const auto found = services_.find(name_key(*name));
  if (found == services_.end()) return false;
  const auto before = all_records();
  services_.erase(found);
  say_goodbye(before);
  return true;
}

void ResponderEngine::shutdown(TimePoint now) {
  (void)now;
  if (shut_down_) return;
  const auto before = all_records();
  // Cleared before the comparison, so nothing counts as still published and every record gets its
  // goodbye. The queue is kept: the caller still has to take and send it.
  services_.clear();
  say_goodbye(before);
  shut_down_ = true;
}

void ResponderEngine::on_datagram(std::span<const std::uint8_t> bytes, const Peer& from, TimePoint now) {
  (void)now;
  if (shut_down_) return;
  auto message = decode(bytes);
  if (!message) {
    kLog.debug("malformed mDNS datagram from {} dropped: {}", from.address.to_string(), message.error().describe());
    return;
  }
  // Responses are for browsers; this responder does no conflict handling.
  if (message->is_response()) return;
  // Only standard queries are answered; a nonzero opcode or response code drops the message
  // silently.
  if ((message->flags & (flags::opcode_mask | flags::rcode_mask)) != 0) return;
  answer(*message, from);
}

// Sorts the matches of all questions into at most two responses, one multicast and one unicast. A
// query that matches nothing queues nothing.
void ResponderEngine::answer(const Message& query, const Peer& from) {
  const bool legacy = from.port != mdns_port_;
  const auto records = all_records();
  std::vector<Record> unicast;
  std::vector<Record> multicast;
  for (const auto& question : query.questions) {
    if (question.klass != rr::class_in && question.klass != rr::any) continue;
    auto& bucket = (legacy || question.unicast_response) ? unicast : multicast;
    for (const auto& record : records) {
      if (record.name == question.name && (question.type == rr::any || question.type == record.type()))
        add_unique(bucket, record);
    }
  }
  // Adds what a browser would ask for next. A PTR to an instance brings its SRV and TXT, and each
  // SRV, whether an answer or just added, brings its host's addresses. The meta PTR points to a
  // type, which owns no SRV or TXT, so it adds nothing.
  const auto additionals_for = [&](const std::vector<Record>& answers) {
    std::vector<Record> extra;
    for (const auto& answer : answers) {
      const auto* ptr = std::get_if<PtrData>(&answer.data);
      if (ptr == nullptr) continue;
      for (const auto& record : records) {
        if (record.name == ptr->target && (record.type() == rr::srv || record.type() == rr::txt))
          add_unique(extra, record);
      }
    }
    // A copy, because the loop below appends to `extra` and would otherwise invalidate its own
    // iteration.
    std::vector<Record> with_srv = answers;
    with_srv.insert(with_srv.end(), extra.begin(), extra.end());
    for (const auto& answer : with_srv) {
      const auto* srv = std::get_if<SrvData>(&answer.data);
      if (srv == nullptr) continue;
      for (const auto& record : records) {
        if (record.name == srv->target && (record.type() == rr::a || record.type() == rr::aaaa))
          add_unique(extra, record);
      }
    }
    // An "any" question for an instance already has SRV and TXT as answers, so only the addresses
    // stay here.
    std::erase_if(extra, [&](const Record& r) { return contains(answers, r); });
    return extra;
  };
  if (!multicast.empty()) {
    Message response{.flags = kResponseFlags, .answers = multicast, .additionals = additionals_for(multicast)};
    outgoing_.push_back({encode(response), std::nullopt});
  }
  if (!unicast.empty()) {
    Message response{.flags = kResponseFlags, .answers = unicast, .additionals = additionals_for(unicast)};
    if (legacy) {
      response.id = query.id;
      response.questions = query.questions;
      for (auto* section : {&response.answers, &response.additionals}) {
        for (auto& record : *section) {
          // For example, 4500 and 120 both become 10.
          record.ttl = std::min(record.ttl, kLegacyTtlCap);
          record.cache_flush = false;
        }
      }
    }
    outgoing_.push_back({encode(response), from});
  }
}

void ResponderEngine::on_time(TimePoint now) {
  if (shut_down_) return;
  for (auto& [key, published] : services_) {
    if (published.announcements_left > 0 && published.next_announcement <= now) {
      announce(published);
      --published.announcements_left;
      // Counted from the planned time, not from `now`, so a late call does not shift the schedule.
      published.next_announcement += kAnnounceGap;
    }
  }
}

// Services with no announcements left are ignored; with none pending there is no wake-up at all,
// which also holds after shutdown.
std::optional<TimePoint> ResponderEngine::next_wakeup() const {
  std::optional<TimePoint> next;
  for (const auto& [key, published] : services_) {
    if (published.announcements_left > 0 && (!next || published.next_announcement < *next))
      next = published.next_announcement;
  }
  return next;
}

std::vector<Outgoing> ResponderEngine::take_outgoing() {
  // Leaves the queue empty, so each datagram is handed out once.
  return std::exchange(outgoing_, {});
}

}  // namespace lab::mdns
