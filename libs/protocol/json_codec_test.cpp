/*
 * Drives the JSON codec with small sample types and pins both the values it reads and the exact
 * error texts it gives. Each sample type describes itself through `members()` plus a `kName` or a
 * `kTag`, and the `TaggedTraits` specialisations turn variants of tagged types into messages,
 * events and actions. Most tests list rows of input and expected text and pass them to `check`,
 * which calls `outcome` to read the input and write the value back, so a row covers both
 * directions. The remaining tests call `read_json`, `read_value` or the write functions directly,
 * where a C++ value or an error without a place matters. Whether a value is read straight from
 * text or from an already parsed tree changes some error texts and accepted forms, so the tests
 * exercise both paths.
 */
#include "protocol/json_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Small stand-ins for the protocol's types: a tagged message type whose tag
// must be a string, an event type, an action-like type readable by index, and
// plain records.
namespace lab::protocol::codec_test {

// The enumerators run from 0 without gaps, so each one's value is also the position of its name in
// `enum_names`.
enum class Op : std::uint8_t { shutdown, restart, log_out };
// The parameter is unnamed because its type alone selects the overload. The order must match `Op`:
// `log_out` has value 2 and its name stands third. The same order shows in the "expected one of"
// part of unknown-name errors.
constexpr std::array<std::string_view, 3> enum_names(Op) {
  return {"shutdown", "restart", "log_out"};
}

struct Hardware {
  std::string maker;
  std::string model;
  std::optional<std::string> serial;
  static constexpr std::string_view kName = "Hardware";
  // The order of this tuple is the order of writing and also of the array form, so `["A","B","C"]`
  // fills maker, model and serial in turn. Moving an entry changes both.
  static constexpr auto members() {
    return std::tuple{required("maker", &Hardware::maker), required("model", &Hardware::model),
                      optional("serial", &Hardware::serial)};
  }
  // Memberwise equality lets the tests compare whole values. `Lab` holds an optional `Hardware`,
  // so its own defaulted comparison would be deleted without this one.
  bool operator==(const Hardware&) const = default;
};

namespace act {
// The two members differ in how they may be left out of the array form. `["lock","Hi"]` is
// accepted because `blank` is defaulted, but `["lock"]` is refused because an optional `message`
// must still hold its place, if need be as null.
struct Lock {
  std::optional<std::string> message;
  bool blank = false;
  // Types that are alternatives of a variant carry a `kTag`, while plain records carry a `kName`.
  // The tag is written as the value of the key chosen by the variant's `TaggedTraits`.
  static constexpr std::string_view kTag = "lock";
  static constexpr auto members() {
    return std::tuple{optional("message", &Lock::message), defaulted("blank", &Lock::blank)};
  }
  bool operator==(const Lock&) const = default;
};
struct Unlock {
  static constexpr std::string_view kTag = "unlock";
  // An empty tuple makes a variant with nothing but its tag. The object form still skips unknown
  // members, but the array form must hold the tag alone: `["unlock",true,false]` fails with
  // "invalid length 2, expected 0 elements in sequence".
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const Unlock&) const = default;
};
struct Power {
  Op op = Op::shutdown;
  static constexpr std::string_view kTag = "power";
  static constexpr auto members() { return std::tuple{required("op", &Power::op)}; }
  bool operator==(const Power&) const = default;
};
// The 16-bit members give the tests a signed range to cross: -32768 to 32767 is accepted, and
// 32768 or -32769 is refused with "expected i16".
struct Wheel {
  std::int16_t dx = 0;
  std::int16_t dy = 0;
  static constexpr std::string_view kTag = "wheel";
  static constexpr auto members() { return std::tuple{required("dx", &Wheel::dx), required("dy", &Wheel::dy)}; }
  bool operator==(const Wheel&) const = default;
};
}  // namespace act
using Action = std::variant<act::Lock, act::Unlock, act::Power, act::Wheel>;

namespace msg {
struct Hello {
  std::uint16_t protocol = 0;
  static constexpr std::string_view kTag = "hello";
  static constexpr auto members() { return std::tuple{required("protocol", &Hello::protocol)}; }
  bool operator==(const Hello&) const = default;
};
// Nests a list and a second tagged type inside a tagged message. The action uses the key `kind`
// while the message uses `type`, so the two tags are told apart by key as well as by depth.
struct Command {
  std::string request_id;
  std::vector<std::string> targets;
  Action action;
  static constexpr std::string_view kTag = "command";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Command::request_id), required("targets", &Command::targets),
                      required("action", &Command::action)};
  }
  bool operator==(const Command&) const = default;
};
struct Logout {
  static constexpr std::string_view kTag = "logout";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const Logout&) const = default;
};
struct Audit {
  std::string request_id;
  std::optional<std::string> who;
  std::uint32_t offset = 0;
  static constexpr std::string_view kTag = "audit";
  static constexpr auto members() {
    // `Write::omit_when_none` drops the key when `who` is empty, so an audit without it is written
    // as `{"type":"audit","request_id":"r2","offset":5}`. An explicit null still reads as none and
    // is likewise left out when written.
    return std::tuple{required("request_id", &Audit::request_id), optional("who", &Audit::who, Write::omit_when_none),
                      defaulted("offset", &Audit::offset)};
  }
  bool operator==(const Audit&) const = default;
};
}  // namespace msg
using Message = std::variant<msg::Hello, msg::Command, msg::Logout, msg::Audit>;

namespace ev {
// Here the optional `error` has no write option, so none is written as null. In the array form its
// place must be filled: `["done","r1",true]` is refused, `["done","r1",true,null]` is accepted.
struct Done {
  std::string request_id;
  bool ok = false;
  std::optional<std::string> error;
  static constexpr std::string_view kTag = "done";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Done::request_id), required("ok", &Done::ok),
                      optional("error", &Done::error)};
  }
  bool operator==(const Done&) const = default;
};
// `version` is last and defaulted, so it may be missing from the object or from the end of the
// array form. It then reads as the empty string and is still written out.
struct Welcome {
  std::uint16_t protocol = 0;
  std::string lab_name;
  std::string version;
  static constexpr std::string_view kTag = "welcome";
  static constexpr auto members() {
    return std::tuple{required("protocol", &Welcome::protocol), required("lab_name", &Welcome::lab_name),
                      defaulted("version", &Welcome::version)};
  }
  bool operator==(const Welcome&) const = default;
};
}  // namespace ev
using Event = std::variant<ev::Welcome, ev::Done>;

// Every value type of the codec in one record.
struct Lab {
  std::string name;
  bool online = false;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  // Kept as a 32-bit float so that writing must pick digits for that width: 37.3 comes back as
  // 37.3, not as the digits of the nearest float widened to double, about 37.2999992.
  float cpu = 0;
  double ratio = 0;
  std::optional<Hardware> hardware;
  // An operation may be given as a name or as a map with that name as its single key. Read
  // straight from a text the key's value must be null, while inside a parsed message an empty map
  // is accepted there too.
  std::vector<Op> ops;
  std::vector<Action> actions;
  // Holds arbitrary JSON as a tree. Key order and repeated keys survive, unlike in the `std::map`
  // members of `Tally`: an object with keys b, a, b is written back with all three in that order.
  json::Value extra;
  static constexpr std::string_view kName = "Lab";
  static constexpr auto members() {
    return std::tuple{
        required("name", &Lab::name), required("online", &Lab::online),    required("u8", &Lab::u8),
        required("u16", &Lab::u16),   required("u32", &Lab::u32),          required("u64", &Lab::u64),
        required("i16", &Lab::i16),   required("i32", &Lab::i32),          required("i64", &Lab::i64),
        required("cpu", &Lab::cpu),   required("ratio", &Lab::ratio),      optional("hardware", &Lab::hardware),
        defaulted("ops", &Lab::ops),  defaulted("actions", &Lab::actions), defaulted("extra", &Lab::extra)};
  }
  bool operator==(const Lab&) const = default;
};

// A defaulted member of optional type: absent, null and missing from the end
// of the array form all read as none.
struct Sighting {
  std::string id;
  std::optional<std::string> note;
  static constexpr std::string_view kName = "Sighting";
  static constexpr auto members() {
    // Choosing `defaulted` instead of `optional` is what lets `["a"]` stand without its second
    // element. With `optional` the shorter array would be refused, as it is for `ev::Done`.
    return std::tuple{required("id", &Sighting::id), defaulted("note", &Sighting::note)};
  }
  bool operator==(const Sighting&) const = default;
};

// A type with its own JSON form: "aa:bb" written as the string "AABB".
struct Code {
  std::string text;
  static std::expected<Code, std::string> from_json(json::View value) {
    // The kind is tested before `as_string` is called, so a number or a list ends here with its
    // own message.
    if (value.kind() != json::Kind::string) return std::unexpected("code must be a string");
    std::string text(value.as_string());
    // The size counts bytes, not characters, so a letter that takes two bytes in UTF-8 counts as
    // two.
    if (text.size() != 4) return std::unexpected("code must have 4 characters");
    // Splits after the second byte: "ABCD" becomes "AB" + ":" + "CD", which is "AB:CD". The length
    // check above ensures that both halves have two bytes.
    return Code{text.substr(0, 2) + ":" + text.substr(2)};
  }
  // Undoes `from_json` by skipping the byte at index 2: "AB:CD" gives "AB" + "CD". The case of the
  // letters is kept. The text must have at least 3 bytes, because `substr(3)` throws
  // `std::out_of_range` on a shorter one.
  void to_json(std::string& out) const { json::write_string(out, text.substr(0, 2) + text.substr(3)); }
  bool operator==(const Code&) const = default;
};
// Uses `Code` both as a member and as a list element, so its own reading and writing functions
// must be picked up in either place.
struct Holder {
  Code code;
  std::vector<Code> more;
  static constexpr std::string_view kName = "Holder";
  static constexpr auto members() {
    return std::tuple{required("code", &Holder::code), defaulted("more", &Holder::more)};
  }
  bool operator==(const Holder&) const = default;
};

// Maps and a set, every member defaulted, as a day of usage counts is kept.
struct Tally {
  std::string day;
  std::map<std::string, std::uint32_t> programs;
  std::map<std::string, Hardware> machines;
  std::set<std::string> pcs;
  static constexpr std::string_view kName = "Tally";
  static constexpr auto members() {
    return std::tuple{defaulted("day", &Tally::day), defaulted("programs", &Tally::programs),
                      defaulted("machines", &Tally::machines), defaulted("pcs", &Tally::pcs)};
  }
  bool operator==(const Tally&) const = default;
};

// A record kept only as an object.
struct Stored {
  std::string day;
  static constexpr std::string_view kName = "Stored";
  // Turns off the array form that the other records accept. Without it `["d"]` would read as a
  // record whose day is "d".
  static constexpr bool kObjectOnly = true;
  static constexpr auto members() { return std::tuple{defaulted("day", &Stored::day)}; }
  bool operator==(const Stored&) const = default;
};

// Counts kept inside a record whose JSON object holds them beside its own
// members.
struct Counts {
  std::uint32_t lessons = 0;
  std::uint32_t hands = 0;
  static constexpr std::string_view kName = "Counts";
  static constexpr auto members() {
    return std::tuple{required("lessons", &Counts::lessons), required("hands", &Counts::hands)};
  }
  bool operator==(const Counts&) const = default;
};

// In JSON there is no `counts` key. The record has four members side by side, day, lessons, hands
// and pcs, and the nesting exists in C++ alone.
struct CountedDay {
  std::string day;
  Counts counts;
  std::set<std::string> pcs;
  static constexpr std::string_view kName = "CountedDay";
  static constexpr auto members() {
    // The members of `counts` are spliced in at this point of the tuple, which sets their place in
    // both forms: `["d",1,2,["a"]]` gives lessons 1 and hands 2. A missing count is reported under
    // its own name, such as `hands`.
    return std::tuple_cat(std::tuple{required("day", &CountedDay::day)},
                          inner_members(&CountedDay::counts, Need::required),
                          std::tuple{defaulted("pcs", &CountedDay::pcs)});
  }
  bool operator==(const CountedDay&) const = default;
};

}  // namespace lab::protocol::codec_test

namespace lab::protocol {
// The specialisations stand in the namespace of the template, which is why the test namespace
// closes above and opens again below. They must come before the first use that would instantiate
// the template for these variants.
template <>
struct TaggedTraits<codec_test::Action> {
  static constexpr std::string_view kName = "Action";
  static constexpr std::string_view kTagKey = "kind";
  // Lets a number select an alternative by its position in the variant: 0 is lock, 1 unlock, 2
  // power and 3 wheel, so reordering `Action` changes what numbers mean. This works inside a
  // `Message` or through `read_value`; a `Lab` read straight from a text refuses a number as the
  // tag.
  static constexpr bool kIndexTags = true;
};
template <>
struct TaggedTraits<codec_test::Message> {
  // The name appears in error texts, as in "expected internally tagged enum Message" and "struct
  // variant Message::Hello", so changing it breaks the expected strings below.
  static constexpr std::string_view kName = "Message";
  static constexpr std::string_view kTagKey = "type";
  // With this off a number is no tag at all, so `[0,1]` fails with "expected variant identifier"
  // instead of selecting `Hello`.
  static constexpr bool kIndexTags = false;
};
template <>
struct TaggedTraits<codec_test::Event> {
  static constexpr std::string_view kName = "Event";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};
// A variant with a single alternative, needed to test how an unknown-tag error is worded when
// there is just one name to offer.
template <>
struct TaggedTraits<std::variant<codec_test::ev::Done>> {
  static constexpr std::string_view kName = "Single";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};
}  // namespace lab::protocol

namespace lab::protocol::codec_test {
namespace {

// `name` and `want` are views and own nothing, so they must point to text that outlives the row;
// the rows here use string literals.
struct Case {
  std::string_view name;
  std::string input;
  std::string_view want;  // the error text, or the value written back after "ok: "
};

template <class T>
std::string outcome(std::string_view text) {
  auto value = read_json<T>(text);
  // The prefix keeps a written value from being mistaken for an error text, so one string
  // comparison covers success and failure.
  return value ? "ok: " + write_json(*value) : value.error();
}

// `T` must be named by the caller, since it appears nowhere in the parameters. The arrays of rows
// convert to the span.
template <class T>
void check(std::span<const Case> cases) {
  for (const auto& c : cases) {
    // Adds the row's name to a failure message. `EXPECT_EQ` does not stop the loop, so one wrong
    // row does not hide the others.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome<T>(c.input), c.want);
  }
}

// Different spellings of a message must come back in one form: an object with the tag first and
// the members in declared order. In `["command","r",[],[2,"restart"]]` the outer array fills the
// command, and the inner one picks alternative 2, power, whose tag is then written as the name.
TEST(JsonCodecTagged, ReadsObjectsAndArrayForms) {
  const Case cases[] = {
      {"tag first", R"({"type":"hello","protocol":1})", R"(ok: {"type":"hello","protocol":1})"},
      {"tag last", R"({"protocol":1,"type":"hello"})", R"(ok: {"type":"hello","protocol":1})"},
      {"array form", R"(["hello",1])", R"(ok: {"type":"hello","protocol":1})"},
      {"white space", " \t\r\n{ \"type\" : \"hello\" , \"protocol\" : 1 }\n ", R"(ok: {"type":"hello","protocol":1})"},
      {"extra members skipped", R"({"x":[1,{"y":null}],"type":"hello","x":2,"protocol":1,"z":"w"})",
       R"(ok: {"type":"hello","protocol":1})"},
      {"unit variant", R"({"type":"logout"})", R"(ok: {"type":"logout"})"},
      {"unit variant ignores members", R"({"type":"logout","extra":[1,2]})", R"(ok: {"type":"logout"})"},
      {"unit variant array", R"(["logout"])", R"(ok: {"type":"logout"})"},
      {"defaulted absent", R"({"type":"audit","request_id":"r"})",
       R"(ok: {"type":"audit","request_id":"r","offset":0})"},
      {"optional null", R"({"type":"audit","request_id":"r","who":null,"offset":3})",
       R"(ok: {"type":"audit","request_id":"r","offset":3})"},
      {"nested action by index", R"({"type":"command","request_id":"r","targets":["a"],"action":{"kind":1}})",
       R"(ok: {"type":"command","request_id":"r","targets":["a"],"action":{"kind":"unlock"}})"},
      {"nested action array form", R"(["command","r",[],[2,"restart"]])",
       R"(ok: {"type":"command","request_id":"r","targets":[],"action":{"kind":"power","op":"restart"}})"},
      {"nested action tag last", R"(["command","r",[],{"dy":-3,"dx":2,"kind":"wheel"}])",
       R"(ok: {"type":"command","request_id":"r","targets":[],"action":{"kind":"wheel","dx":2,"dy":-3}})"},
      {"name as single-key map", R"(["command","r",[],{"kind":"power","op":{"log_out":null}}])",
       R"(ok: {"type":"command","request_id":"r","targets":[],"action":{"kind":"power","op":"log_out"}})"},
      {"name as map of empty map", R"(["command","r",[],{"kind":"power","op":{"restart":{}}}])",
       R"(ok: {"type":"command","request_id":"r","targets":[],"action":{"kind":"power","op":"restart"}})"},
      {"lock defaults", R"(["command","r",[],{"kind":"lock"}])",
       R"(ok: {"type":"command","request_id":"r","targets":[],"action":{"kind":"lock","message":null,"blank":false}})"},
      {"lock array form without default", R"(["command","r",[],["lock","Hi"]])",
       R"(ok: {"type":"command","request_id":"r","targets":[],"action":{"kind":"lock","message":"Hi","blank":false}})"},
  };
  check<Message>(cases);
}

// Errors found while looking for the tag carry a line and column, but errors of the message's
// members do not. Members are also read before the end of the text is checked: `{"type":"hello"}
// x` reports the missing `protocol`, not the trailing character.
TEST(JsonCodecTagged, RefusesWithTheProtocolTexts) {
  // A repeated tag is placed at the last character before its colon, so a space there counts:
  // column 35 in one row and 24 in the other. For integers the spelling decides: 1.0, 1e2 and -0
  // count as floating point and are refused, and so is 18446744073709551616, which is one above
  // the largest 64-bit value.
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"bare string", R"("hello")",
       R"(invalid type: string "hello", expected internally tagged enum Message at line 1 column 7)"},
      {"number", "12", "invalid type: integer `12`, expected internally tagged enum Message at line 1 column 2"},
      {"null", "null", "invalid type: null, expected internally tagged enum Message at line 1 column 4"},
      {"other character", "%", "expected value at line 1 column 1"},
      {"empty array", "[]", "missing field `type` at line 1 column 2"},
      {"no tag", R"({"protocol":1})", "missing field `type` at line 1 column 14"},
      {"tag twice", R"({"type":"hello","protocol":1,"type":"hello"})", "duplicate field `type` at line 1 column 35"},
      {"tag twice before colon space", R"({"type":"hello", "type" :1})", "duplicate field `type` at line 1 column 24"},
      {"tag number", R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {"tag index refused", R"([0,1])", "invalid type: integer `0`, expected variant identifier at line 1 column 2"},
      {"tag map", R"({"type":{"a":1}})", "invalid type: map, expected variant identifier at line 1 column 8"},
      {"tag null", R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {"unknown tag", R"({"type":"Hello","protocol":1})",
       "unknown variant `Hello`, expected one of `hello`, `command`, `logout`, `audit` at line 1 column 15"},
      // The tag is checked where it stands, before the rest is scanned.
      {"unknown tag before bad text", R"({"type":"ping",)",
       "unknown variant `ping`, expected one of `hello`, `command`, `logout`, `audit` at line 1 column 14"},
      {"syntax before tag", R"({"x":tru,"type":"ping"})", "expected ident at line 1 column 9"},
      {"trailing", R"({"type":"logout"}x)", "trailing characters at line 1 column 18"},
      {"trailing after member error", R"({"type":"hello"} x)", "missing field `protocol`"},
      {"missing member", R"({"type":"hello"})", "missing field `protocol`"},
      {"member twice", R"({"type":"hello","protocol":1,"protocol":1})", "duplicate field `protocol`"},
      {"u16 too large", R"({"type":"hello","protocol":70000})", "invalid value: integer `70000`, expected u16"},
      {"u16 negative", R"({"type":"hello","protocol":-1})", "invalid value: integer `-1`, expected u16"},
      {"u16 fraction", R"({"type":"hello","protocol":1.5})", "invalid type: floating point `1.5`, expected u16"},
      {"u16 one point zero", R"({"type":"hello","protocol":1.0})", "invalid type: floating point `1.0`, expected u16"},
      {"u16 exponent", R"({"type":"hello","protocol":1e2})", "invalid type: floating point `100.0`, expected u16"},
      {"u16 minus zero", R"({"type":"hello","protocol":-0})", "invalid type: floating point `-0.0`, expected u16"},
      {"u16 beyond 64 bits", R"({"type":"hello","protocol":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u16"},
      {"u16 string", R"({"type":"hello","protocol":"1"})", R"(invalid type: string "1", expected u16)"},
      {"u16 null", R"({"type":"hello","protocol":null})", "invalid type: null, expected u16"},
      {"unit variant elements", R"(["logout",1])", "invalid length 1, expected 0 elements in sequence"},
      {"array form too short", R"(["hello"])",
       "invalid length 0, expected struct variant Message::Hello with 1 element"},
      {"array form too long", R"(["hello",1,2])", "invalid length 2, expected 1 element in sequence"},
      {"defaulted null", R"({"type":"audit","request_id":"r","offset":null})", "invalid type: null, expected u32"},
      {"optional wrong type", R"({"type":"audit","request_id":"r","who":5})",
       "invalid type: integer `5`, expected a string"},
      {"list not array", R"(["command","r","a",{"kind":1}])", R"(invalid type: string "a", expected a sequence)"},
      {"list element", R"(["command","r",["a",2],{"kind":1}])", "invalid type: integer `2`, expected a string"},
      {"action not object", R"(["command","r",[],5])",
       "invalid type: integer `5`, expected internally tagged enum Action"},
      {"action without kind", R"(["command","r",[],{}])", "missing field `kind`"},
      {"action empty array", R"(["command","r",[],[]])", "missing field `kind`"},
      {"action kind twice", R"(["command","r",[],{"kind":"unlock","kind":"unlock"}])", "duplicate field `kind`"},
      {"action index too large", R"(["command","r",[],{"kind":4}])",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"action index negative", R"(["command","r",[],{"kind":-1}])",
       "invalid type: integer `-1`, expected variant identifier"},
      {"action index float", R"(["command","r",[],{"kind":1.0}])",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {"action unknown kind", R"(["command","r",[],{"kind":"lock_all"}])",
       "unknown variant `lock_all`, expected one of `lock`, `unlock`, `power`, `wheel`"},
      {"unit action with elements", R"(["command","r",[],["unlock",true,false]])",
       "invalid length 2, expected 0 elements in sequence"},
      {"lock array form too short", R"(["command","r",[],["lock"]])",
       "invalid length 0, expected struct variant Action::Lock with 2 elements"},
      {"blank null", R"(["command","r",[],{"kind":"lock","blank":null}])", "invalid type: null, expected a boolean"},
      {"i16 too large", R"(["command","r",[],{"kind":"wheel","dx":32768,"dy":0}])",
       "invalid value: integer `32768`, expected i16"},
      {"i16 too small", R"(["command","r",[],{"kind":"wheel","dx":-32769,"dy":0}])",
       "invalid value: integer `-32769`, expected i16"},
      {"name unknown", R"(["command","r",[],{"kind":"power","op":"halt"}])",
       "unknown variant `halt`, expected one of `shutdown`, `restart`, `log_out`"},
      {"name empty map", R"(["command","r",[],{"kind":"power","op":{}}])",
       "invalid value: map, expected map with a single key"},
      {"name two keys", R"(["command","r",[],{"kind":"power","op":{"restart":null,"log_out":null}}])",
       "invalid value: map, expected map with a single key"},
      {"name map value", R"(["command","r",[],{"kind":"power","op":{"restart":5}}])",
       "invalid type: integer `5`, expected unit"},
      {"name number", R"(["command","r",[],{"kind":"power","op":1}])",
       "invalid type: integer `1`, expected string or map"},
      {"name string escaped", R"(["command","r",[],{"kind":"power","op":"a\"b"}])",
       "unknown variant `a\"b`, expected one of `shutdown`, `restart`, `log_out`"},
      {"found string escaped", R"({"type":"hello","protocol":"a\"\\b"})",
       R"(invalid type: string "a\"\\b", expected u16)"},
  };
  check<Message>(cases);
}

// Every cut of a valid message is refused with a placed error, whichever
// parser state the cut falls in.
TEST(JsonCodecTagged, RefusesEveryTruncation) {
  // The text mixes escapes, a surrogate pair, an exponent, empty containers and an unknown member
  // `n`, so that cuts fall inside each of them. The space at the end matters for the loop bound
  // below.
  const std::string text = R"( {"type":"command","request_id":"r\u00e9\ud83d\ude00","targets":["a",""],)"
                           R"("action":{"kind":"lock","message":null,"blank":true},"n":[-1.5e-3,0,{}]} )";
  // The full text must be valid first, or the refusals below would prove nothing about the cuts.
  ASSERT_TRUE(read_json<Message>(text).has_value());
  // Stops at size - 2, the cut that loses the closing brace and the final space. A cut of size - 1
  // would lose just the space and leave a valid message.
  for (std::size_t length = 0; length + 1 < text.size(); ++length) {
    auto result = read_json<Message>(std::string_view(text).substr(0, length));
    // Must be an ASSERT, because the next line calls `error()`, which may not be called on a
    // result that holds a value.
    ASSERT_FALSE(result.has_value()) << length;
    EXPECT_NE(result.error().find(" at line 1 column "), std::string::npos) << result.error();
  }
}

// The wording depends on the number of names: four are listed after "expected one of", two are
// joined by "or", and one stands alone. Column 14 is the closing quote of "ping".
TEST(JsonCodecTagged, NamesEveryVariantInUnknownTagErrors) {
  EXPECT_EQ(outcome<Event>(R"({"type":"ping"})"),
            "unknown variant `ping`, expected `welcome` or `done` at line 1 column 14");
  EXPECT_EQ(outcome<std::variant<ev::Done>>(R"({"type":"ping"})"),
            "unknown variant `ping`, expected `done` at line 1 column 14");
}

TEST(JsonCodecTagged, ReadsDefaultsAndOptionalsOfEvents) {
  const Case cases[] = {
      {"welcome without version", R"({"type":"welcome","protocol":1,"lab_name":"Lab"})",
       R"(ok: {"type":"welcome","protocol":1,"lab_name":"Lab","version":""})"},
      {"welcome array without version", R"(["welcome",1,"Lab"])",
       R"(ok: {"type":"welcome","protocol":1,"lab_name":"Lab","version":""})"},
      {"welcome without name", R"({"type":"welcome","protocol":1})", "missing field `lab_name`"},
      {"done without error", R"({"type":"done","request_id":"r1","ok":true})",
       R"(ok: {"type":"done","request_id":"r1","ok":true,"error":null})"},
      {"done array short", R"(["done","r1",true])",
       "invalid length 2, expected struct variant Event::Done with 3 elements"},
      {"done array", R"(["done","r1",true,null])", R"(ok: {"type":"done","request_id":"r1","ok":true,"error":null})"},
      {"done array long", R"(["done","r1",true,null,1])", "invalid length 4, expected 3 elements in sequence"},
      {"done ok not boolean", R"({"type":"done","request_id":"r1","ok":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"done escaped keys", R"({"type":"done","request\u005fid":"r\u00e9","ok":false,"error":"No\n"})",
       R"(ok: {"type":"done","request_id":"ré","ok":false,"error":"No\n"})"},
  };
  check<Event>(cases);
}

// Unlike a message's members, those of a record read straight from a text give placed errors. A
// missing member is placed at the closing brace, column 13 for `{"maker":"A"} `, and a value of
// container type at the character before its bracket. An array that is too long fails as trailing
// characters at the first extra element, not as a wrong length.
TEST(JsonCodecRecord, EveryErrorOfAWholeTextHasAPlace) {
  const Case cases[] = {
      {"object", R"({"maker":"A","model":"B"})", R"(ok: {"maker":"A","model":"B","serial":null})"},
      {"array", R"(["A","B","C"])", R"(ok: {"maker":"A","model":"B","serial":"C"})"},
      {"scalar", "5", "invalid type: integer `5`, expected struct Hardware at line 1 column 1"},
      {"string", R"("x")", R"(invalid type: string "x", expected struct Hardware at line 1 column 3)"},
      {"missing", R"({"maker":"A"} )", "missing field `model` at line 1 column 13"},
      {"missing before space", "{\"maker\":\"A\"\n }", "missing field `model` at line 2 column 2"},
      {"repeated", R"({"maker":"A","maker" :"B"})", "duplicate field `maker` at line 1 column 21"},
      {"wrong type", R"({"maker":5,"model":"B"})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"wrong type container", R"({"maker":[1],"model":"B"})",
       "invalid type: sequence, expected a string at line 1 column 9"},
      {"too short", R"(["A"] )", "invalid length 1, expected struct Hardware with 3 elements at line 1 column 5"},
      {"too long", R"(["A","B",null, 1])", "trailing characters at line 1 column 16"},
      {"trailing", R"({"maker":"A","model":"B"} x)", "trailing characters at line 1 column 27"},
  };
  check<Hardware>(cases);
}

// A nested `counts` object is skipped like any unknown key, so the error names the missing
// `lessons`. The length error speaks of 4 elements because the spliced members are counted singly.
TEST(JsonCodecRecord, InnerMembersStandBesideTheOuterRecordsOwn) {
  const Case cases[] = {
      {"object", R"({"hands":2,"day":"d","lessons":1})", R"(ok: {"day":"d","lessons":1,"hands":2,"pcs":[]})"},
      {"array", R"(["d",1,2,["a"]])", R"(ok: {"day":"d","lessons":1,"hands":2,"pcs":["a"]})"},
      {"missing", R"({"day":"d","lessons":1})", "missing field `hands` at line 1 column 23"},
      {"repeated", R"({"day":"d","hands":1,"hands":2,"lessons":3})", "duplicate field `hands` at line 1 column 28"},
      {"nested is not read", R"({"day":"d","counts":{"lessons":1,"hands":2}})",
       "missing field `lessons` at line 1 column 44"},
      {"too short", R"(["d",1])", "invalid length 2, expected struct CountedDay with 4 elements at line 1 column 7"},
  };
  check<CountedDay>(cases);
  // Compares the C++ value, since the written text cannot show that the numbers landed in
  // `counts`. The outer parentheses keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(read_json<CountedDay>(R"({"day":"d","lessons":1,"hands":2})").value(),
            (CountedDay{.day = "d", .counts = {.lessons = 1, .hands = 2}}));
}

// Each integer member gets a limit of its type, so a value passed through a narrower or a floating
// type on the way would show. The lists mix object, array and name-as-map forms in one input.
TEST(JsonCodecRecord, ReadsEveryValueType) {
  const std::string text =
      R"({"name":"L","online":true,"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,)"
      R"("i16":-32768,"i32":-2147483648,"i64":-9223372036854775808,"cpu":37.3,"ratio":1e-7,)"
      R"("hardware":["M","X",null],"ops":["restart",{"log_out":null}],"actions":[{"kind":"wheel","dx":1,"dy":2},["unlock"]],)"
      R"("extra":{"b":[1,-2,0.5,"s",null],"a":{},"b":true}})";
  auto lab = read_json<Lab>(text);
  ASSERT_TRUE(lab.has_value()) << lab.error();
  EXPECT_EQ(lab->u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lab->i64, std::numeric_limits<std::int64_t>::min());
  // Exact comparison is meant here: the text must be rounded to the same float as the literal.
  EXPECT_EQ(lab->cpu, 37.3F);
  EXPECT_EQ(lab->ratio, 1e-7);
  EXPECT_EQ(lab->hardware, (Hardware{"M", "X", std::nullopt}));
  EXPECT_EQ(lab->ops, (std::vector<Op>{Op::restart, Op::log_out}));
  EXPECT_EQ(lab->actions, (std::vector<Action>{act::Wheel{1, 2}, act::Unlock{}}));
  // The output differs from the input where a shorter form was used: `["M","X",null]` becomes an
  // object, `{"log_out":null}` a plain name and `["unlock"]` an object with its kind. The contents
  // of `extra` come back unchanged.
  EXPECT_EQ(write_json(*lab),
            R"({"name":"L","online":true,"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,)"
            R"("i16":-32768,"i32":-2147483648,"i64":-9223372036854775808,"cpu":37.3,"ratio":1e-7,)"
            R"("hardware":{"maker":"M","model":"X","serial":null},"ops":["restart","log_out"],)"
            R"("actions":[{"kind":"wheel","dx":1,"dy":2},{"kind":"unlock"}],)"
            R"("extra":{"b":[1,-2,0.5,"s",null],"a":{},"b":true}})");
}

// Null and absence both give none, but a value of another type is still refused. The default
// covers `note` alone, so an empty array fails on the required `id`.
TEST(JsonCodecRecord, DefaultedOptionalReadsNullAsNone) {
  const Case cases[] = {
      {"absent", R"({"id":"a"})", R"(ok: {"id":"a","note":null})"},
      {"null", R"({"id":"a","note":null})", R"(ok: {"id":"a","note":null})"},
      {"given", R"({"note":"n","id":"a"})", R"(ok: {"id":"a","note":"n"})"},
      {"array without it", R"(["a"])", R"(ok: {"id":"a","note":null})"},
      {"array with null", R"(["a",null])", R"(ok: {"id":"a","note":null})"},
      {"wrong type", R"({"id":"a","note":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {"array without the required member", R"([])",
       "invalid length 0, expected struct Sighting with 2 elements at line 1 column 2"},
  };
  check<Sighting>(cases);
}

// Works on parsed values, so the errors have no line or column. Most integer inputs lie one step
// outside their type, such as 256 for u8 and 2147483648 for i32.
TEST(JsonCodecValues, ChecksIntegerRangesAndFloats) {
  auto error = [](auto result) { return result ? std::string("ok") : result.error(); };
  // The parse result is dereferenced without a test, so each text passed in must be valid JSON.
  // The returned tree is a temporary that lasts until the end of the calling expression, which
  // covers the read.
  auto v = [](std::string_view text) { return *json::parse(text); };
  EXPECT_EQ(error(read_value<std::uint8_t>(v("256"))), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error(read_value<std::uint32_t>(v("4294967296"))), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error(read_value<std::uint64_t>(v("-1"))), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error(read_value<std::int32_t>(v("2147483648"))), "invalid value: integer `2147483648`, expected i32");
  // This number still fits an unsigned 64-bit integer, so it is reported as an integer out of
  // range rather than as floating point.
  EXPECT_EQ(error(read_value<std::int64_t>(v("9223372036854775808"))),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(error(read_value<std::int64_t>(v("1e2"))), "invalid type: floating point `100.0`, expected i64");
  EXPECT_EQ(error(read_value<float>(v("null"))), "invalid type: null, expected f32");
  EXPECT_EQ(error(read_value<double>(v("\"1\""))), R"(invalid type: string "1", expected f64)");
  EXPECT_EQ(error(read_value<bool>(v("[]"))), "invalid type: sequence, expected a boolean");
  EXPECT_EQ(error(read_value<std::string>(v("{}"))), "invalid type: map, expected a string");
  // Floating members accept integers, though integer members refuse floating numbers.
  EXPECT_EQ(*read_value<float>(v("7")), 7.0F);
  EXPECT_EQ(*read_value<float>(v("-2")), -2.0F);
  EXPECT_EQ(*read_value<float>(v("0.1")), 0.1F);
  // A number too large for a float, whose limit is about 3.4e38, becomes infinity instead of an
  // error.
  EXPECT_EQ(*read_value<float>(v("1e39")), std::numeric_limits<float>::infinity());
}

TEST(JsonCodecValues, ReadsActionsFromParsedValues) {
  // The kind is the number 0, which selects `Lock` as the first alternative, and the unknown
  // member `more` is skipped.
  auto value = json::parse(R"({"kind":0,"message":"Eyes up","blank":true,"more":[1]})");
  ASSERT_TRUE(value.has_value());
  auto action = read_value<Action>(*value);
  ASSERT_TRUE(action.has_value()) << action.error();
  EXPECT_EQ(*action, Action(act::Lock{"Eyes up", true}));
  EXPECT_EQ(read_value<Action>(json::Value(true)).error(),
            "invalid type: boolean `true`, expected internally tagged enum Action");
}

TEST(JsonCodecWrite, WritesTagFirstInDeclarationOrder) {
  EXPECT_EQ(write_json(Message(msg::Logout{})), R"({"type":"logout"})");
  EXPECT_EQ(write_json(Event(ev::Done{"r1", true, std::nullopt})),
            R"({"type":"done","request_id":"r1","ok":true,"error":null})");
  EXPECT_EQ(write_json(Message(msg::Audit{"r2", std::nullopt, 5})), R"({"type":"audit","request_id":"r2","offset":5})");
  EXPECT_EQ(write_json(Message(msg::Audit{"r2", "ana", 0})),
            R"({"type":"audit","request_id":"r2","who":"ana","offset":0})");
  // Quotes and newlines are escaped on writing, while the slash and the two bytes of "é" go out as
  // they are. The bytes stand in an ordinary literal between raw ones, because a raw string does
  // not interpret `\x` escapes.
  EXPECT_EQ(write_json(Message(msg::Command{"r3", {"a\"b", "c/\xc3\xa9"}, act::Lock{"Hi\n", false}})),
            R"({"type":"command","request_id":"r3","targets":["a\"b","c/)"
            "\xc3\xa9"
            R"("],"action":{"kind":"lock","message":"Hi\n","blank":false}})");
  // `write_value` appends to the string it is given, so the bracket already there must survive.
  // Nothing closes it, as that is left to the caller.
  std::string out = "[";
  write_value(out, Action(act::Power{Op::log_out}));
  EXPECT_EQ(out, R"([{"kind":"power","op":"log_out"})");
  EXPECT_EQ(write_json_pretty(Hardware{"M", "X", std::nullopt}),
            "{\n  \"maker\": \"M\",\n  \"model\": \"X\",\n  \"serial\": null\n}");
}

TEST(JsonCodecCustom, TypesReadAndWriteThemselves) {
  auto holder = read_json<Holder>(R"({"code":"ABCD","more":["EFGH"]})");
  ASSERT_TRUE(holder.has_value()) << holder.error();
  EXPECT_EQ(holder->code.text, "AB:CD");
  EXPECT_EQ(write_json(*holder), R"({"code":"ABCD","more":["EFGH"]})");
  // The place is the end of the refused string: `{"code":` takes 8 columns and "ABC" with its
  // quotes ends at 13.
  EXPECT_EQ(read_json<Holder>(R"({"code":"ABC"})").error(), "code must have 4 characters at line 1 column 13");
  // Reading stops at the first bad element, so the number after "AB" is not reported.
  EXPECT_EQ(read_json<Holder>(R"({"code":"ABCD","more":["AB",1]})").error(),
            "code must have 4 characters at line 1 column 27");
  EXPECT_EQ(read_value<Holder>(*json::parse(R"({"code":1})")).error(), "code must be a string");
}

// The input may leave out required members of `Lab`, because the nested error ends the read before
// they are missed. In the second row the comma is column 30 and the error is placed at 31, just
// before the next element. Bad operation names are worded differently here than inside a message:
// a number gives "expected value", not "expected string or map".
TEST(JsonCodecRecord, StreamingPlacesForNestedTaggedValues) {
  // A tagged value inside a record read from a whole text: its tag errors are
  // placed at the tag, the errors of its members after the tagged value.
  const Case cases[] = {
      {"tag index refused in a whole text", R"({"name":"L","actions":[{"kind":1}]})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 32"},
      {"member error after the value, before a comma", R"({"actions":[{"kind":"wheel"} , 5]})",
       "missing field `dx` at line 1 column 31"},
      {"member error after the value, before the end", R"({"actions":[{"kind":"wheel"} ] })",
       "missing field `dx` at line 1 column 30"},
      {"kind missing", R"({"actions":[{"dx":1}]})", "missing field `kind` at line 1 column 20"},
      {"name as number", R"({"ops":[5]})", "expected value at line 1 column 9"},
      {"name as empty map", R"({"ops":[{}]})", "expected value at line 1 column 10"},
      {"name map with two keys", R"({"ops":[{"restart":null ,"log_out":null}]})", "expected value at line 1 column 24"},
      {"name map with value", R"({"ops":[{"restart":{}}]})", "invalid type: map, expected unit at line 1 column 19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lab = read_json<Lab>(c.input);
    // Stops the test at a row that is read successfully, since `error()` on the next line needs a
    // failed result.
    ASSERT_FALSE(lab.has_value());
    EXPECT_EQ(lab.error(), c.want);
  }
}

// A repeated map key is allowed and the last value wins, whereas a repeated record member is an
// error. The later value replaces the earlier one whole: the second machine `m` has no serial and
// gets null, not the "S" of the first. Names are written in byte order, so the empty name comes
// first and "é" last.
TEST(JsonCodecCollections, MapsAreObjectsAndSetsAreArrays) {
  const Case cases[] = {
      {"all absent", "{}", R"(ok: {"day":"","programs":{},"machines":{},"pcs":[]})"},
      {"written in their own order", R"({"pcs":["d2","d1"],"programs":{"b":2,"a":1},"day":"2026-03-01"})",
       R"(ok: {"day":"2026-03-01","programs":{"a":1,"b":2},"machines":{},"pcs":["d1","d2"]})"},
      {"a name given twice keeps its last value", R"({"programs":{"a":1,"b":2,"a":5}})",
       R"(ok: {"day":"","programs":{"a":5,"b":2},"machines":{},"pcs":[]})"},
      {"a repeated name reads its value afresh",
       R"({"machines":{"m":{"maker":"A","model":"B","serial":"S"},"m":{"maker":"C","model":"D"}}})",
       R"(ok: {"day":"","programs":{},"machines":{"m":{"maker":"C","model":"D","serial":null}},"pcs":[]})"},
      {"an element given twice is kept once", R"({"pcs":["d1","d0","d1"]})",
       R"(ok: {"day":"","programs":{},"machines":{},"pcs":["d0","d1"]})"},
      {"escaped names", R"({"programs":{"a\"b":1,"\u00e9":2,"":3}})",
       R"(ok: {"day":"","programs":{"":3,"a\"b":1,")"
       "\xc3\xa9"
       R"(":2},"machines":{},"pcs":[]})"},
      {"array form", R"(["d",{"a":1},{"m":["A","B",null]},["x"]])",
       R"(ok: {"day":"d","programs":{"a":1},"machines":{"m":{"maker":"A","model":"B","serial":null}},"pcs":["x"]})"},
      {"map as an array", R"({"programs":[1]})", "invalid type: sequence, expected a map at line 1 column 12"},
      {"map as null", R"({"programs":null})", "invalid type: null, expected a map at line 1 column 16"},
      {"set as an object", R"({"pcs":{"d1":1}})", "invalid type: map, expected a sequence at line 1 column 7"},
      {"map value of another type", R"({"programs":{"a":1,"b":"x"}})",
       R"(invalid type: string "x", expected u32 at line 1 column 26)"},
      {"map value beyond its range", R"({"programs":{"a":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {"map value missing a member", R"({"machines":{"m":{"maker":"A"}}})",
       "missing field `model` at line 1 column 30"},
      {"set element of another type", R"({"pcs":["a",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 13"},
      {"a member given twice", R"({"pcs":[],"pcs":[]})", "duplicate field `pcs` at line 1 column 15"},
  };
  check<Tally>(cases);

  // Read from a parsed value, errors carry no place.
  auto map = read_value<std::map<std::string, std::uint32_t>>(*json::parse(R"({"a":1,"b":true})"));
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error(), "invalid type: boolean `true`, expected u32");
  // The repeated 3 collapses and the elements come out sorted, giving 1 and 3.
  auto set = read_value<std::set<std::uint16_t>>(*json::parse("[3,1,3]"));
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(*set, (std::set<std::uint16_t>{1, 3}));
  // Nested containers are sorted at both levels: `y` is written before `z`, and the set given as
  // 2, 1 becomes `[1,2]`.
  EXPECT_EQ(write_json(std::map<std::string, std::set<std::uint16_t>>{{"z", {2, 1}}, {"y", {}}}),
            R"({"y":[],"z":[1,2]})");
}

// The refusal comes before the bracket is taken, which is why the column is 0. An empty array gets
// the same error, although the single member has a default.
TEST(JsonCodecRecord, AnObjectOnlyRecordRefusesTheArrayForm) {
  const Case cases[] = {
      {"object", R"({"day":"d"})", R"(ok: {"day":"d"})"},
      {"array form", R"(["d"])", "invalid type: sequence, expected struct Stored at line 1 column 0"},
      {"empty array", "[]", "invalid type: sequence, expected struct Stored at line 1 column 0"},
  };
  check<Stored>(cases);
  // Through `read_value` the rule is the same, but the text has no place.
  EXPECT_EQ(read_value<Stored>(*json::parse("[]")).error(), "invalid type: sequence, expected struct Stored");
}

// Each part between underscores gets a capital and the underscores go, so `signed_out` becomes
// `SignedOut`. Length errors show names in this form, such as `Hello` in "struct variant
// Message::Hello".
TEST(JsonCodecNames, BuildsVariantNames) {
  EXPECT_EQ(variant_type_name("approve_pairing"), "ApprovePairing");
  EXPECT_EQ(variant_type_name("signed_out"), "SignedOut");
  EXPECT_EQ(variant_type_name("hello"), "Hello");
}

}  // namespace
}  // namespace lab::protocol::codec_test
