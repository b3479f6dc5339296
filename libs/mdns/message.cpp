/*
 * Translates between DNS datagrams and Message values, and between names and their escaped text.
 * Decoding runs a bounds-checked cursor over the datagram, section by section, and gives up on the
 * whole message at the first malformed field. Encoding appends to one buffer whose table of
 * earlier names lasts for the entire message, so the header must be written first and everything
 * in wire order. Records of types outside the five handled here are stepped over while decoding,
 * so a decoded message can hold fewer records than its header announced.
 */
#include "mdns/message.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/text.hpp"

namespace lab::mdns {
namespace {

constexpr std::size_t kMaxLabel = 63;
// Counted as on the wire: a length byte for each label and the closing zero are included.
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kHeaderSize = 12;
// The most compression pointers one name may follow. Every pointer must go
// further back than the last, so this only bounds the work on long chains.
constexpr int kMaxJumps = 128;

// A cursor over one datagram. It does not own the bytes, which must outlive it. The reads that
// return a Result check their bounds; skip() and bytes() do not, so a caller must first have
// compared the count with the end of the data.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const noexcept { return pos_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  void skip(std::size_t count) noexcept { pos_ += count; }

  Result<std::uint16_t> u16() {
    if (pos_ + 2 > bytes_.size()) return fail(Errc::invalid_input, "datagram ends inside a field");
    const auto value = static_cast<std::uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return value;
  }

  Result<std::uint32_t> u32() {
    LAB_TRY(auto high, u16());
    LAB_TRY(auto low, u16());
    return (std::uint32_t{high} << 16) | low;
  }

  // Reads a name, following compression pointers. `at` wanders through the datagram while pos_
  // moves only once, to just behind the name as it stands here: after the closing zero, or after
  // the first pointer if there is one. A pointer of C0 0C leads to offset 12, the first byte
  // behind the header.
  Result<Name> name() {
    Name name;
    // Starts at 1 for the closing zero. Labels reached through pointers count too, so a short
    // datagram cannot unfold into an overlong name.
    std::size_t wire = 1;
    std::size_t at = pos_;
    std::size_t lowest = pos_;
    bool jumped = false;
    int jumps = 0;
    while (true) {
      if (at >= bytes_.size()) return fail(Errc::invalid_input, "name runs past the end of the datagram");
      const std::uint8_t length = bytes_[at];
      if ((length & 0xC0) == 0xC0) {
        if (at + 1 >= bytes_.size()) return fail(Errc::invalid_input, "name runs past the end of the datagram");
        const std::size_t target = (std::size_t{length & 0x3Fu} << 8) | bytes_[at + 1];
        // `lowest` begins at the name's own start and falls with every jump, so each target is
        // strictly smaller than the one before and a loop is impossible.
        if (target >= lowest) return fail(Errc::invalid_input, "compression pointer does not point backwards");
        if (++jumps > kMaxJumps) return fail(Errc::invalid_input, "too many compression pointers in a name");
        if (!jumped) pos_ = at + 2;
        jumped = true;
        lowest = target;
        at = target;
        continue;
      }
      // Top bits 01 or 10 are neither a plain length nor a pointer; read as a length, such a byte
      // would be at least 64.
      if ((length & 0xC0) != 0) return fail(Errc::invalid_input, "label longer than 63 bytes");
      if (length == 0) {
        if (!jumped) pos_ = at + 1;
        return name;
      }
      if (at + 1 + length > bytes_.size()) return fail(Errc::invalid_input, "name runs past the end of the datagram");
      wire += 1 + std::size_t{length};
      if (wire > kMaxName) return fail(Errc::invalid_input, "name longer than 255 bytes");
      name.labels.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), length);
      at += 1 + std::size_t{length};
    }
  }

  std::span<const std::uint8_t> bytes(std::size_t count) const noexcept { return bytes_.subspan(pos_, count); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

Result<Question> read_question(Reader& in) {
  Question question;
  LAB_TRY(question.name, in.name(), "question");
  LAB_TRY(question.type, in.u16(), "question");
  LAB_TRY(auto klass, in.u16(), "question");
  // mDNS borrows the top bit of the class to ask for a unicast answer. 0x8001 therefore splits
  // into the flag and class 1.
  question.unicast_response = (klass & 0x8000) != 0;
  question.klass = klass & 0x7FFF;
  return question;
}

// Reads the data of one record, which must stop exactly at `end`. The caller has checked that
// `end` lies within the datagram, and the unchecked reads below depend on that. A name in the data
// may point to earlier parts of the datagram, but the cursor itself still has to land on `end`.
Result<RecordData> read_data(Reader& in, std::uint16_t type, std::size_t end) {
  const auto must_end = [&](RecordData data) -> Result<RecordData> {
    if (in.position() != end) return fail(Errc::invalid_input, "record data does not match its length");
    return data;
  };
  switch (type) {
    case rr::ptr: {
      LAB_TRY(auto target, in.name());
      return must_end(PtrData{std::move(target)});
    }
    case rr::srv: {
      SrvData srv;
      LAB_TRY(srv.priority, in.u16());
      LAB_TRY(srv.weight, in.u16());
      LAB_TRY(srv.port, in.u16());
      LAB_TRY(srv.target, in.name());
      return must_end(std::move(srv));
    }
    case rr::txt: {
      TxtData txt;
      while (in.position() < end) {
        const std::size_t length = in.bytes(1)[0];
        in.skip(1);
        // The string is measured against its record and not the datagram, otherwise it could
        // swallow the start of the next record.
        if (in.position() + length > end) return fail(Errc::invalid_input, "TXT string runs past its record");
        const auto text = in.bytes(length);
        txt.strings.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
        in.skip(length);
      }
      // An empty TXT record is one empty string on the wire; either form
      // reads as no strings.
      if (txt.strings.size() == 1 && txt.strings[0].empty()) txt.strings.clear();
      return must_end(std::move(txt));
    }
    case rr::a: {
      if (end - in.position() != 4) return fail(Errc::invalid_input, "record data does not match its length");
      AData a;
      std::ranges::copy(in.bytes(4), a.address.begin());
      in.skip(4);
      return a;
    }
    // A type added to known_type() needs its own case here, or its data would be taken for a
    // 16-byte address.
    default: {  // rr::aaaa; the caller skips every other type
      if (end - in.position() != 16) return fail(Errc::invalid_input, "record data does not match its length");
      AaaaData aaaa;
      std::ranges::copy(in.bytes(16), aaaa.address.begin());
      in.skip(16);
      return aaaa;
    }
  }
}

bool known_type(std::uint16_t type) noexcept {
  return type == rr::ptr || type == rr::srv || type == rr::txt || type == rr::a || type == rr::aaaa;
}

// Appends the records of one section to `out`. After a failure `out` may hold the records read so
// far; decode() then discards the whole message.
Result<> read_records(Reader& in, std::uint16_t count, std::vector<Record>& out) {
  for (std::uint16_t i = 0; i < count; ++i) {
    Record record;
    LAB_TRY(record.name, in.name(), "record");
    LAB_TRY(auto type, in.u16(), "record");
    LAB_TRY(auto klass, in.u16(), "record");
    LAB_TRY(record.ttl, in.u32(), "record");
    LAB_TRY(auto length, in.u16(), "record");
    const std::size_t end = in.position() + length;
    if (end > in.size()) return fail(Errc::invalid_input, "record runs past the end of the datagram");
    record.cache_flush = (klass & 0x8000) != 0;
    record.klass = klass & 0x7FFF;
    // The length field makes it possible to pass over data of an unknown layout and carry on with
    // the next record.
    if (!known_type(type)) {
      in.skip(length);
      continue;
    }
    LAB_TRY(record.data, read_data(in, type, end), "record");
    out.push_back(std::move(record));
  }
  return {};
}

// Builds one datagram. The offsets kept for compression count from the start of its buffer, so a
// writer serves a single message, beginning with the header.
class Writer {
 public:
  void u8(std::uint8_t value) { out_.push_back(value); }
  void u16(std::uint16_t value) {
    out_.push_back(static_cast<std::uint8_t>(value >> 8));
    out_.push_back(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
  }
  void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void text(std::string_view data) { out_.insert(out_.end(), data.begin(), data.end()); }
  std::size_t size() const noexcept { return out_.size(); }
  void patch_u16(std::size_t at, std::uint16_t value) {
    out_[at] = static_cast<std::uint8_t>(value >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(value);
  }

  // Each suffix of a name written so far is remembered by its lower-cased
  // labels; a later name ending the same way points at it.
  void name(const Name& name) {
    for (std::size_t i = 0; i < name.labels.size(); ++i) {
      std::string key;
      for (std::size_t j = i; j < name.labels.size(); ++j) {
        // The length byte keeps label borders in the key: the labels "ab", "c" and "a", "bc" would
        // otherwise give the same text.
        key += static_cast<char>(name.labels[j].size());
        key += text::ascii_lower(name.labels[j]);
      }
      if (auto found = suffixes_.find(key); found != suffixes_.end()) {
        // The pointer stands for all remaining labels and their closing zero, so nothing may
        // follow it. A name matched this way reads back in the letter case of its first
        // appearance.
        u16(static_cast<std::uint16_t>(0xC000 | found->second));
        return;
      }
      // A pointer has 14 bits for the offset, so suffixes that start too far into the datagram are
      // written but not remembered.
      if (out_.size() < 0x3FFF) suffixes_.emplace(std::move(key), static_cast<std::uint16_t>(out_.size()));
      u8(static_cast<std::uint8_t>(name.labels[i].size()));
      text(name.labels[i]);
    }
    u8(0);
  }

  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
  std::map<std::string, std::uint16_t> suffixes_;
};

void write_record(Writer& out, const Record& record) {
  out.name(record.name);
  out.u16(record.type());
  out.u16(static_cast<std::uint16_t>(record.klass | (record.cache_flush ? 0x8000 : 0)));
  out.u32(record.ttl);
  // The data length is unknown until names in it have been compressed, so a zero holds its place
  // and is patched at the end. For an A record with the field at offset 30, the buffer ends at 36
  // and the length is 36 - 30 - 2 = 4.
  const std::size_t length_at = out.size();
  out.u16(0);
  std::visit(
      [&](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, PtrData>) {
          out.name(data.target);
        } else if constexpr (std::is_same_v<T, SrvData>) {
          out.u16(data.priority);
          out.u16(data.weight);
          out.u16(data.port);
          out.name(data.target);
        } else if constexpr (std::is_same_v<T, TxtData>) {
          // TXT data may not be empty on the wire, so no strings are written as one of length
          // zero; read_data() turns that back into none.
          if (data.strings.empty()) out.u8(0);
          for (const auto& s : data.strings) {
            out.u8(static_cast<std::uint8_t>(s.size()));
            out.text(s);
          }
        } else {
          out.bytes(data.address);
        }
      },
      record.data);
  out.patch_u16(length_at, static_cast<std::uint16_t>(out.size() - length_at - 2));
}

}  // namespace

// Length without compression: "_ploven-lab._tcp.local." takes 12 + 5 + 6 for its labels and 1 for
// the closing zero, 24 in all.
std::size_t Name::wire_length() const noexcept {
  std::size_t length = 1;
  for (const auto& label : labels) length += 1 + label.size();
  return length;
}

bool Name::operator==(const Name& other) const noexcept {
  if (labels.size() != other.labels.size()) return false;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (!text::equal_ascii_case(labels[i], other.labels[i])) return false;
  return true;
}

// Compares whole labels from the right, ignoring ASCII case, so "xlocal." does not end with
// "local.". A name also ends with itself and with the root.
bool Name::ends_with(const Name& suffix) const noexcept {
  if (suffix.labels.size() > labels.size()) return false;
  const std::size_t skip = labels.size() - suffix.labels.size();
  for (std::size_t i = 0; i < suffix.labels.size(); ++i)
    if (!text::equal_ascii_case(labels[skip + i], suffix.labels[i])) return false;
  return true;
}

// The inverse of parse_name(). Dots and backslashes inside a label are escaped, so the label "Room
// 4. A" becomes "Room 4\. A" and is not split when parsed again.
std::string name_text(const Name& name) {
  if (name.labels.empty()) return ".";
  std::string text;
  for (const auto& label : name.labels) {
    for (char c : label) {
      if (c == '.' || c == '\\') text += '\\';
      text += c;
    }
    text += '.';
  }
  return text;
}

// A backslash takes the next character literally, whatever it is. The final dot is optional:
// "local" and "local." give the same name. Empty text is refused, while a single dot is the root.
Result<Name> parse_name(std::string_view text) {
  Name name;
  if (text == ".") return name;
  std::string label;
  bool escaped = false;
  const auto finish_label = [&]() -> Result<> {
    if (label.empty()) return fail(Errc::invalid_input, fmt::format("the name \"{}\" has an empty label", text));
    if (label.size() > kMaxLabel) {
      return fail(Errc::invalid_input, fmt::format("the name \"{}\" has a label longer than 63 bytes", text));
    }
    name.labels.push_back(std::exchange(label, {}));
    return {};
  };
  for (char c : text) {
    if (escaped) {
      label += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      LAB_CHECK(finish_label());
    } else {
      label += c;
    }
  }
  if (escaped) return fail(Errc::invalid_input, fmt::format("the name \"{}\" ends in a lone backslash", text));
  // Picks up a last label that no dot has closed. With a closing dot the label is already empty
  // here, and finishing it again would be reported as an error.
  if (!label.empty()) LAB_CHECK(finish_label());
  if (name.labels.empty()) return fail(Errc::invalid_input, "the name is empty");
  if (name.wire_length() > kMaxName) {
    return fail(Errc::invalid_input, fmt::format("the name \"{}\" is longer than 255 bytes", text));
  }
  return name;
}

std::uint16_t Record::type() const noexcept {
  static constexpr std::uint16_t kTypes[] = {rr::ptr, rr::srv, rr::txt, rr::a, rr::aaaa};
  // Indexed by the variant's active alternative, so the table has to keep the order in which
  // RecordData lists its types.
  return kTypes[data.index()];
}

Result<Message> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return fail(Errc::invalid_input, "datagram shorter than a DNS header");
  Reader in(bytes);
  Message message;
  // The size check above covers the six 16-bit header fields, so these reads cannot fail and
  // value() is used directly.
  message.id = in.u16().value();
  message.flags = in.u16().value();
  const std::uint16_t questions = in.u16().value();
  const std::uint16_t answers = in.u16().value();
  const std::uint16_t authorities = in.u16().value();
  const std::uint16_t additionals = in.u16().value();
  for (std::uint16_t i = 0; i < questions; ++i) {
    LAB_TRY(auto question, read_question(in));
    message.questions.push_back(std::move(question));
  }
  LAB_CHECK(read_records(in, answers, message.answers), "answers");
  LAB_CHECK(read_records(in, authorities, message.authorities), "authorities");
  LAB_CHECK(read_records(in, additionals, message.additionals), "additionals");
  // Bytes left over behind the last announced record are not looked at.
  return message;
}

std::vector<std::uint8_t> encode(const Message& message) {
  Writer out;
  out.u16(message.id);
  out.u16(message.flags);
  // The counts come from the vectors, and the sections below must be written in this same order,
  // since a reader tells them apart by count alone.
  out.u16(static_cast<std::uint16_t>(message.questions.size()));
  out.u16(static_cast<std::uint16_t>(message.answers.size()));
  out.u16(static_cast<std::uint16_t>(message.authorities.size()));
  out.u16(static_cast<std::uint16_t>(message.additionals.size()));
  for (const auto& question : message.questions) {
    out.name(question.name);
    out.u16(question.type);
    out.u16(static_cast<std::uint16_t>(question.klass | (question.unicast_response ? 0x8000 : 0)));
  }
  for (const auto& record : message.answers) write_record(out, record);
  for (const auto& record : message.authorities) write_record(out, record);
  for (const auto& record : message.additionals) write_record(out, record);
  return out.take();
}

}  // namespace lab::mdns
