/*
 * Pins down the console protocol's JSON: what each reader accepts, the exact text the writers
 * produce and the exact wording of refusals. Most tests are tables of input and expected text, run
 * through two helpers that read a text and write it back, so a single string comparison covers
 * both directions. Requests are covered first, then events, then the hub's greeting. The tests
 * share only the helpers and the two tag lists, so they can run in any order.
 */
#include "protocol/console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/version.hpp"

namespace lab::protocol {
namespace {

// The 34 request tags in the order of ConsoleMessage's alternatives, quoted and joined as the
// unknown-variant text joins them. Adding, removing or moving an alternative needs the same change
// here, or the refusal tests fail.
constexpr std::string_view kMessageTags =
    "`hello`, `command`, `wake`, `audit`, `setup`, `login`, `resume`, `logout`, `change_pin`, `add_user`, "
    "`remove_user`, `reset_pin`, `rename_lab`, `open_pairing`, `close_pairing`, `approve_pairing`, "
    "`reject_pairing`, `rename_pc`, `unpair`, `watch`, `live_view`, `set_room`, `set_seat`, `check_update`, "
    "`update_pcs`, `set_usage_reports`, `preview_usage_report`, `present`, `stop_presenting`, `share_files`, "
    "`start_class`, `end_class`, `control`, `input`";
// The same list for the 19 alternatives of ConsoleEvent. It is matched against the text of
// console_event_tag and of the event reader.
constexpr std::string_view kEventTags =
    "`welcome`, `auth`, `signed_out`, `done`, `pairing`, `users`, `lab`, `room`, `update`, `usage`, "
    "`usage_preview`, `snapshot`, `device`, `command_result`, `presenting`, `audit`, `share`, `class`, `error`";

// What the hub makes of a console's text: the request written back as the
// console writes it, or "refused: " and the reading error.
std::string message_read_back(std::string_view text) {
  const auto read = deserialize_console_message(text);
  // Folding the error into the returned string lets a table compare successes and refusals in the
  // same way. The two cannot be confused, because a written request starts with a brace.
  if (!read) return "refused: " + read.error().detail();
  return serialize_console_message(*read);
}

// The counterpart for events: the console's reader followed by the hub's writer. Defaults filled
// in while reading therefore show up in the result, such as "version":"" for a welcome that came
// without one.
std::string event_read_back(std::string_view text) {
  const auto read = deserialize_console_event(text);
  if (!read) return "refused: " + read.error().detail();
  return write_console_event(*read);
}

// Each request as the web UI sends it, and the same request in the array
// form; both must read and be written back as the first.
TEST(ConsoleMessages, ReadsBothFormsAndWritesThemBack) {
  // The object text is both an input and the expected output, so it has to be in the writer's
  // exact form: "type" first, members in declared order, no spaces.
  struct Case {
    std::string_view object;
    std::string_view array;
  };
  const Case cases[] = {
      {R"({"type":"hello","protocol":1})", R"(["hello",1])"},
      {R"({"type":"command","request_id":"r1","targets":["a","b"],"action":{"kind":"lock","message":"Eyes front","blank":false}})",
       R"(["command","r1",["a","b"],["lock","Eyes front"]])"},
      {R"({"type":"command","request_id":"r1","targets":[],"action":{"kind":"power","op":"restart"}})",
       R"(["command","r1",[],[4,"restart"]])"},
      {R"({"type":"wake","request_id":"r2","targets":["pc-1"]})", R"(["wake","r2",["pc-1"]])"},
      {R"({"type":"setup","request_id":"r3","name":"Ana","pin":"2468","lab_name":"Room 3"})",
       R"(["setup","r3","Ana","2468","Room 3"])"},
      {R"({"type":"login","request_id":"r4","name":"Ana","pin":"2468"})", R"(["login","r4","Ana","2468"])"},
      {R"({"type":"resume","request_id":"present-login","token":"00ff"})", R"(["resume","present-login","00ff"])"},
      {R"({"type":"logout"})", R"(["logout"])"},
      {R"({"type":"change_pin","request_id":"r5","old_pin":"1","new_pin":"2"})", R"(["change_pin","r5","1","2"])"},
      {R"({"type":"add_user","request_id":"r6","name":"Bo","pin":"1357","role":"teacher"})",
       R"(["add_user","r6","Bo","1357","teacher"])"},
      {R"({"type":"remove_user","request_id":"r7","name":"Bo"})", R"(["remove_user","r7","Bo"])"},
      {R"({"type":"reset_pin","request_id":"r8","name":"Bo","pin":"9753"})", R"(["reset_pin","r8","Bo","9753"])"},
      {R"({"type":"rename_lab","request_id":"r9","name":"Lab \"B\" é/"})",
       R"(["rename_lab","r9","Lab \"B\" \u00e9\/"])"},
      {R"({"type":"watch","devices":["a","b"]})", R"(["watch",["a","b"]])"},
      {R"({"type":"live_view","device":"pc-1"})", R"(["live_view","pc-1"])"},
      {R"({"type":"live_view","device":null})", R"(["live_view",null])"},
      {R"({"type":"update_pcs","request_id":"r10","targets":[]})", R"(["update_pcs","r10",[]])"},
      {R"({"type":"present","request_id":"present","targets":["a","b"],"mode":"window"})",
       R"(["present","present",["a","b"],"window"])"},
      {R"({"type":"stop_presenting","request_id":"present-stop"})", R"(["stop_presenting","present-stop"])"},
      {R"({"type":"control","request_id":"r11","device":"pc-1"})", R"(["control","r11","pc-1"])"},
      {R"({"type":"control","request_id":"r12","device":null})", R"(["control","r12",null])"},
      {R"({"type":"input","device":"d1","events":[{"kind":"move","x":10,"y":20},{"kind":"button","button":"left","down":true},{"kind":"wheel","dx":0,"dy":-120},{"kind":"key","code":"KeyA","down":false}]})",
       R"(["input","d1",[["move",10,20],[1,"left",true],[2,0,-120],["key","KeyA",false]]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    // Reading the writer's own form must change nothing; a failure here but not below points at
    // the object form.
    EXPECT_EQ(message_read_back(c.object), c.object);
    // The array form must end in the same object text, so the writer leaves no trace of which form
    // came in.
    EXPECT_EQ(message_read_back(c.array), c.object);
  }
}

// Every action kind by name and by index, in both forms.
TEST(ConsoleMessages, ReadsEveryActionKind) {
  // Both columns hold only the action; the loop puts the same command around each of them.
  struct Case {
    std::string_view action;  // as written back
    std::string_view by_index;
  };
  // The rows follow the action's index order, 0 for lock to 9 for update, so a reordered action
  // list shows up here. They also vary the shape: arrays, a member ahead of "kind", an unknown
  // "extra" member that is dropped, the unit value log_out written as {"log_out":null}, and
  // update's members swapped. The manifest is a JSON text inside a string, so its inner quotes
  // must stay escaped.
  const Case cases[] = {
      {R"({"kind":"lock","message":null,"blank":true})", R"([0,null,true])"},
      {R"({"kind":"unlock"})", R"({"kind":1})"},
      {R"({"kind":"message","text":"Hands up"})", R"({"kind":2,"text":"Hands up"})"},
      {R"({"kind":"open_url","url":"https://example.org/a"})", R"([3,"https://example.org/a"])"},
      {R"({"kind":"power","op":"log_out"})", R"({"op":{"log_out":null},"kind":4})"},
      {R"({"kind":"cancel_power"})", R"([5])"},
      {R"({"kind":"lower_hand"})", R"({"kind":6,"extra":{"a":[1]}})"},
      {R"({"kind":"internet","on":false})", R"([7,false])"},
      {R"({"kind":"block_sites","sites":["example.com","example.org"]})", R"([8,["example.com","example.org"]])"},
      {R"({"kind":"update","manifest":"{\"version\":\"1.2.0\"}","signature":"c2ln"})",
       R"({"kind":9,"signature":"c2ln","manifest":"{\"version\":\"1.2.0\"}"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The prefix stops right after "action":, so the appended "}" closes the command and not the
    // action.
    const std::string prefix = R"({"type":"command","request_id":"r","targets":[],"action":)";
    const std::string want = prefix + std::string(c.action) + "}";
    // The named form has to survive unchanged before it can serve as the expected text for the
    // indexed form.
    EXPECT_EQ(message_read_back(want), want);
    EXPECT_EQ(message_read_back(prefix + std::string(c.by_index) + "}"), want);
  }
}

// Inputs that read, though not in the form a writer produces them.
TEST(ConsoleMessages, ReadsLenientForms) {
  // Here the two columns differ on purpose: the input is what a reader tolerates and the other is
  // the one form a writer gives for it.
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Members may come in any order, even before "type", and spaces around the value are ignored.
  // Unknown members are dropped, including request_id on logout, which has no such member. A
  // missing optional member reads as none and is written as null, as for live_view and control. A
  // unit value may be a map with one key holding null or {}, so {"teacher":null} is the teacher
  // role. The last row takes the ends of the number ranges: 65535 for u16, -32768 and 32767 for
  // i16.
  const Case cases[] = {
      {R"({"protocol":1,"type":"hello"})", R"({"type":"hello","protocol":1})"},
      {R"( {"type":"hello","protocol":2} )", R"({"type":"hello","protocol":2})"},
      {R"({"type":"logout","extra":[1,2]})", R"({"type":"logout"})"},
      {R"({"type":"logout","request_id":"r1"})", R"({"type":"logout"})"},
      {R"({"type":"rename_lab","name":"Lab 2","request_id":"r2"})",
       R"({"type":"rename_lab","request_id":"r2","name":"Lab 2"})"},
      {R"({"type":"live_view"})", R"({"type":"live_view","device":null})"},
      {R"({"type":"control","request_id":"r1"})", R"({"type":"control","request_id":"r1","device":null})"},
      {R"({"type":"add_user","request_id":"r","name":"Bo","pin":"1","role":{"teacher":null}})",
       R"({"type":"add_user","request_id":"r","name":"Bo","pin":"1","role":"teacher"})"},
      {R"({"type":"present","request_id":"r","targets":[],"mode":{"full_screen":{}}})",
       R"({"type":"present","request_id":"r","targets":[],"mode":"full_screen"})"},
      {R"({"type":"command","request_id":"r","targets":[],"action":{"kind":4,"op":"restart"}})",
       R"({"type":"command","request_id":"r","targets":[],"action":{"kind":"power","op":"restart"}})"},
      {R"({"type":"watch","devices":[]})", R"({"type":"watch","devices":[]})"},
      {R"({"type":"input","device":"d1","events":[]})", R"({"type":"input","device":"d1","events":[]})"},
      {R"({"type":"input","device":"d1","events":[{"y":2,"x":1,"kind":"move","code":"x"},{"kind":3,"code":"","down":false},{"kind":"button","button":{"right":null},"down":false}]})",
       R"({"type":"input","device":"d1","events":[{"kind":"move","x":1,"y":2},{"kind":"key","code":"","down":false},{"kind":"button","button":"right","down":false}]})"},
      {R"({"type":"input","device":"d1","events":[{"kind":"move","x":65535,"y":0},{"kind":"wheel","dx":-32768,"dy":32767}]})",
       R"({"type":"input","device":"d1","events":[{"kind":"move","x":65535,"y":0},{"kind":"wheel","dx":-32768,"dy":32767}]})"},
  };
  // An input that is unexpectedly refused shows up as a "refused: " text in the comparison, which
  // names the cause.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(message_read_back(c.in), c.want);
  }
}

// Shows how an action's absent members are filled: a lock without message or blank gets null and
// false. The written form always carries both, so a reader of the output never has to know the
// defaults.
TEST(ConsoleMessages, ReadsLockDefaults) {
  struct Case {
    std::string_view action;
    std::string_view want;
  };
  // The array ["lock","hi"] may end early because blank has a default, while ["lock"] alone is
  // refused in the next test. Members that belong to another action are treated as unknown: unlock
  // drops its message. An empty sites list is kept as [] and is not an error.
  const Case cases[] = {
      {R"({"kind":"lock"})", R"({"kind":"lock","message":null,"blank":false})"},
      {R"({"kind":"lock","message":null,"blank":true})", R"({"kind":"lock","message":null,"blank":true})"},
      {R"({"blank":true,"kind":"lock"})", R"({"kind":"lock","message":null,"blank":true})"},
      {R"(["lock","hi"])", R"({"kind":"lock","message":"hi","blank":false})"},
      {R"({"kind":"unlock","message":"x","extra":1})", R"({"kind":"unlock"})"},
      {R"({"kind":"block_sites","sites":[]})", R"({"kind":"block_sites","sites":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const std::string prefix = R"({"type":"command","request_id":"r","targets":[],"action":)";
    // The expected side uses the same prefix, so a mismatch can only come from the action or from
    // the command failing to read.
    EXPECT_EQ(message_read_back(prefix + std::string(c.action) + "}"), prefix + std::string(c.want) + "}");
  }
}

// Refusals whose text has no position: they come from a variant's members.
TEST(ConsoleMessages, RefusesMembersWithExactTexts) {
  // Wraps an action in an otherwise valid command, so the refusal can only come from the action.
  // It returns a new string, as the pieces are joined at run time.
  const auto command = [](std::string_view action) {
    return R"({"type":"command","request_id":"r","targets":[],"action":)" + std::string(action) + "}";
  };
  // Does the same for input events. The text goes between the brackets of the events array, so a
  // caller may pass several events separated by commas.
  const auto input = [](std::string_view event) {
    return R"({"type":"input","device":"d1","events":[)" + std::string(event) + "]}";
  };
  // Holds std::string and not string_view, because the results of command() and input() are
  // temporaries that a view would outlive. The rows show several rules. A whole number out of
  // range is an "invalid value" (70000 for u16), but 1.5 is an "invalid type". Array lengths leave
  // out the tag: ["hello",1,2] has length 2. When several members are missing, the first in
  // declared order is named: login without name and pin reports name. Null does not stand in for a
  // defaulted member such as blank.
  const std::string texts[][2] = {
      {R"({"type":"hello"})", "missing field `protocol`"},
      {R"({"type":"hello","protocol":1,"protocol":1})", "duplicate field `protocol`"},
      {R"({"type":"hello","protocol":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"type":"hello","protocol":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"type":"hello","protocol":1.5})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"type":"hello","protocol":"1"})", "invalid type: string \"1\", expected u16"},
      {R"({"type":"hello","protocol":null})", "invalid type: null, expected u16"},
      {R"(["logout",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["hello",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"rename_lab","request_id":"r2"})", "missing field `name`"},
      {R"({"type":"login","request_id":"r","name":"Ana"})", "missing field `pin`"},
      {R"({"type":"login","request_id":"r"})", "missing field `name`"},
      {R"({"type":"add_user","request_id":"r","name":"A","pin":"1","role":"Admin"})",
       "unknown variant `Admin`, expected `admin` or `teacher`"},
      {R"(["setup","r","Ana","1"])", "invalid length 3, expected struct variant ConsoleMessage::Setup with 4 elements"},
      {R"(["watch"])", "invalid length 0, expected struct variant ConsoleMessage::Watch with 1 element"},
      {R"(["control","r1"])", "invalid length 1, expected struct variant ConsoleMessage::Control with 2 elements"},
      {R"({"type":"wake","request_id":"r2"})", "missing field `targets`"},
      {R"({"type":"command","targets":[],"action":{"kind":"unlock"}})", "missing field `request_id`"},
      {command(R"({"kind":10})"), "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {command(R"({"kind":-1})"), "invalid type: integer `-1`, expected variant identifier"},
      {command(R"({"kind":"Lock"})"),
       "unknown variant `Lock`, expected one of `lock`, `unlock`, `message`, `open_url`, `power`, `cancel_power`, "
       "`lower_hand`, `internet`, `block_sites`, `update`"},
      {command(R"({"blank":true})"), "missing field `kind`"},
      {command(R"({"kind":"lock","kind":"lock"})"), "duplicate field `kind`"},
      {command(R"("lock")"), "invalid type: string \"lock\", expected internally tagged enum Action"},
      {command(R"({"kind":"lock","blank":"yes"})"), "invalid type: string \"yes\", expected a boolean"},
      {command(R"({"kind":"lock","blank":null})"), "invalid type: null, expected a boolean"},
      {command(R"(["lock"])"), "invalid length 0, expected struct variant Action::Lock with 2 elements"},
      {command(R"(["unlock",1])"), "invalid length 1, expected 0 elements in sequence"},
      {command(R"({"kind":"power"})"), "missing field `op`"},
      {command(R"({"kind":"power","op":"Restart"})"),
       "unknown variant `Restart`, expected one of `shutdown`, `restart`, `log_out`"},
      {command(R"({"kind":"power","op":2})"), "invalid type: integer `2`, expected string or map"},
      {command(R"({"kind":"power","op":{"restart":1}})"), "invalid type: integer `1`, expected unit"},
      {command(R"({"kind":"power","op":{}})"), "invalid value: map, expected map with a single key"},
      {command(R"({"kind":"update","signature":"x"})"), "missing field `manifest`"},
      {command(R"({"kind":"update","manifest":"m"})"), "missing field `signature`"},
      {command(R"({"kind":"message","text":"a","text":"b"})"), "duplicate field `text`"},
      {command(R"({"kind":"block_sites","sites":"example.com"})"),
       "invalid type: string \"example.com\", expected a sequence"},
      {input(R"({"kind":"move","x":65536,"y":0})"), "invalid value: integer `65536`, expected u16"},
      {input(R"({"kind":"move","x":-1,"y":0})"), "invalid value: integer `-1`, expected u16"},
      {input(R"({"kind":"move","x":1.5,"y":0})"), "invalid type: floating point `1.5`, expected u16"},
      {input(R"({"kind":"wheel","dx":0,"dy":32768})"), "invalid value: integer `32768`, expected i16"},
      {input(R"({"kind":"button","button":"Left","down":true})"),
       "unknown variant `Left`, expected one of `left`, `middle`, `right`"},
      {input(R"({"kind":"button","button":2,"down":true})"), "invalid type: integer `2`, expected string or map"},
      {input(R"({"kind":"key","down":true})"), "missing field `code`"},
      {input(R"({"kind":"key","code":"Enter"})"), "missing field `down`"},
      {input(R"({"kind":"key","code":"Enter","down":1})"), "invalid type: integer `1`, expected a boolean"},
      {input(R"({"kind":4})"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {input(R"({"x":1,"y":2})"), "missing field `kind`"},
      {input(R"(["move",1])"), "invalid length 1, expected struct variant InputEvent::Move with 2 elements"},
      {input(R"({"kind":"move","x":1,"y":2},{"kind":"jump"})"),
       "unknown variant `jump`, expected one of `move`, `button`, `wheel`, `key`"},
      {R"({"type":"control","device":"abc"})", "missing field `request_id`"},
      {R"({"type":"watch"})", "missing field `devices`"},
      {R"({"type":"watch","devices":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"input","device":"d1","events":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"present","request_id":"r1","targets":[]})", "missing field `mode`"},
      {R"({"type":"present","request_id":"r1","mode":"window"})", "missing field `targets`"},
      {R"({"type":"present","request_id":"r1","targets":[],"mode":"Window"})",
       "unknown variant `Window`, expected `full_screen` or `window`"},
      {R"({"type":"present","request_id":"r1","targets":[],"mode":0})",
       "invalid type: integer `0`, expected string or map"},
  };
  // Each row is an array of two strings, so the binding names its elements by reference without
  // copying them.
  for (const auto& [in, want] : texts) {
    SCOPED_TRACE(in);
    // Full equality is what proves that no position follows the text; the next test checks the
    // refusals that have one.
    EXPECT_EQ(message_read_back(in), "refused: " + want);
  }
}

// Refusals found while scanning the text carry " at line L column C".
TEST(ConsoleMessages, RefusesTheTextWithAPosition) {
  // Built once from the shared list, so the expected text follows any change made there.
  const std::string unknown = "unknown variant `ping`, expected one of " + std::string(kMessageTags);
  // The expected text is an owned string because one row joins it at run time; the inputs are
  // literals and can stay views.
  struct Case {
    std::string_view in;
    std::string want;
  };
  // These failures concern the tag or the JSON itself: a tag that is unknown, repeated, absent or
  // a number, a value that is neither object nor array, an empty text, and characters left after
  // the value. An empty array counts as a missing "type", since the tag would be its first
  // element. The last row is not a raw string: "\n" has to be a real line break inside the JSON
  // string, where a raw literal would give a valid escape.
  const Case cases[] = {
      {R"({"type":"ping"})", unknown},
      {R"({"type":"Hello","protocol":1})", "unknown variant `Hello`, expected one of " + std::string(kMessageTags)},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"type":"hello","protocol":1,"type":"hello"})", "duplicate field `type`"},
      {R"({"protocol":1})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"("hello")", "invalid type: string \"hello\", expected internally tagged enum ConsoleMessage"},
      {"", "EOF while parsing a value"},
      {R"({"type":"logout"}x)", "trailing characters"},
      {"{\"type\":\"rename_lab\",\"request_id\":\"r\",\"name\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto read = deserialize_console_message(c.in);
    // Must stop the test on failure, because the next lines take the error of a result that would
    // hold a value.
    ASSERT_FALSE(read.has_value());
    // Broken JSON and an unknown tag share one code, so a caller cannot separate them by code.
    EXPECT_EQ(read.error().code(), Errc::invalid_input);
    // Only the start is compared: the text and " at line " are fixed, while the line and column
    // numbers are left open. The added detail prints the real text when the check fails.
    EXPECT_TRUE(read.error().detail().starts_with(c.want + " at line ")) << read.error().detail();
  }
}

// Checks the tag lookups on their own, without any JSON around the tag, and the opposite way from
// a value to its type name.
TEST(ConsoleMessages, NamesTagsAndListsEveryVariantWhenUnknown) {
  EXPECT_EQ(console_message_tag("hello"), 0u);
  // First and last tags are checked for both variants: 34 requests end at index 33 and 19 events
  // at 18. An alternative added or removed anywhere before the end moves the last number.
  EXPECT_EQ(console_message_tag("input"), 33u);
  EXPECT_EQ(console_event_tag("welcome"), 0u);
  EXPECT_EQ(console_event_tag("error"), 18u);

  const auto message = console_message_tag("ping");
  ASSERT_FALSE(message.has_value());
  // Equality with the bare text shows that a lookup adds no position, unlike the reader, which
  // refuses the same "ping" with a line and column.
  EXPECT_EQ(message.error().detail(), "unknown variant `ping`, expected one of " + std::string(kMessageTags));
  // Differs from a real tag only in its capital letter, so it also shows that lookups respect
  // case.
  const auto event = console_event_tag("Welcome");
  ASSERT_FALSE(event.has_value());
  EXPECT_EQ(event.error().detail(), "unknown variant `Welcome`, expected one of " + std::string(kEventTags));

  // The name depends only on which alternative is held; the members play no part, so a default
  // CommandResult serves as well in the next check.
  EXPECT_EQ(console_message_type(msg::StopPresenting{"r"}), "stop_presenting");
  EXPECT_EQ(console_event_type(ev::CommandResult{}), "command_result");
}

// Starts from typed values and not from text, so it tests the writer without help from the reader.
TEST(ConsoleMessages, ConsoleWriterWritesTheRequestsItSends) {
  EXPECT_EQ(serialize_console_message(msg::Logout{}), R"({"type":"logout"})");
  // Enum members are written by name: PresentMode::window becomes "window".
  EXPECT_EQ(serialize_console_message(
                msg::Present{.request_id = "present", .targets = {"a", "b"}, .mode = PresentMode::window}),
            R"({"type":"present","request_id":"present","targets":["a","b"],"mode":"window"})");
  // Each event inside the list carries its own "kind" first, just as the request carries "type".
  EXPECT_EQ(
      serialize_console_message(msg::Input{.device = "d1", .events = {input::Move{10, 20}, input::Wheel{0, -120}}}),
      R"({"type":"input","device":"d1","events":[{"kind":"move","x":10,"y":20},{"kind":"wheel","dx":0,"dy":-120}]})");
  // Unlike live_view's device, which is written as null when none, audit's empty who and action do
  // not appear at all. The offset was not set here and is still written, as 0.
  EXPECT_EQ(serialize_console_message(msg::Audit{.request_id = "r", .limit = 50}),
            R"({"type":"audit","request_id":"r","limit":50,"offset":0})");
  EXPECT_EQ(serialize_console_message(msg::Resume{.request_id = "present-login", .token = "ab"}),
            R"({"type":"resume","request_id":"present-login","token":"ab"})");
}

// Every event of this half as the hub writes it, byte for byte; the console
// reader reads each back to the same value.
TEST(ConsoleEvents, WritesByteExactAndReadsBack) {
  // The event is compared twice, once as text after writing and once as a value after reading.
  struct Case {
    ConsoleEvent event;
    std::string want;
  };
  const Case cases[] = {
      {make_welcome("Computer Lab 1", true, "3f2a 9c1b 77d0 e412 a0b1 c2d3 e4f5 0617"),
       R"({"type":"welcome","protocol":1,"lab_name":"Computer Lab 1","needs_setup":true,"lab_fingerprint":"3f2a 9c1b 77d0 e412 a0b1 c2d3 e4f5 0617","version":"0.1.10"})"},
      {ev::Auth{.request_id = "r1", .result = {.ok = false, .error = "Name or PIN is not right."}},
       R"({"type":"auth","request_id":"r1","result":{"ok":false,"error":"Name or PIN is not right.","user":null,"token":null}})"},
      {ev::Auth{.request_id = "r2",
                .result = {.ok = true, .user = UserView{"Ana", Role::admin}, .token = std::string(64, 'a')}},
       R"({"type":"auth","request_id":"r2","result":{"ok":true,"error":null,"user":{"name":"Ana","role":"admin"},"token":")" +
           std::string(64, 'a') + R"("}})"},
      {ev::SignedOut{"Your session ended. Log in again."},
       R"({"type":"signed_out","reason":"Your session ended. Log in again."})"},
      {ev::Done{.request_id = "r1", .ok = true}, R"({"type":"done","request_id":"r1","ok":true,"error":null})"},
      {ev::Done{.request_id = "r2", .ok = false, .error = "Only lab admins can do this."},
       R"({"type":"done","request_id":"r2","ok":false,"error":"Only lab admins can do this."})"},
      {ev::Users{{{"Ana", Role::admin, 1'700'000'000'000, 1'700'000'360'000}, {"Bo", Role::teacher, 5, std::nullopt}}},
       R"({"type":"users","users":[{"name":"Ana","role":"admin","created":1700000000000,"last_login":1700000360000},{"name":"Bo","role":"teacher","created":5,"last_login":null}]})"},
      {ev::Users{}, R"({"type":"users","users":[]})"},
      {ev::Lab{"Lab 2"}, R"({"type":"lab","name":"Lab 2"})"},
      {ev::CommandResult{{.request_id = "r1", .action = "unlock"}},
       R"({"type":"command_result","result":{"request_id":"r1","action":"unlock","sent":0,"ok":0,"failed":[]}})"},
      {ev::CommandResult{{.request_id = "r3",
                          .action = "update",
                          .failed = {{"*", "Updates come from Settings \u2192 Student PCs."}}}},
       R"({"type":"command_result","result":{"request_id":"r3","action":"update","sent":0,"ok":0,"failed":[{"device_id":"*","error":"Updates come from Settings → Student PCs."}]}})"},
      {ev::CommandResult{
           {.request_id = "r4", .action = "lock", .sent = 4294967295, .ok = 1, .failed = {{"pc-2", "PC is offline"}}}},
       R"({"type":"command_result","result":{"request_id":"r4","action":"lock","sent":4294967295,"ok":1,"failed":[{"device_id":"pc-2","error":"PC is offline"}]}})"},
      {ev::Presenting{}, R"({"type":"presenting","presenting":null})"},
      {ev::Presenting{PresentationView{"T", PresentMode::full_screen, {"a", "b"}, 18446744073709551615u}},
       R"({"type":"presenting","presenting":{"by":"T","mode":"full_screen","targets":["a","b"],"since":18446744073709551615}})"},
      {ev::Error{"Log in first."}, R"({"type":"error","message":"Log in first."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(write_console_event(c.event), c.want);
    // Reads the expected text and not the written one, so this half still checks the reader when
    // the writer's output is wrong.
    const auto read = deserialize_console_event(c.want);
    ASSERT_TRUE(read.has_value()) << read.error().detail();
    // Variants are equal only when they hold the same alternative with equal members, so an event
    // read as another type with similar members would fail here.
    EXPECT_EQ(*read, c.event);
  }
}

// Covers the console's side of reading events: which members may be missing, which shapes are
// refused, and how CPU loads outside the float range are handled.
TEST(ConsoleEvents, ConsoleReaderDefaultsAndRefusals) {
  struct Case {
    std::string_view in;
    std::string want;  // written back, or "refused: " and the text
  };
  // Only a defaulted member may be missing from the end of an array: welcome without version reads
  // as "", but done without error is refused although the object form allows it. A null version is
  // refused too, since a default covers absence and not null. Nested records follow the same
  // rules, so ["Ana"] is too short for a UserView. Numbers stop at their type's range: 4294967296
  // is one too many for u32, and -1 is no u64.
  const Case cases[] = {
      {R"({"type":"welcome","protocol":1,"lab_name":"L","needs_setup":false,"lab_fingerprint":"f"})",
       R"({"type":"welcome","protocol":1,"lab_name":"L","needs_setup":false,"lab_fingerprint":"f","version":""})"},
      {R"(["welcome",1,"L",false,"f"])",
       R"({"type":"welcome","protocol":1,"lab_name":"L","needs_setup":false,"lab_fingerprint":"f","version":""})"},
      {R"({"type":"welcome","protocol":1,"lab_name":"L","lab_fingerprint":"f","version":"0.1.10"})",
       "refused: missing field `needs_setup`"},
      {R"({"type":"welcome","protocol":1,"lab_name":"L","needs_setup":true,"lab_fingerprint":"f","version":null})",
       "refused: invalid type: null, expected a string"},
      {R"({"type":"done","request_id":"r1","ok":true})", R"({"type":"done","request_id":"r1","ok":true,"error":null})"},
      {R"(["done","r1",true,null])", R"({"type":"done","request_id":"r1","ok":true,"error":null})"},
      {R"(["done","r1",true])",
       "refused: invalid length 2, expected struct variant ConsoleEvent::Done with 3 elements"},
      {R"(["auth","r1",[false,"Name or PIN is not right.",null,null]])",
       R"({"type":"auth","request_id":"r1","result":{"ok":false,"error":"Name or PIN is not right.","user":null,"token":null}})"},
      {R"(["auth","r2",[true,null,["Ana",{"admin":null}],"ab"]])",
       R"({"type":"auth","request_id":"r2","result":{"ok":true,"error":null,"user":{"name":"Ana","role":"admin"},"token":"ab"}})"},
      {R"(["signed_out","Your session ended. Log in again."])",
       R"({"type":"signed_out","reason":"Your session ended. Log in again."})"},
      {R"(["users",[["Bo","teacher",5,null]]])",
       R"({"type":"users","users":[{"name":"Bo","role":"teacher","created":5,"last_login":null}]})"},
      {R"(["lab","Lab 2"])", R"({"type":"lab","name":"Lab 2"})"},
      {R"(["command_result",["r1","unlock",0,0,[]]])",
       R"({"type":"command_result","result":{"request_id":"r1","action":"unlock","sent":0,"ok":0,"failed":[]}})"},
      {R"(["presenting",["T","window",["a"],5]])",
       R"({"type":"presenting","presenting":{"by":"T","mode":"window","targets":["a"],"since":5}})"},
      {R"(["presenting",null])", R"({"type":"presenting","presenting":null})"},
      {R"(["error","Log in first."])", R"({"type":"error","message":"Log in first."})"},
      {R"({"type":"error"})", "refused: missing field `message`"},
      {R"({"type":"lab","name":"Lab 2","extra":true})", R"({"type":"lab","name":"Lab 2"})"},
      {R"({"type":"signed_out"})", "refused: missing field `reason`"},
      {R"({"type":"auth","request_id":"r","result":{"ok":true}})",
       R"({"type":"auth","request_id":"r","result":{"ok":true,"error":null,"user":null,"token":null}})"},
      {R"({"type":"auth","request_id":"r","result":{"error":"x"}})", "refused: missing field `ok`"},
      {R"({"type":"auth","request_id":"r","result":[true]})",
       "refused: invalid length 1, expected struct AuthResult with 4 elements"},
      {R"({"type":"auth","request_id":"r","result":[true,null,["Ana"],null]})",
       "refused: invalid length 1, expected struct UserView with 2 elements"},
      {R"({"type":"auth","request_id":"r","result":"ok"})",
       "refused: invalid type: string \"ok\", expected struct AuthResult"},
      {R"(["auth","r"])", "refused: invalid length 1, expected struct variant ConsoleEvent::Auth with 2 elements"},
      {R"({"type":"users","users":[{"name":"Bo","role":"teacher","created":5}]})",
       R"({"type":"users","users":[{"name":"Bo","role":"teacher","created":5,"last_login":null}]})"},
      {R"({"type":"users","users":[{"name":"Bo","role":"teacher","last_login":5}]})",
       "refused: missing field `created`"},
      {R"({"type":"users","users":[["Bo","teacher",5]]})",
       "refused: invalid length 3, expected struct AccountView with 4 elements"},
      {R"({"type":"presenting"})", R"({"type":"presenting","presenting":null})"},
      {R"({"type":"presenting","presenting":{"by":"T","mode":"full_screen","targets":[],"since":0}})",
       R"({"type":"presenting","presenting":{"by":"T","mode":"full_screen","targets":[],"since":0}})"},
      {R"({"type":"presenting","presenting":{"by":"T","mode":"full_screen","targets":[]}})",
       "refused: missing field `since`"},
      {R"({"type":"presenting","presenting":{"by":"T","mode":"window","targets":[],"since":-1}})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"type":"presenting","presenting":7})",
       "refused: invalid type: integer `7`, expected struct PresentationView"},
      {R"({"type":"command_result","result":{"request_id":"r","action":"wake","sent":1,"ok":1}})",
       "refused: missing field `failed`"},
      {R"({"type":"command_result","result":{"request_id":"r","action":"wake","sent":4294967296,"ok":1,"failed":[]}})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"command_result","result":{"request_id":"r","action":"wake","sent":1,"ok":0,"failed":["pc"]}})",
       "refused: invalid type: string \"pc\", expected struct CommandFailure"},
      {R"({"type":"command_result","result":"x"})",
       "refused: invalid type: string \"x\", expected struct CommandResult"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // For the rows that read, the result is the full written form, so filled-in members such as
    // "user":null have to appear in the expected text.
    EXPECT_EQ(event_read_back(c.in), c.want);
  }

  // A PC's load beyond the float range would be written as null, which
  // never reads: the PC is refused, as from a PC's own state report.
  const std::string device =
      R"({"id":"a","hostname":"h","os":"","agent_version":"","presence":"offline","locked":false,"mem_used_mb":0,)"
      R"("mem_total_mb":0,"student_app":false,"last_seen":0,"cpu_percent":)";
  struct Load {
    std::string in;
    bool reads;
  };
  // The largest float is about 3.4028e38, so 3.4e38 still fits while 7.7e38 becomes infinity. The
  // first snapshot has a good PC at 12.5 followed by one at -1e39, which becomes negative
  // infinity: it shows that later PCs and the negative side are checked, and that one bad PC
  // refuses the whole event.
  const Load loads[] = {
      {R"({"type":"device","device":)" + device + "3.4e38}}", true},
      {R"({"type":"device","device":)" + device + "7.7e38}}", false},
      {R"({"type":"snapshot","devices":[)" + device + "12.5}," + device + "-1e39}]}", false},
      {R"({"type":"snapshot","devices":[)" + device + "12.5}]}", true},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.in);
    const auto read = deserialize_console_event(c.in);
    if (c.reads) {
      ASSERT_TRUE(read.has_value()) << read.error().detail();
      // A load that was accepted must also survive being written, which is the purpose of the
      // check on finite numbers. The values are compared and not the texts, as the writer may
      // spell 3.4e38 differently from the input.
      const auto again = deserialize_console_event(write_console_event(*read));
      ASSERT_TRUE(again.has_value()) << again.error().detail();
      EXPECT_EQ(*again, *read);
    } else {
      ASSERT_FALSE(read.has_value());
      // The text is the same for a device and a snapshot and does not say which PC was at fault.
      // It has no position, because the check runs after the JSON has been read.
      EXPECT_EQ(read.error().detail(), "cpu_percent is not a finite number");
    }
  }

  const auto unknown = deserialize_console_event(R"({"type":"ping"})");
  ASSERT_FALSE(unknown.has_value());
  // Matching the start leaves only the column open; the line must be 1, as the input has no line
  // break. The full tag list in between ties the event reader to kEventTags.
  EXPECT_TRUE(unknown.error().detail().starts_with("unknown variant `ping`, expected one of " +
                                                   std::string(kEventTags) + " at line 1 column "));
}

// Checks the two functions behind the greeting: the welcome's fixed members, and the hub's answer
// to the protocol number in a hello.
TEST(ConsoleEvents, HubGreeting) {
  const auto welcome = make_welcome("Lab", false, "ab");
  EXPECT_EQ(welcome.protocol, 1);
  // Compares with kVersion itself, so this check holds across version changes, unlike the literal
  // in the table of written events.
  EXPECT_EQ(welcome.version, kVersion);

  // No refusal means the hello is accepted; there is no separate value for success.
  EXPECT_EQ(hello_refusal(msg::Hello{1}), std::nullopt);
  // A newer console is refused as well as an older one, and the text names the console's number
  // first and the hub's second.
  EXPECT_EQ(hello_refusal(msg::Hello{2}), ev::Error{"console speaks protocol 2; this hub speaks 1"});
  // Zero is also the value of a default-constructed Hello, so a hello whose protocol was never set
  // is refused. Taking the value out of the optional relies on that refusal being there. The error
  // then converts to a ConsoleEvent, which shows the text a console would receive.
  EXPECT_EQ(write_console_event(*hello_refusal(msg::Hello{0})),
            R"({"type":"error","message":"console speaks protocol 0; this hub speaks 1"})");
}

}  // namespace
}  // namespace lab::protocol
