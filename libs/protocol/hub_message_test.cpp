/*
 * Runs hub messages through the agent's JSON reader and the hub's JSON writer and compares the
 * results as exact text. The first table feeds texts to read_back, which parses and writes again,
 * so an accepted message appears in the writer's form and a refused one as its error text. The
 * second table starts from message values, compares the written bytes, then parses the expected
 * text back into an equal value. Wording, member order and column numbers are compared literally,
 * so changing one of them in a covered case fails that row.
 */
#include "protocol/hub_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lab::protocol {
namespace {

// What the agent makes of one text: the message written back by the hub's
// writer, or "refused: " and the reading error.
std::string read_back(std::string_view text) {
  auto message = parse_hub_message_json(text);
  // Only the detail text is compared, so the rows pin the wording and the position of an error but
  // not its error code.
  if (!message) return "refused: " + message.error().detail();
  // Writing the message again gives one canonical text: member order, defaults and white space of
  // the input are gone, and what is left shows which values the reader kept.
  return write_hub_message(*message);
}

// `depth` levels of arrays around a 0 in the member "x" of a renew, so the
// whole message nests depth + 1 levels.
std::string renew_nested(int depth) {
  // With depth 2 the text is {"type":"renew","x":[[0]]}: two arrays inside the object, three
  // levels in all.
  return R"({"type":"renew","x":)" + std::string(depth, '[') + "0" + std::string(depth, ']') + "}";
}

// Accepted rows come first, refused ones after the blank line. An error with "at line" comes from
// the scan of the text or its tag; one without comes from filling in the members, where no
// position is added. The last row shows how a column is derived: 20 bytes stand before the first
// bracket, the object is level 1, so the 127th bracket opens level 128 at byte 147.
TEST(HubMessage, AgentReadsEveryVariantByTheAgentPortRules) {
  // The written form of a watch with its defaults. Three different inputs must end in it: no
  // members, null thumbnails, and, in the other test, a default Watch uses the same text.
  constexpr std::string_view kNoWatch = R"({"type":"watch","thumbnails":null,"live":false,"control":false})";
  struct Case {
    std::string_view name;
    // Owned strings, not views, because renew_nested returns a temporary that would be gone by the
    // time the loop reads it.
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"welcome", R"({"type":"welcome","protocol":1,"lab_name":"Lab A","hub_time":1700000000000})",
       R"({"type":"welcome","protocol":1,"lab_name":"Lab A","hub_time":1700000000000})"},
      {"command with its action, tag last",
       R"({"command":{"action":{"op":"restart","kind":"power"},"issued_at":5,"id":"c1"},"type":"command"})",
       R"({"type":"command","command":{"id":"c1","issued_at":5,"action":{"kind":"power","op":"restart"}}})"},
      {"an action keeps the console's index form",
       R"({"type":"command","command":{"id":"c1","issued_at":5,"action":{"kind":1}}})",
       R"({"type":"command","command":{"id":"c1","issued_at":5,"action":{"kind":"unlock"}}})"},
      {"renew", R"({"type":"renew"})", R"({"type":"renew"})"},
      {"renew ignores other members", R"({"type":"renew","extra":[1,2],"reason":5})", R"({"type":"renew"})"},
      {"certificate", R"({"type":"certificate","cert_pem":"PEM"})", R"({"type":"certificate","cert_pem":"PEM"})"},
      {"watch with the tag second", R"({"live":true,"type":"watch"})",
       R"({"type":"watch","thumbnails":null,"live":true,"control":false})"},
      {"watch of nothing", R"({"type":"watch"})", std::string(kNoWatch)},
      {"watch with null thumbnails", R"({"type":"watch","thumbnails":null})", std::string(kNoWatch)},
      {"watch with thumbnails",
       R"({"type":"watch","thumbnails":{"width":480,"every_ms":1000},"live":false,"control":true})",
       R"({"type":"watch","thumbnails":{"every_ms":1000,"width":480},"live":false,"control":true})"},
      {"input", R"({"type":"input","events":[{"kind":"move","x":5,"y":6},{"kind":"key","code":"KeyA","down":true}]})",
       R"({"type":"input","events":[{"kind":"move","x":5,"y":6},{"kind":"key","code":"KeyA","down":true}]})"},
      {"reject", R"({"type":"reject","reason":"No."})", R"({"type":"reject","reason":"No."})"},
      {"present left out", R"({"type":"present"})", R"({"type":"present","mode":null})"},
      {"present null", R"({"type":"present","mode":null})", R"({"type":"present","mode":null})"},
      {"present window", R"({"type":"present","mode":"window"})", R"({"type":"present","mode":"window"})"},
      {"files of none", R"({"type":"files","share_id":"s","from":"t","files":[]})",
       R"({"type":"files","share_id":"s","from":"t","files":[]})"},
      {"white space around", " \t\n{ \"type\" : \"renew\" }\r\n ", R"({"type":"renew"})"},
      {"127 levels", renew_nested(126), R"({"type":"renew"})"},

      {"missing width", R"({"type":"watch","thumbnails":{"every_ms":1000}})", "refused: missing field `width`"},
      {"every_ms -1", R"({"type":"watch","thumbnails":{"every_ms":-1,"width":480}})",
       "refused: invalid value: integer `-1`, expected u32"},
      {"every_ms with a fraction", R"({"type":"watch","thumbnails":{"every_ms":1.5,"width":480}})",
       "refused: invalid type: floating point `1.5`, expected u32"},
      {"protocol 70000", R"({"type":"welcome","protocol":70000,"lab_name":"A","hub_time":0})",
       "refused: invalid value: integer `70000`, expected u16"},
      {"live null", R"({"type":"watch","live":null})", "refused: invalid type: unit value, expected a boolean"},
      {"lab name as a number", R"({"type":"welcome","protocol":1,"lab_name":7,"hub_time":0})",
       "refused: invalid type: integer `7`, expected a string"},
      {"present side", R"({"type":"present","mode":"side"})",
       "refused: unknown variant `side`, expected `full_screen` or `window`"},
      {"unknown variant", R"({"type":"hello"})",
       "refused: unknown variant `hello`, expected one of `welcome`, `command`, `renew`, `certificate`, `watch`, "
       "`input`, `reject`, `present`, `files` at line 1 column 15"},
      {"reject without reason", R"({"type":"reject"})", "refused: missing field `reason`"},
      {"no type", R"({"reason":"x"})", "refused: missing field `type` at line 1 column 14"},
      {"type twice", R"({"type":"reject","type":"reject","reason":"x"})",
       "refused: duplicate field `type` at line 1 column 23"},
      {"type not a string", R"({"type":null})",
       "refused: invalid type: unit value, expected variant identifier at "
       "line 1 column 12"},
      {"lab name twice", R"({"type":"welcome","protocol":1,"lab_name":"A","lab_name":"B","hub_time":0})",
       "refused: duplicate field `lab_name`"},
      {"command not an object", R"({"type":"command","command":"c"})",
       "refused: invalid type: string `c`, expected struct Command"},
      {"thumbnails as an array", R"({"type":"watch","thumbnails":[1000,480]})",
       "refused: invalid type: sequence, expected struct ThumbSettings"},
      {"shared file as an array", R"({"type":"files","share_id":"s","from":"t","files":[["a",1,"00"]]})",
       "refused: invalid type: sequence, expected struct SharedFile"},
      {"events not a list", R"({"type":"input","events":{}})", "refused: invalid type: map, expected a sequence"},
      {"message as an array", R"(["renew"])",
       "refused: invalid type: sequence, expected internally tagged enum HubMessage at line 1 column 0"},
      {"message as a number", "5",
       "refused: invalid type: integer `5`, expected internally tagged enum HubMessage at line 1 column 1"},
      {"message as null", "null",
       "refused: invalid type: unit value, expected internally tagged enum HubMessage at line 1 column 4"},
      {"two objects", R"({"type":"renew"}{"type":"renew"})", "refused: trailing characters at line 1 column 17"},
      {"128 levels", renew_nested(127), "refused: recursion limit exceeded at line 1 column 147"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into a failure message; without it only the two texts would tell the
    // rows apart.
    SCOPED_TRACE(c.name);
    // EXPECT lets the loop go on, so one run lists all the rows that differ.
    EXPECT_EQ(read_back(c.input), c.want);
  }
}

// Checks both directions for one value: the writer must give exactly the expected text, and the
// reader must turn that text back into an equal message. Defaults are written out, as null, false
// or an empty list, instead of being left out.
TEST(HubMessage, HubWritesExactly) {
  using namespace hub_message;
  struct Case {
    std::string_view name;
    HubMessage message;
    // A view is enough here, unlike in the first table, since the expected texts are all string
    // literals and live as long as the program.
    std::string_view want;
  };
  const Case cases[] = {
      {"renew", Renew{}, R"({"type":"renew"})"},
      {"watch of nothing", Watch{}, R"({"type":"watch","thumbnails":null,"live":false,"control":false})"},
      {"present of nothing", Present{}, R"({"type":"present","mode":null})"},
      {"files of none", Files{.share_id = "s", .from = "t"},
       R"({"type":"files","share_id":"s","from":"t","files":[]})"},
      {"the four escapes and UTF-8", Reject{.reason = "a\"b\\c\nd\x01 \xc3\xa9"},
       R"({"type":"reject","reason":"a\"b\\c\nd\u0001 )"
       "\xc3\xa9\"}"},
      {"command with a lock",
       hub_message::Command{.command = {.id = "c1", .issued_at = 7, .action = action::Lock{.blank = true}}},
       R"({"type":"command","command":{"id":"c1","issued_at":7,"action":{"kind":"lock","message":null,"blank":true}}})"},
      {"files", Files{.share_id = "s", .from = "Ann", .files = {{.name = "a.txt", .size = 3, .sha256 = "ab"}}},
       R"({"type":"files","share_id":"s","from":"Ann","files":[{"name":"a.txt","size":3,"sha256":"ab"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_hub_message(c.message), c.want);
    // Parses the expected text and not the writer's output, so a fault in the writer cannot hide
    // one in the reader.
    auto back = parse_hub_message_json(c.want);
    // ASSERT, not EXPECT: the next line dereferences the result, which must hold a message. A
    // failure here ends the whole test, so later rows are not run.
    ASSERT_TRUE(back.has_value()) << back.error().describe();
    // Compares the values member by member through the message's equality, which catches a member
    // that the reader drops.
    EXPECT_EQ(*back, c.message);
  }
}

}  // namespace
}  // namespace lab::protocol
