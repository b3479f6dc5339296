/*
 * Pins down the JSON text of session messages and what the two readers accept. Written messages
 * are compared with exact strings, then sent through frame and reader and compared with the
 * originals. Tables of hand-written JSON cover the input that the writers never produce, such as
 * missing, repeated or unknown keys. The last test holds both readers to the nesting limit.
 */
#include "protocol/session_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "protocol/session_frame.hpp"

namespace lab::protocol {
namespace {

// Parses the frame and returns its payload. The EXPECT checks do not stop the function, so when no
// frame was read it is std::get that ends the test, by throwing std::bad_variant_access.
std::string json_of_frame(const std::string& frame) {
  auto read = parse_session_frame(frame);
  EXPECT_TRUE(std::holds_alternative<ReadFrame>(read));
  const auto& got = std::get<ReadFrame>(read);
  EXPECT_EQ(got.frame.kind, SessionFrameKind::json);
  // The frame must account for every byte the encoder returned, with nothing left over after it.
  EXPECT_EQ(got.used, frame.size());
  return got.frame.payload;
}

// `depth` levels: an object holding arrays nested depth - 1 deep.
std::string nested(std::string_view type, int depth) {
  // The object is the first level, so depth 3 gives {"type":"lower_hand","x":[[]]}. The depth must
  // be at least 2: with 1 there are no brackets and "x" has no value.
  std::string text = "{\"type\":\"" + std::string(type) + "\",\"x\":";
  text += std::string(static_cast<std::size_t>(depth - 1), '[') + std::string(static_cast<std::size_t>(depth - 1), ']');
  return text + "}";
}

// Whole strings are compared, so a change in field order, spacing or the writing of an absent
// value fails here.
TEST(SessionMessage, WritesCompactTypeFirstNullForNone) {
  EXPECT_EQ(json_of_frame(encode_from_session(from_session::LowerHand{})), R"({"type":"lower_hand"})");
  // Counted by hand: two braces, six characters for "type" with its quotes, a colon and twelve for
  // "lower_hand" with its quotes make 21.
  EXPECT_EQ(write_from_session(from_session::LowerHand{}).size(), 21u);
  EXPECT_EQ(json_of_frame(encode_to_session(to_session::Capture{})), R"({"type":"capture","settings":null})");
  // Fields declared with defaulted() are written even when they hold their default. The default
  // matters only to a reader that finds the key missing.
  EXPECT_EQ(json_of_frame(encode_to_session(to_session::Status{})),
            R"({"type":"status","status":{"lab":null,"locked":false,"lock_message":null,"blank":false,)"
            R"("watched":false,"live":false,"hand_raised":false,"hand_note":null,"presenting":null,"power":null,)"
            R"("controlled":false,"internet_off":false,"blocked":[]}})");
  EXPECT_EQ(write_from_session(from_session::Hello{
                .protocol = 1, .version = "0.1.10", .capture = "gdi", .slides = true, .files = true, .control = true}),
            R"({"type":"hello","protocol":1,"version":"0.1.10","capture":"gdi","slides":true,"files":true,)"
            R"("control":true})");
  // Covers what a fresh status cannot show: enum values as names, a nested object, a filled list
  // and escaping. The note holds a real quote and a real line feed, and the raw string below
  // expects each as a backslash and a letter or quote.
  SessionStatus status;
  status.presenting = PresentMode::full_screen;
  status.power = PowerNotice{PowerOp::log_out, 7};
  status.hand_note = "a\"b\n";
  status.blocked = {"example.com"};
  EXPECT_EQ(write_to_session(to_session::Status{status}),
            R"({"type":"status","status":{"lab":null,"locked":false,"lock_message":null,"blank":false,)"
            R"("watched":false,"live":false,"hand_raised":false,"hand_note":"a\"b\n","presenting":"full_screen",)"
            R"("power":{"op":"log_out","at":7},"controlled":false,"internet_off":false,"blocked":["example.com"]}})");
}

// Sends each message through encode, frame parsing and decode, then compares it with operator==.
// The lists hold every alternative of both variants, but nothing checks that, so a new alternative
// goes untested until it is added here.
TEST(SessionMessage, EveryMessageReadsBackAsWritten) {
  // Every field differs from its default, so a field lost on the way shows up as a difference
  // instead of being hidden by the default.
  SessionStatus status{.lab = "Lab 1",
                       .locked = true,
                       .lock_message = "eyes front",
                       .blank = true,
                       .watched = true,
                       .live = true,
                       .hand_raised = true,
                       .hand_note = "help",
                       .presenting = PresentMode::window,
                       .power = PowerNotice{PowerOp::restart, 99},
                       .controlled = true,
                       .internet_off = true,
                       .blocked = {"example.org", "example.com"}};
  // The values include an empty file and a negative wheel step, and the input list mixes four
  // kinds of event whose order must survive.
  const std::vector<ToSession> to = {
      to_session::Status{status},
      to_session::Message{"m1", "hello class", 12},
      to_session::OpenUrl{"https://example.com/"},
      to_session::Capture{ThumbSettings{1000, 320}},
      to_session::Files{"s1", "Teacher", {FileOffer{"a.txt", 3}, FileOffer{"b.pdf", 0}}},
      to_session::Input{{input::Move{1, 2}, input::Button{MouseButton::right, true}, input::Wheel{-120, 240},
                         input::Key{"KeyA", false}}},
  };
  for (const auto& message : to) {
    SCOPED_TRACE(write_to_session(message));
    auto read = decode_to_session(json_of_frame(encode_to_session(message)));
    // Stops the whole test at the first message that does not read, because the next line
    // dereferences the result.
    ASSERT_TRUE(read) << read.error().describe();
    EXPECT_EQ(*read, message);
  }
  // The hello leaves capture at none, so a written null is also read back as none.
  const std::vector<FromSession> from = {
      from_session::Hello{1, "0.1.10", std::nullopt, true, false, true},
      from_session::FilesSaved{"s1", "disk full"},
      from_session::RaiseHand{"a note"},
      from_session::LowerHand{},
      from_session::ActiveApp{"Editor"},
  };
  for (const auto& message : from) {
    SCOPED_TRACE(write_from_session(message));
    auto read = decode_from_session(json_of_frame(encode_from_session(message)));
    ASSERT_TRUE(read) << read.error().describe();
    EXPECT_EQ(*read, message);
  }
}

// Runs hand-written JSON through the reader the agent uses. A row with a wanted message must read
// as exactly that message; a row without one must be refused.
TEST(SessionMessage, AppReaderTable) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<FromSession> want;
    std::string_view error;  // a part of the refusal's text
  };
  // An optional field may be missing or null, but a defaulted one only missing: "slides":null is
  // refused. 70000 does not fit the 16-bit protocol, whose largest value is 65535. Unknown keys
  // are skipped with their whole value, while a known key given twice is an error. The rows
  // without a raw string need "\n" to be a real line feed.
  const std::vector<Case> cases = {
      {"tag last", R"({"note":"n","type":"raise_hand"})", from_session::RaiseHand{"n"}, ""},
      {"no note", R"({"type":"raise_hand"})", from_session::RaiseHand{}, ""},
      {"null note", R"({"type":"raise_hand","note":null})", from_session::RaiseHand{}, ""},
      {"hello defaults", R"({"type":"hello","protocol":1,"version":"v"})",
       from_session::Hello{1, "v", std::nullopt, false, false, false}, ""},
      {"hello without protocol", R"({"type":"hello","version":"v"})", std::nullopt, "missing field `protocol`"},
      {"protocol too large", R"({"type":"hello","protocol":70000,"version":"v"})", std::nullopt, "70000"},
      {"null slides", R"({"type":"hello","protocol":1,"version":"v","slides":null})", std::nullopt, "null"},
      {"lower_hand skips other keys", R"({"type":"lower_hand","x":{"y":[1]}})", from_session::LowerHand{}, ""},
      {"unknown variant", R"({"type":"wave"})", std::nullopt,
       "unknown variant `wave`, expected one of `hello`, `files_saved`, `raise_hand`, `lower_hand`, `active_app`"},
      {"second type", R"({"type":"lower_hand","type":"lower_hand"})", std::nullopt, "duplicate field `type`"},
      {"no type", R"({"note":"n"})", std::nullopt, "missing field `type`"},
      {"field twice", R"({"type":"raise_hand","note":"a","note":"b"})", std::nullopt, "duplicate field `note`"},
      {"not an object", R"(["lower_hand"])", std::nullopt, "invalid type"},
      {"a string", R"("lower_hand")", std::nullopt, "invalid type"},
      {"line feed after", "{\"type\":\"lower_hand\"}\n", from_session::LowerHand{}, ""},
      {"second object after", R"({"type":"lower_hand"}{"type":"lower_hand"})", std::nullopt, "trailing characters"},
      {"files_saved without error", R"({"type":"files_saved","share_id":"s"})", from_session::FilesSaved{"s", {}}, ""},
      {"position", "{\"type\":\n\"wave\"}", std::nullopt, " at line 2 column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = decode_from_session(c.text);
    if (c.want) {
      ASSERT_TRUE(read) << read.error().describe();
      EXPECT_EQ(*read, *c.want);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code(), Errc::invalid_input);
      // Only a part of the text is looked for, so a row need not give the full wording or the
      // exact column.
      EXPECT_NE(read.error().describe().find(c.error), std::string::npos) << read.error().describe();
    }
  }
}

// Runs the student app's reader, with most rows checking only whether the text is accepted and, if
// not, why.
TEST(SessionMessage, StudentAppReaderTable) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool reads;
    std::string_view error;
  };
  // Inside a status only locked, watched and hand_raised are required, so leaving out live is
  // fine. Empty settings differ from no settings: once the object is there, its required fields
  // must be too. "hello" is a valid type only in the other direction, so here it is an unknown
  // variant.
  const std::vector<Case> cases = {
      {"status without watched", R"({"type":"status","status":{"locked":false,"hand_raised":false}})", false,
       "missing field `watched`"},
      {"status without live",
       R"({"type":"status","status":{"locked":false,"watched":true,"hand_raised":false,"odd":1}})", true, ""},
      {"capture with empty settings", R"({"type":"capture","settings":{}})", false, "missing field `every_ms`"},
      {"capture without settings", R"({"type":"capture"})", true, ""},
      {"negative at", R"({"type":"message","id":"m","text":"t","at":-1})", false, "-1"},
      {"unknown key in power",
       R"({"type":"status","status":{"locked":false,"watched":false,"hand_raised":false,)"
       R"("power":{"op":"restart","at":1,"x":2}}})",
       true, ""},
      {"unknown variant", R"({"type":"hello"})", false,
       "unknown variant `hello`, expected one of `status`, `message`, `open_url`, `capture`, `files`, `input`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = decode_to_session(c.text);
    EXPECT_EQ(read.has_value(), c.reads);
    // Runs for every refusal. An empty expected text is found in any string, so a row that should
    // have read fails only at the check above.
    if (!read) EXPECT_NE(read.error().describe().find(c.error), std::string::npos) << read.error().describe();
  }
  // The table does not look at the values, so these two reads do. Fields left out of a status must
  // come back as in a fresh SessionStatus.
  auto status = decode_to_session(R"({"type":"status","status":{"locked":true,"watched":false,"hand_raised":false}})");
  ASSERT_TRUE(status);
  EXPECT_EQ(std::get<to_session::Status>(*status).status, (SessionStatus{.locked = true}));
  // A capture without the key must mean the same as a null one: stop the pictures.
  auto stop = decode_to_session(R"({"type":"capture"})");
  ASSERT_TRUE(stop);
  EXPECT_EQ(std::get<to_session::Capture>(*stop).settings, std::nullopt);
}

// 128 levels are the object and 127 arrays. The arrays sit under "x", which neither message type
// has, so the limit also holds for values that are skipped.
TEST(SessionMessage, ReadsAHundredTwentyEightLevelsAndNotMore) {
  EXPECT_TRUE(decode_from_session(nested("lower_hand", 128)));
  EXPECT_FALSE(decode_from_session(nested("lower_hand", 129)));
  EXPECT_TRUE(decode_to_session(nested("capture", 128)));
  EXPECT_FALSE(decode_to_session(nested("capture", 129)));
  // The limit is the reader's parameter.
  EXPECT_FALSE(decode_from_session(nested("lower_hand", 11), 10));
}

}  // namespace
}  // namespace lab::protocol
