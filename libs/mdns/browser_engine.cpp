/*
 * Turns mDNS responses about one service type into events and does no socket work itself: queries
 * and events gather in two lists until the caller takes them. on_datagram filters and decodes, and
 * apply files the records by name in maps for instances, SRV, TXT and addresses. check_instances
 * then joins these into a resolved service or asks for what is missing. on_time sends the planned
 * queries and repeats such questions, and next_wakeup tells when it is next needed. Time comes in
 * as an argument, and nothing here locks, so all calls belong on one thread.
 */
#include "mdns/browser_engine.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"

namespace lab::mdns {
namespace {

const log::Logger kLog{"lab_mdns"};

// DNS names are equal whatever the case of their ASCII letters, so "Avahi-Peer.local." and
// "avahi-peer.local." must share a key.
std::string name_key(const Name& name) {
  return text::ascii_lower(name_text(name));
}

bool is_link_local_v6(const boost::asio::ip::address& address) {
  return address.is_v6() && address.to_v6().is_link_local();
}

}  // namespace

// The first query is due at `start` itself, so the first on_time() from then on sends it.
BrowserEngine::BrowserEngine(Name service_type, std::uint16_t mdns_port, TimePoint start)
    : service_type_(std::move(service_type)), mdns_port_(mdns_port), next_query_(start) {}

void BrowserEngine::on_datagram(std::span<const std::uint8_t> bytes, const Peer& from, TimePoint now) {
  // Real responders answer from the mDNS port; anything else is not an mDNS
  // response (a legacy query of a neighbour, for one).
  if (from.port != mdns_port_) return;
  auto message = decode(bytes);
  if (!message) {
    kLog.debug("malformed mDNS datagram from {} dropped: {}", from.address.to_string(), message.error().describe());
    return;
  }
  if (!message->is_response()) return;
  if ((message->flags & (flags::opcode_mask | flags::rcode_mask)) != 0) return;
  // PTRs first, so that additionals before their PTR still count.
  for (const auto* section : {&message->answers, &message->additionals}) {
    for (const auto& record : *section)
      if (record.type() == rr::ptr) apply(record);
  }
  for (const auto* section : {&message->answers, &message->additionals}) {
    for (const auto& record : *section)
      if (record.type() != rr::ptr) apply(record);
  }
  // Once for the whole datagram, so records that arrive together give one event and no needless
  // questions.
  check_instances(now);
}

void BrowserEngine::apply(const Record& record) {
  if (record.klass != rr::class_in) return;
  const bool goodbye = record.ttl == 0;
  if (const auto* ptr = std::get_if<PtrData>(&record.data)) {
    // The target needs at least one label in front of the type; the bare type names no instance.
    if (!(record.name == service_type_) || !(ptr->target.labels.size() > service_type_.labels.size()) ||
        !ptr->target.ends_with(service_type_))
      return;
    const std::string key = name_key(ptr->target);
    if (goodbye) {
      const auto found = instances_.find(key);
      if (found == instances_.end()) return;
      // An instance that was never reported goes without an event, so readers hear of no removal
      // they cannot place.
      if (found->second.reported) events_.push_back(ServiceRemoved{name_text(found->second.name)});
      instances_.erase(found);
      return;
    }
    // A repeated PTR leaves the entry alone; replacing it would report the service again and
    // restart its follow-ups.
    instances_.try_emplace(key, Instance{.name = ptr->target});
    return;
  }
  const std::string key = name_key(record.name);
  if (const auto* srv = std::get_if<SrvData>(&record.data)) {
    if (goodbye) {
      srv_.erase(key);
    } else {
      srv_[key] = *srv;
    }
  } else if (const auto* txt = std::get_if<TxtData>(&record.data)) {
    if (goodbye) {
      txt_.erase(key);
    } else {
      txt_[key] = *txt;
    }
  } else {
    boost::asio::ip::address address;
    if (const auto* a = std::get_if<AData>(&record.data)) {
      address = boost::asio::ip::address_v4(a->address);
    } else {
      address = boost::asio::ip::address_v6(std::get<AaaaData>(record.data).address);
    }
    // A link-local address is of use only with its interface, which the record does not carry.
    if (is_link_local_v6(address)) return;
    auto& known = addresses_[key];
    if (goodbye) {
      std::erase(known, address);
    } else if (std::ranges::find(known, address) == known.end()) {
      known.push_back(address);
    }
  }
}

void BrowserEngine::check_instances(TimePoint now) {
  Message follow_up{};
  for (auto& [key, instance] : instances_) {
    const auto srv = srv_.find(key);
    const auto txt = txt_.find(key);
    const std::vector<boost::asio::ip::address>* addresses = nullptr;
    if (srv != srv_.end()) {
      const auto found = addresses_.find(name_key(srv->second.target));
      if (found != addresses_.end() && !found->second.empty()) addresses = &found->second;
    }
    if (srv != srv_.end() && txt != txt_.end() && addresses != nullptr) {
      // Reported again only when the addresses grow: after a report with one, a second address
      // makes 2 > 1 and gives a new event.
      if (!instance.reported || addresses->size() > instance.reported_addresses) {
        events_.push_back(ResolvedService{.full_name = name_text(instance.name),
                                          .host = name_text(srv->second.target),
                                          .port = srv->second.port,
                                          .txt = txt->second.strings,
                                          .addresses = *addresses});
        instance.reported = true;
        instance.reported_addresses = addresses->size();
      }
      continue;
    }
    if (instance.follow_ups >= kFollowUpTries) continue;
    // Datagrams can arrive in quick succession, and each leads here; the gap keeps them from
    // repeating the same questions.
    if (instance.last_follow_up && now - *instance.last_follow_up < kQueryGap) continue;
    if (srv == srv_.end()) follow_up.questions.push_back({.name = instance.name, .type = rr::srv});
    if (txt == txt_.end()) follow_up.questions.push_back({.name = instance.name, .type = rr::txt});
    // The host's name comes from the SRV record, so its addresses can be asked for only once that
    // is known.
    if (srv != srv_.end() && addresses == nullptr) {
      follow_up.questions.push_back({.name = srv->second.target, .type = rr::a});
      follow_up.questions.push_back({.name = srv->second.target, .type = rr::aaaa});
    }
    ++instance.follow_ups;
    instance.last_follow_up = now;
  }
  if (!follow_up.questions.empty()) outgoing_.push_back({encode(follow_up), std::nullopt});
}

void BrowserEngine::on_time(TimePoint now) {
  if (queries_sent_ < kQueries && next_query_ <= now) {
    Message query{.questions = {{.name = service_type_, .type = rr::ptr}}};
    outgoing_.push_back({encode(query), std::nullopt});
    ++queries_sent_;
    // Counted from the planned time, not from `now`, so a late call does not shift the later
    // queries.
    next_query_ += kQueryGap;
  }
  check_instances(now);
}

std::optional<TimePoint> BrowserEngine::next_wakeup() const {
  std::optional<TimePoint> next;
  if (queries_sent_ < kQueries) next = next_query_;
  for (const auto& [key, instance] : instances_) {
    // An unreported instance gets its first follow-up in the same call that stores it, so only
    // repeats need a timer.
    if (instance.reported || instance.follow_ups >= kFollowUpTries || !instance.last_follow_up) continue;
    const auto due = *instance.last_follow_up + kQueryGap;
    if (!next || due < *next) next = due;
  }
  return next;
}

std::vector<Outgoing> BrowserEngine::take_outgoing() {
  return std::exchange(outgoing_, {});
}

std::vector<BrowseEvent> BrowserEngine::take_events() {
  return std::exchange(events_, {});
}

}  // namespace lab::mdns
