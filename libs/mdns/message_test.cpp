/*
 * Checks the message codec in both directions. Messages built in code go through encode() and back
 * through decode(), while datagrams laid out byte by byte test what decode() skips, accepts or
 * refuses. A captured announcement adds input that this encoder did not write. The hand-made
 * datagrams start with the 12 bytes of header(), so their first name stands at offset 12, the
 * place their 0xC0, 12 pointers name. Presentation names are checked apart from the wire format,
 * through name_text() and parse_name().
 */
#include "mdns/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lab::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

Name name(std::initializer_list<std::string> labels) {
  return Name{labels};
}

// Gives the 12 header bytes with id 0 and no authority or additional records. The flags go out
// high byte first; the high byte of both counts is fixed at zero, so a count must stay below 256.
Bytes header(std::uint16_t flags, std::uint16_t questions, std::uint16_t answers) {
  return {0,
          0,
          static_cast<std::uint8_t>(flags >> 8),
          static_cast<std::uint8_t>(flags),
          0,
          static_cast<std::uint8_t>(questions),
          0,
          static_cast<std::uint8_t>(answers),
          0,
          0,
          0,
          0};
}

// Takes ints so that byte lists need no casts; a value outside 0 to 255 would be cut to its low
// byte.
void append(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

// Writes one length byte and the label, without the root's zero: the caller ends the name with a 0
// or a pointer. The size is not checked, which lets a test write a label that is too long.
void append_label(Bytes& out, std::string_view label) {
  out.push_back(static_cast<std::uint8_t>(label.size()));
  out.insert(out.end(), label.begin(), label.end());
}

// The names overlap on purpose: `full` ends in `type`, and `host` shares only "local" with them,
// so the encoder has whole names, suffixes and a single label to reuse.
Message full_message() {
  const Name type = name({"_ploven-lab", "_tcp", "local"});
  const Name full = name({"Room 4. A\\B (1a2b3c)", "_ploven-lab", "_tcp", "local"});
  const Name host = name({"ploven-lab-1a2b3c", "local"});
  Message message{.id = 0x1234, .flags = flags::response | flags::authoritative};
  message.questions.push_back({.name = type, .type = rr::ptr, .unicast_response = true});
  message.answers.push_back({.name = type, .ttl = 4500, .data = PtrData{full}});
  message.answers.push_back(
      {.name = full, .cache_flush = true, .ttl = 120, .data = SrvData{.port = 7401, .target = host}});
  message.answers.push_back(
      {.name = full, .cache_flush = true, .ttl = 4500, .data = TxtData{{"v=1", "lab=Room 4", "ca=0011223344556677"}}});
  message.additionals.push_back({.name = host, .cache_flush = true, .ttl = 120, .data = AData{{10, 0, 0, 7}}});
  message.additionals.push_back({.name = host,
                                 .cache_flush = true,
                                 .ttl = 120,
                                 .data = AaaaData{{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}});
  // Covers two edges at once: a TTL of 0 and a TXT record without strings, which must read back as
  // an empty list.
  message.additionals.push_back({.name = host, .ttl = 0, .data = TxtData{}});
  return message;
}

TEST(MdnsCodec, RoundTripsEveryRecordTypeWithItsBits) {
  const Message message = full_message();
  const Bytes bytes = encode(message);
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  EXPECT_EQ(decoded->id, message.id);
  EXPECT_EQ(decoded->flags, message.flags);
  // Question has no operator==, so its fields are compared one by one, unlike the records below.
  ASSERT_EQ(decoded->questions.size(), 1u);
  EXPECT_EQ(decoded->questions[0].name, message.questions[0].name);
  EXPECT_TRUE(decoded->questions[0].unicast_response);
  // The class goes out as 0x8001, the unicast bit joined to class 1, and must come back as two
  // separate fields.
  EXPECT_EQ(decoded->questions[0].klass, rr::class_in);
  // Record equality compares names without regard to letter case, so the exact bytes of a label
  // need the separate check at the end.
  EXPECT_EQ(decoded->answers, message.answers);
  EXPECT_EQ(decoded->additionals, message.additionals);
  EXPECT_TRUE(decoded->answers[1].cache_flush);
  EXPECT_FALSE(decoded->answers[0].cache_flush);
  // The labels keep their bytes: a dot and a backslash inside a label.
  EXPECT_EQ(std::get<PtrData>(decoded->answers[0].data).target.labels[0], "Room 4. A\\B (1a2b3c)");
}

TEST(MdnsCodec, CompressesRepeatedNames) {
  const Message message = full_message();
  const Bytes bytes = encode(message);
  // "_ploven-lab._tcp.local" is written once; every later use is a pointer.
  const std::string text(bytes.begin(), bytes.end());
  std::size_t count = 0;
  // Searching on from at + 1 finds each occurrence. The host label "ploven-lab-1a2b3c" has no
  // leading underscore and so does not add to the count.
  for (auto at = text.find("_ploven-lab"); at != std::string::npos; at = text.find("_ploven-lab", at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  // The first and the last occurrence fall together when the text is not repeated.
  EXPECT_EQ(text.find("ploven-lab-1a2b3c"), text.rfind("ploven-lab-1a2b3c"));
  EXPECT_EQ(text.find("Room 4. A"), text.rfind("Room 4. A"));
  EXPECT_LT(bytes.size(), 300u);
}

TEST(MdnsCodec, SkipsOtherTypesByTheirLength) {
  Bytes bytes = header(flags::response, 0, 2);
  append_label(bytes, "host");
  append_label(bytes, "local");
  // The first 0 ends "host.local"; then come type 47, class 0x8001, TTL 120 and length 5, followed
  // by the five data bytes to step over.
  append(bytes, {0, 0, 47, 0x80, 1, 0, 0, 0, 120, 0, 5, 0xC0, 12, 0, 1, 0x40});  // NSEC
  // This record reads correctly only if the skip landed exactly on its first byte; its name points
  // back to offset 12.
  append(bytes, {0xC0, 12, 0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 192, 168, 1, 9});  // A
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  ASSERT_EQ(decoded->answers.size(), 1u);
  // The datagram holds "host.local"; the other spelling matches because names ignore ASCII case.
  EXPECT_EQ(decoded->answers[0].name, name({"HOST", "Local"}));
  EXPECT_EQ(std::get<AData>(decoded->answers[0].data).address, (std::array<std::uint8_t, 4>{192, 168, 1, 9}));
}

// An announcement of avahi-core 0.8, captured in a test namespace: a
// publisher of "Avahi Lab (abcdef)" on port 7401 for host "avahi-peer" at
// 10.88.0.2, names compressed as avahi compresses them (the SRV target too).
const Bytes kAvahiAnnouncement = {
    0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x12, 0x41, 0x76, 0x61, 0x68, 0x69,
    0x20, 0x4c, 0x61, 0x62, 0x20, 0x28, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x29, 0x0b, 0x5f, 0x70, 0x6c, 0x6f,
    0x76, 0x65, 0x6e, 0x2d, 0x6c, 0x61, 0x62, 0x04, 0x5f, 0x74, 0x63, 0x70, 0x05, 0x6c, 0x6f, 0x63, 0x61, 0x6c,
    0x00, 0x00, 0x10, 0x80, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x26, 0x03, 0x76, 0x3d, 0x31, 0x0d, 0x6c, 0x61,
    0x62, 0x3d, 0x41, 0x76, 0x61, 0x68, 0x69, 0x20, 0x4c, 0x61, 0x62, 0x13, 0x63, 0x61, 0x3d, 0x61, 0x62, 0x63,
    0x64, 0x65, 0x66, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xc0, 0x1f, 0x00, 0x0c, 0x00,
    0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x02, 0xc0, 0x0c, 0xc0, 0x0c, 0x00, 0x21, 0x80, 0x01, 0x00, 0x00, 0x00,
    0x78, 0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x1c, 0xe9, 0x0a, 0x61, 0x76, 0x61, 0x68, 0x69, 0x2d, 0x70, 0x65,
    0x65, 0x72, 0xc0, 0x30, 0xc0, 0x87, 0x00, 0x1c, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x10, 0xfe, 0x80,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6c, 0x57, 0xd1, 0xff, 0xfe, 0x9f, 0xd1, 0x13, 0xc0, 0x87, 0x00, 0x01,
    0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x04, 0x0a, 0x58, 0x00, 0x02, 0x09, 0x5f, 0x73, 0x65, 0x72, 0x76,
    0x69, 0x63, 0x65, 0x73, 0x07, 0x5f, 0x64, 0x6e, 0x73, 0x2d, 0x73, 0x64, 0x04, 0x5f, 0x75, 0x64, 0x70, 0xc0,
    0x30, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x02, 0xc0, 0x1f};

// The first name starts at offset 12 and its "_ploven-lab" label at 31 (12 + 1 + 18), so 0xc0,
// 0x1f means the service type. The port bytes 0x1c, 0xe9 are 7401.
TEST(MdnsCodec, ReadsAnAvahiAnnouncement) {
  auto decoded = decode(kAvahiAnnouncement);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  EXPECT_TRUE(decoded->is_response());
  const Name full = name({"Avahi Lab (abcdef)", "_ploven-lab", "_tcp", "local"});
  const Name host = name({"avahi-peer", "local"});
  const std::vector<Record> want = {
      {.name = full,
       .cache_flush = true,
       .ttl = 4500,
       .data = TxtData{{"v=1", "lab=Avahi Lab", "ca=abcdef0123456789"}}},
      {.name = name({"_ploven-lab", "_tcp", "local"}), .ttl = 4500, .data = PtrData{full}},
      {.name = full, .cache_flush = true, .ttl = 120, .data = SrvData{.port = 7401, .target = host}},
      {.name = host,
       .cache_flush = true,
       .ttl = 120,
       .data = AaaaData{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x6c, 0x57, 0xd1, 0xff, 0xfe, 0x9f, 0xd1, 0x13}}},
      {.name = host, .cache_flush = true, .ttl = 120, .data = AData{{10, 88, 0, 2}}},
      {.name = name({"_services", "_dns-sd", "_udp", "local"}),
       .ttl = 4500,
       .data = PtrData{name({"_ploven-lab", "_tcp", "local"})}},
  };
  // The order of the records counts too, as the vectors are compared element by element.
  EXPECT_EQ(decoded->answers, want);
  // Written again by our encoder, it reads back the same.
  EXPECT_EQ(decode(encode(*decoded))->answers, want);
}

TEST(MdnsCodec, RefusesMalformedDatagramsWhole) {
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::string_view detail;
  };
  std::vector<Case> cases;
  {
    Bytes b = header(0, 1, 0);
    // The name starts at offset 12 and its pointer leads to 12, which is not earlier.
    append(b, {0xC0, 12, 0, 12, 0, 1});  // points at itself
    cases.push_back({"pointer loop", b, "compression pointer does not point backwards"});
  }
  {
    Bytes b = header(0, 1, 0);
    append_label(b, "a");
    // The pointer stands at offset 14 and leads to 12. That lies before the pointer but is the
    // start of the same name, so a check against the pointer's own position alone would loop.
    append(b, {0xC0, 12});  // back to "a", which leads here again
    append(b, {0, 12, 0, 1});
    cases.push_back({"pointer loop through a label", b, "compression pointer does not point backwards"});
  }
  {
    Bytes b = header(0, 1, 0);
    // Offset 20 is also the end of this 20-byte datagram; the expected fault is the direction of
    // the pointer.
    append(b, {0xC0, 20, 0, 12, 0, 1, 0, 0});
    cases.push_back({"forward pointer", b, "compression pointer does not point backwards"});
  }
  {
    Bytes b = header(0, 1, 0);
    // A length of 64 is 0x40, which has neither the two top bits of a pointer nor a valid label
    // length.
    append_label(b, std::string(64, 'x'));
    append(b, {0, 0, 12, 0, 1});
    cases.push_back({"64-byte label", b, "label longer than 63 bytes"});
  }
  {
    Bytes b = header(flags::response, 0, 1);
    append_label(b, "host");
    // The record announces 4 bytes of data, but only 2 follow.
    append(b, {0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 10, 0});
    cases.push_back({"record past the end", b, "record runs past the end of the datagram"});
  }
  {
    Bytes b = header(0, 1, 0);
    // Each label is allowed by itself, but with their length bytes four already take 4 * 64 = 256
    // bytes.
    for (int i = 0; i < 5; ++i) append_label(b, std::string(63, 'n'));
    append(b, {0, 0, 12, 0, 1});
    cases.push_back({"name over 255 bytes", b, "name longer than 255 bytes"});
  }
  {
    Bytes b = header(flags::response, 0, 1);
    append_label(b, "host");
    // All 5 announced bytes are present, so the fault is the length itself: an IPv4 address takes
    // 4.
    append(b, {0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 5, 10, 0, 0, 1, 0});
    cases.push_back({"A record of 5 bytes", b, "record data does not match its length"});
  }
  {
    Bytes b = header(flags::response, 0, 1);
    append_label(b, "svc");
    // The record length is 3, while the string inside claims 5 bytes and has 2.
    append(b, {0, 0, 16, 0, 1, 0, 0, 0, 120, 0, 3, 5, 'a', 'b'});
    cases.push_back({"TXT string past its record", b, "TXT string runs past its record"});
  }
  cases.push_back({"short header", Bytes{0, 0, 0}, "datagram shorter than a DNS header"});
  {
    // The header counts two questions and one follows, so the second name would start at the end
    // of the datagram.
    Bytes b = header(0, 2, 0);
    append_label(b, "a");
    append(b, {0, 0, 12, 0, 1});
    cases.push_back({"fewer questions than counted", b, "name runs past the end of the datagram"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode(c.bytes);
    // An accepted datagram ends the test here, since there would be no error to read; the trace
    // gives the case's name.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code(), Errc::invalid_input);
    EXPECT_EQ(decoded.error().detail(), c.detail);
  }
}

TEST(MdnsCodec, PresentationNamesEscapeDotsAndBackslashes) {
  struct Case {
    Name name;
    std::string_view text;
  };
  const Case cases[] = {
      {name({"Room 4", "_ploven-lab", "_tcp", "local"}), "Room 4._ploven-lab._tcp.local."},
      {name({"a.b\\c", "local"}), "a\\.b\\\\c.local."},
      {name({"Café ☕", "local"}), "Café ☕.local."},
      {Name{}, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(name_text(c.name), c.text);
    auto parsed = parse_name(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().describe();
    // Compares the labels themselves, because Name equality would let a change of letter case
    // pass.
    EXPECT_EQ(parsed->labels, c.name.labels);
  }
  EXPECT_TRUE(parse_name("host.local").has_value());
  // An empty text is refused, although the root's "." above reads as a name without labels.
  for (std::string_view bad : {"a..b.", "", "trailing\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_name(bad).has_value());
  }
  // The two lengths stand on either side of the 63-byte limit.
  EXPECT_FALSE(parse_name(std::string(64, 'l') + ".local.").has_value());
  EXPECT_TRUE(parse_name(std::string(63, 'l') + ".local.").has_value());
}

}  // namespace
}  // namespace lab::mdns
