// The view records' requests and events on the wire: every variant read in
// object and array form and written back byte for byte, the lenient reads
// the console and the hub accept, and the refusals with their texts.

#include "protocol/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/console.hpp"

namespace lab::protocol {
namespace {

// A PC view with every member set, as the hub writes it, and its array form.
const std::string kFullView =
    R"({"id":"d1","hostname":"PC-01","name":"Front left","os":"Windows 11 Pro","agent_version":"0.1.10",)"
    R"("presence":"online","user":"student1","app":"Notepad","locked":true,)"
    R"("hand":{"note":"help","since":1700000000000},"cpu_percent":12.5,"mem_used_mb":2048,"mem_total_mb":8192,)"
    R"("student_app":true,"last_seen":1700000001000,"hardware":{"maker":"Acme","model":"Desk 5","serial":"SN-1"},)"
    R"("power":{"op":"restart","at":1700000030000},"internet_off":true,"blocked":["example.com","example.org"],)"
    R"("can_control":true,"controlled_by":"Dara","user_admin":true})";
// The elements follow the member order of the object form, without keys, and the nested hand,
// hardware and power records are arrays too. It holds 22 elements, the full length of a view, so
// one more makes it too long. A new member in the view has to be added to both texts in the same
// place.
const std::string kFullViewArray =
    R"(["d1","PC-01","Front left","Windows 11 Pro","0.1.10","online","student1","Notepad",true,)"
    R"(["help",1700000000000],12.5,2048,8192,true,1700000001000,["Acme","Desk 5","SN-1"],)"
    R"(["restart",1700000030000],true,["example.com","example.org"],true,"Dara",true])";
// A PC view with nothing optional, as the hub writes it.
const std::string kBareView =
    R"({"id":"d2","hostname":"A-PC","name":null,"os":"Windows 10","agent_version":"0.1.9","presence":"offline",)"
    R"("user":null,"app":null,"locked":false,"hand":null,"cpu_percent":0.0,"mem_used_mb":0,"mem_total_mb":0,)"
    R"("student_app":false,"last_seen":0,"hardware":null,"power":null,"internet_off":false,"blocked":[],)"
    R"("can_control":false,"controlled_by":null,"user_admin":false})";
// The first 16 members of the bare view: the shortest array form.
const std::string kBareView16 =
    R"(["d2","A-PC",null,"Windows 10","0.1.9","offline",null,null,false,null,0,0,0,false,0,null)";

// 32 hexadecimal digits. The reader does not insist on this shape: another case passes the share
// id "x" and expects it to be read.
const std::string kShareId = "0123456789abcdef0123456789abcdef";
// Hyphenated, unlike the share id. Shorter ids such as "p" are read as well, so the tests treat a
// pairing id as plain text.
const std::string kPairingId = "5f0c6a52-3b1e-4c8e-9a4e-2d7f1b6c9e01";

// One row of a round-trip table. The two texts are equal when the input is already in the writer's
// own form. They differ for arrays, absent members, nulls and extra keys, which the writer brings
// to one form.
struct Form {
  std::string name;
  std::string input;    // what a reader is given
  std::string written;  // what the writer writes for the value read
};

// Requests: read by the hub, written by the console.
std::vector<Form> message_forms() {
  // Expected text for three inputs: the object itself, the array form, and an object whose file
  // entry has an extra key. All three must come out the same, so an unknown key inside a nested
  // record is read over and not written back.
  const std::string share_files = R"({"type":"share_files","request_id":"r1","share_id":")" + kShareId +
                                  R"(","targets":[],"files":[{"name":"notes.txt","size":12}]})";
  // Two targets and two files show that lists keep their order and get commas between elements.
  // The second file has size 0, which the reader accepts.
  const std::string share_two =
      R"({"type":"share_files","request_id":"r1","share_id":")" + kShareId +
      R"(","targets":["d1","d2"],"files":[{"name":"a.txt","size":1},{"name":"b.txt","size":0}]})";
  const std::string approve = R"({"type":"approve_pairing","request_id":"r1","pairing_id":")" + kPairingId + R"("})";
  const std::string reject = R"({"type":"reject_pairing","request_id":"r1","pairing_id":")" + kPairingId + R"("})";
  // The writer always gives the offset, even when it is 0, but leaves out `who` and `action` when
  // they are unset. An input with only a limit therefore comes back with an offset added, and null
  // filters disappear.
  const std::string audit_page = R"({"type":"audit","request_id":"r1","limit":50,"offset":0})";
  // With both filters set they follow the offset, `who` first. One filter can also stand alone:
  // the array with null for `who` and "lock" for `action` is written with `action` only.
  const std::string audit_filtered =
      R"({"type":"audit","request_id":"r1","limit":50,"offset":100,"who":"Dara","action":"lock"})";
  // In the array forms the type name comes first and the members follow in the order the writer
  // uses for the object. Optional values need a null to hold their place when a later one is
  // given, as in `["audit","r1",50,100,null,"lock"]`. The reader does not judge content: a blank
  // class name, a blank `who` and an empty file list are read and written back unchanged.
  return {
      {"rename_pc", R"({"type":"rename_pc","request_id":"r1","device_id":"d1","name":"Front left"})",
       R"({"type":"rename_pc","request_id":"r1","device_id":"d1","name":"Front left"})"},
      {"rename_pc array", R"(["rename_pc","r1","d1","Front left"])",
       R"({"type":"rename_pc","request_id":"r1","device_id":"d1","name":"Front left"})"},
      {"unpair", R"({"type":"unpair","request_id":"r1","device_id":"d1"})",
       R"({"type":"unpair","request_id":"r1","device_id":"d1"})"},
      {"unpair array", R"(["unpair","r1","d1"])", R"({"type":"unpair","request_id":"r1","device_id":"d1"})"},
      {"set_room", R"({"type":"set_room","request_id":"r1","rows":12,"cols":12})",
       R"({"type":"set_room","request_id":"r1","rows":12,"cols":12})"},
      {"set_room array", R"(["set_room","r1",12,12])", R"({"type":"set_room","request_id":"r1","rows":12,"cols":12})"},
      {"set_seat", R"({"type":"set_seat","request_id":"r1","device_id":"d1","seat":{"row":2,"col":3}})",
       R"({"type":"set_seat","request_id":"r1","device_id":"d1","seat":{"row":2,"col":3}})"},
      {"set_seat with the seat as an array", R"({"type":"set_seat","request_id":"r1","device_id":"d1","seat":[2,3]})",
       R"({"type":"set_seat","request_id":"r1","device_id":"d1","seat":{"row":2,"col":3}})"},
      {"set_seat array", R"(["set_seat","r1","d1",[2,3]])",
       R"({"type":"set_seat","request_id":"r1","device_id":"d1","seat":{"row":2,"col":3}})"},
      {"set_seat without a seat", R"({"type":"set_seat","request_id":"r1","device_id":"d1"})",
       R"({"type":"set_seat","request_id":"r1","device_id":"d1","seat":null})"},
      {"set_seat off the grid array", R"(["set_seat","r1","d1",null])",
       R"({"type":"set_seat","request_id":"r1","device_id":"d1","seat":null})"},
      {"open_pairing", R"({"type":"open_pairing","request_id":"r1"})", R"({"type":"open_pairing","request_id":"r1"})"},
      {"open_pairing array", R"(["open_pairing","r1"])", R"({"type":"open_pairing","request_id":"r1"})"},
      {"close_pairing", R"({"type":"close_pairing","request_id":"r1"})",
       R"({"type":"close_pairing","request_id":"r1"})"},
      {"close_pairing array", R"(["close_pairing","r1"])", R"({"type":"close_pairing","request_id":"r1"})"},
      {"approve_pairing", approve, approve},
      {"approve_pairing array", R"(["approve_pairing","r1",")" + kPairingId + R"("])", approve},
      {"reject_pairing", reject, reject},
      {"reject_pairing array", R"(["reject_pairing","r1",")" + kPairingId + R"("])", reject},
      {"check_update", R"({"type":"check_update","request_id":"r1"})", R"({"type":"check_update","request_id":"r1"})"},
      {"check_update with an extra member", R"({"type":"check_update","request_id":"r1","force":true})",
       R"({"type":"check_update","request_id":"r1"})"},
      {"check_update array", R"(["check_update","r1"])", R"({"type":"check_update","request_id":"r1"})"},
      {"set_usage_reports", R"({"type":"set_usage_reports","request_id":"r1","on":false})",
       R"({"type":"set_usage_reports","request_id":"r1","on":false})"},
      {"set_usage_reports array", R"(["set_usage_reports","r1",true])",
       R"({"type":"set_usage_reports","request_id":"r1","on":true})"},
      {"preview_usage_report with an extra member", R"({"type":"preview_usage_report","request_id":"r2","extra":1})",
       R"({"type":"preview_usage_report","request_id":"r2"})"},
      {"preview_usage_report array", R"(["preview_usage_report","r2"])",
       R"({"type":"preview_usage_report","request_id":"r2"})"},
      {"share_files", share_files, share_files},
      {"share_files array", R"(["share_files","r1",")" + kShareId + R"(",[],[["notes.txt",12]]])", share_files},
      {"share_files with an extra key in a file",
       R"({"type":"share_files","request_id":"r1","share_id":")" + kShareId +
           R"(","targets":[],"files":[{"name":"notes.txt","size":12,"type":"text"}]})",
       share_files},
      {"share_files with two files and targets", share_two, share_two},
      {"share_files without files, left for the hub to refuse",
       R"({"type":"share_files","request_id":"r1","share_id":"x","targets":[],"files":[]})",
       R"({"type":"share_files","request_id":"r1","share_id":"x","targets":[],"files":[]})"},
      {"start_class", R"({"type":"start_class","request_id":"r2","name":"  "})",
       R"({"type":"start_class","request_id":"r2","name":"  "})"},
      {"start_class array", R"(["start_class","r2","Grade 7"])",
       R"({"type":"start_class","request_id":"r2","name":"Grade 7"})"},
      {"end_class", R"({"type":"end_class","request_id":"r3"})", R"({"type":"end_class","request_id":"r3"})"},
      {"end_class array", R"(["end_class","r3"])", R"({"type":"end_class","request_id":"r3"})"},
      {"audit with only a limit", R"({"type":"audit","request_id":"r1","limit":50})", audit_page},
      {"audit with null filters", R"({"type":"audit","request_id":"r1","limit":50,"who":null,"action":null})",
       audit_page},
      {"audit array with both filters null", R"(["audit","r1",50,0,null,null])", audit_page},
      // The array form may stop after `limit`, `offset` or `who`.
      {"audit array with only a limit", R"(["audit","r1",50])", audit_page},
      {"audit array with an offset", R"(["audit","r1",50,0])", audit_page},
      {"audit array without an action", R"(["audit","r1",50,100,"Dara"])",
       R"({"type":"audit","request_id":"r1","limit":50,"offset":100,"who":"Dara"})"},
      {"audit with filters", audit_filtered, audit_filtered},
      {"audit array with filters", R"(["audit","r1",50,100,"Dara","lock"])", audit_filtered},
      {"audit array with one filter", R"(["audit","r1",50,100,null,"lock"])",
       R"({"type":"audit","request_id":"r1","limit":50,"offset":100,"action":"lock"})"},
      {"audit with a blank who, kept for the hub to ignore",
       R"({"type":"audit","request_id":"r1","limit":50,"who":"   "})",
       R"({"type":"audit","request_id":"r1","limit":50,"offset":0,"who":"   "})"},
  };
}

// Events: written by the hub, read by the console.
std::vector<Form> event_forms() {
  // A waiting PC in full form, to be placed inside the pairing event. The serial is null here, so
  // the writer is shown to keep the key of an unset nested member and not drop it.
  const std::string waiting = R"({"id":")" + kPairingId +
                              R"(","hostname":"PC-01","os":"Windows 11","mac":"00:11:22:33:44:55",)"
                              R"("hardware":{"maker":"Acme","model":"Desk 5","serial":null},"asked_at":1700000000000})";
  // The code is a string on the wire, so 7 keeps its leading zeros as "000007". The closing text
  // after the waiting PC ends, in order, the list, the pairing record and the event.
  const std::string pairing_open =
      R"({"type":"pairing","pairing":{"code":"000007","expires_at":1700000600000,"failures":2,"waiting":[)" + waiting +
      "]}}";
  // With pairing closed, the code and the expiry are written as null, while the failure count and
  // the empty list stay in place. An input may leave the expiry out and still gives this null.
  const std::string pairing_closed =
      R"({"type":"pairing","pairing":{"code":null,"expires_at":null,"failures":0,"waiting":[]}})";
  // Seats count from zero, so row 4, column 5 is the last cell of this grid of 5 rows and 6
  // columns. The first PC sits at row 0, column 1, with unequal numbers so that swapped row and
  // column would show.
  const std::string room =
      R"({"type":"room","room":{"rows":5,"cols":6,"seats":[{"device_id":"d1","seat":{"row":0,"col":1}},)"
      R"({"device_id":"d2","seat":{"row":4,"col":5}}]}})";
  const std::string update =
      R"({"type":"update","request_id":"r1","offer":{"version":"0.2.0","size":1500000,"ploven":true},)"
      R"("folder":"/var/lib/hub/updates"})";
  // Shared result of an event that has only its type and one whose three members are null. The
  // writer spells out each null, unlike the audit request, where unset filters are left out.
  const std::string update_none = R"({"type":"update","request_id":null,"offer":null,"folder":null})";
  // Also the expected text when `last_sent` and `last_error` are absent, and when the array form
  // gives null for them. `on` and `sends` have no such default; an event without `sends` is
  // refused further down.
  const std::string usage_none =
      R"({"type":"usage","usage":{"on":true,"sends":true,"last_sent":null,"last_error":null}})";
  const std::string usage_failed = R"({"type":"usage","usage":{"on":true,"sends":true,"last_sent":1700000000000,)"
                                   R"("last_error":"No internet connection. PLOVEN Lab tries again every hour."}})";
  // The report is itself JSON text carried in a string, so its line breaks and quotes are escaped.
  // In this raw literal `\n` is two characters, a backslash and an n, exactly as they travel on
  // the wire.
  const std::string preview = R"({"type":"usage_preview","request_id":"r2","report":"{\n  \"lab\": \"x\"\n}"})";
  // The three targets cover a failure with its error text, a delivery and a PC still waiting, the
  // last two with a null error. The array form gives the third status as the object
  // `{"waiting":null}`, and the writer turns it back into the plain name.
  const std::string share =
      R"({"type":"share","share":{"id":")" + kShareId +
      R"(","by":"Dara","at":1700000000000,"files":[{"name":"notes.txt","size":12}],)"
      R"("targets":[{"device_id":"d1","status":"failed","error":"PC is offline"},)"
      R"({"device_id":"d2","status":"delivered","error":null},{"device_id":"d3","status":"waiting","error":null}],)"
      R"("uploaded":true,"done":true}})";
  const std::string class_view = R"({"type":"class","class":{"name":"Grade 7","by":"Dara","since":1700000000000}})";
  // The delimiter `j` is needed because "Dara (admin)" ends in a bracket followed by a quote,
  // which would close a plain raw string too early. The pieces without that name use the plain
  // delimiter. The total of 120 is larger than the two entries, so it must be carried as given and
  // not counted from the list.
  const std::string audit =
      R"j({"type":"audit","request_id":"r1","entries":[{"id":42,"at":1700000000000,"actor":"Dara (admin)",)j"
      R"("action":"lock","targets":"PC-01, PC-02","sent":2,"ok":1,"detail":"Eyes front"},)"
      R"j({"id":41,"at":1699999999000,"actor":"Dara (admin)","action":"unlock","targets":"PC-01","sent":1,"ok":1,)j"
      R"("detail":null}],"total":120})";
  // A missing total is read as 0 in both the object and the array form. An explicit null is not
  // the same thing and is refused.
  const std::string audit_empty = R"({"type":"audit","request_id":"r1","entries":[],"total":0})";
  const std::string device_full = R"({"type":"device","device":)" + kFullView + "}";
  const std::string device_bare = R"({"type":"device","device":)" + kBareView + "}";
  // The 16-member text for the bare view has no closing bracket, so a row that uses it must add
  // one. "]]" closes the view and the device event, "]]]" also closes the list of a snapshot, and
  // ",null]]" first adds a 17th member, the pending power action. A zero processor load given as
  // `0` comes back as `0.0`. Object keys may stand in any order: hardware given as model, then
  // maker, is written maker first.
  return {
      {"pairing open", pairing_open, pairing_open},
      {"pairing open array",
       R"(["pairing",["000007",1700000600000,2,[[")" + kPairingId +
           R"(","PC-01","Windows 11","00:11:22:33:44:55",["Acme","Desk 5",null],1700000000000]]]])",
       pairing_open},
      {"pairing waiting PC without mac and hardware",
       R"({"type":"pairing","pairing":{"code":null,"failures":0,"waiting":[{"id":"p","hostname":"h","os":"o",)"
       R"("asked_at":1}]}})",
       R"({"type":"pairing","pairing":{"code":null,"expires_at":null,"failures":0,"waiting":[{"id":"p",)"
       R"("hostname":"h","os":"o","mac":null,"hardware":null,"asked_at":1}]}})"},
      {"pairing closed", pairing_closed, pairing_closed},
      {"hardware without serial",
       R"({"type":"pairing","pairing":{"code":"123456","expires_at":null,"failures":0,"waiting":[{"id":"p",)"
       R"("hostname":"h","os":"o","mac":null,"hardware":{"model":"M","maker":"A","extra":[1]},"asked_at":1}]}})",
       R"({"type":"pairing","pairing":{"code":"123456","expires_at":null,"failures":0,"waiting":[{"id":"p",)"
       R"("hostname":"h","os":"o","mac":null,"hardware":{"maker":"A","model":"M","serial":null},"asked_at":1}]}})"},
      {"room", room, room},
      {"room array", R"(["room",[5,6,[["d1",[0,1]],["d2",[4,5]]]]])", room},
      {"update", update, update},
      {"update array", R"(["update","r1",["0.2.0",1500000,true],"/var/lib/hub/updates"])", update},
      {"update without members", R"({"type":"update"})", update_none},
      {"update all null", update_none, update_none},
      {"usage with nothing sent", R"({"type":"usage","usage":{"on":true,"sends":true}})", usage_none},
      {"usage after a failure", usage_failed, usage_failed},
      {"usage array", R"(["usage",[true,true,null,null]])", usage_none},
      {"usage_preview", preview, preview},
      {"usage_preview empty", R"(["usage_preview","r2",""])",
       R"({"type":"usage_preview","request_id":"r2","report":""})"},
      {"snapshot empty", R"({"type":"snapshot","devices":[]})", R"({"type":"snapshot","devices":[]})"},
      {"snapshot", R"({"type":"snapshot","devices":[)" + kFullView + "," + kBareView + "]}",
       R"({"type":"snapshot","devices":[)" + kFullView + "," + kBareView + "]}"},
      {"snapshot array", R"(["snapshot",[)" + kFullViewArray + "," + kBareView16 + "]]]",
       R"({"type":"snapshot","devices":[)" + kFullView + "," + kBareView + "]}"},
      {"device", device_full, device_full},
      {"device bare", device_bare, device_bare},
      {"device array", R"(["device",)" + kFullViewArray + "]", device_full},
      {"device array of 16 members", R"(["device",)" + kBareView16 + "]]", device_bare},
      {"device array of 17 members", R"(["device",)" + kBareView16 + ",null]]", device_bare},
      {"share", share, share},
      {"share array",
       R"(["share",[")" + kShareId +
           R"(","Dara",1700000000000,[["notes.txt",12]],[["d1","failed","PC is offline"],["d2","delivered",null],)"
           R"(["d3",{"waiting":null},null]],true,true]])",
       share},
      {"class", class_view, class_view},
      {"class array", R"(["class",["Grade 7","Dara",1700000000000]])", class_view},
      {"class null", R"({"type":"class","class":null})", R"({"type":"class","class":null})"},
      {"class absent", R"({"type":"class"})", R"({"type":"class","class":null})"},
      {"class array null", R"(["class",null])", R"({"type":"class","class":null})"},
      {"audit", audit, audit},
      {"audit array",
       R"j(["audit","r1",[[42,1700000000000,"Dara (admin)","lock","PC-01, PC-02",2,1,"Eyes front"],)j"
       R"j([41,1699999999000,"Dara (admin)","unlock","PC-01",1,1,null]],120])j",
       audit},
      {"audit entry without detail",
       R"({"type":"audit","request_id":"r1","entries":[{"id":1,"at":2,"actor":"hub","action":"relock","targets":"PC-01",)"
       R"("sent":1,"ok":1}],"total":1})",
       R"({"type":"audit","request_id":"r1","entries":[{"id":1,"at":2,"actor":"hub","action":"relock","targets":"PC-01",)"
       R"("sent":1,"ok":1,"detail":null}],"total":1})"},
      {"audit without total", R"({"type":"audit","request_id":"r1","entries":[]})", audit_empty},
      {"audit array without total", R"(["audit","r1",[]])", audit_empty},
  };
}

// Runs each request through read, write and read again. The first comparison fixes the exact
// bytes; the second shows that normalising the text, such as dropping nulls or turning an array
// into an object, loses nothing from the value.
TEST(RecordMessages, ReadInEveryFormAndWrittenBack) {
  for (const auto& form : message_forms()) {
    SCOPED_TRACE(form.name);
    // The result is either a message or an error. The assertion below stops the test on an error,
    // because the value is dereferenced right after it.
    auto read = deserialize_console_message(form.input);
    ASSERT_TRUE(read.has_value()) << read.error().describe();
    EXPECT_EQ(serialize_console_message(*read), form.written);
    // What the console writes, the hub reads back to the same value.
    auto again = deserialize_console_message(form.written);
    ASSERT_TRUE(again.has_value()) << again.error().describe();
    // Compares the messages themselves and not their texts, so a member that the writer forgot
    // would show here even if the expected text had the same gap.
    EXPECT_EQ(*again, *read);
  }
}

// Does for events what the request test does for messages, with one difference: the second read is
// checked by writing it again, not by comparing two events. A member missing from both the writer
// and the expected text would pass unnoticed here, which is why the device view also gets a
// comparison member by member below.
TEST(RecordEvents, ReadInEveryFormAndWrittenBack) {
  for (const auto& form : event_forms()) {
    SCOPED_TRACE(form.name);
    auto read = deserialize_console_event(form.input);
    ASSERT_TRUE(read.has_value()) << read.error().describe();
    EXPECT_EQ(write_console_event(*read), form.written);
    auto again = deserialize_console_event(form.written);
    ASSERT_TRUE(again.has_value()) << again.error().describe();
    // The written form must be a fixed point: reading it and writing it once more gives the same
    // bytes.
    EXPECT_EQ(write_console_event(*again), form.written);
  }
}

// A text the reader must turn down and the exact detail of its error. The wording is part of what
// is tested, so a change to a message in the reader needs the same change in these tables.
struct Refusal {
  std::string name;
  std::string input;
  std::string error;
};

// Covers missing, repeated and wrongly typed members, numbers out of range and arrays of the wrong
// length. The reader must stop with the stated text and return no partly filled message.
TEST(RecordMessages, RefusalsNameTheFault) {
  // A valid file list for the cases whose fault lies elsewhere, so that the list cannot be the
  // cause of the refusal.
  const std::string files = R"("files":[{"name":"notes.txt","size":12}])";
  // Ends with a comma after the share id. Each case adds the remaining members and the closing
  // brace, and so puts exactly one fault into an otherwise good request.
  const std::string share_head = R"({"type":"share_files","request_id":"r1","share_id":")" + kShareId + R"(",)";
  // Lengths in the errors leave out the type name: `["reject_pairing","r1"]` counts as 1 element
  // of 2. Too few elements name the struct or variant, too many give only the expected number "in
  // sequence". A short audit array still reports 5 elements, though it would be accepted once it
  // has a limit. For numbers, a value out of range is an "invalid value" while a fraction or null
  // is an "invalid type", so -1 and 1.5 give different texts.
  const std::vector<Refusal> refusals = {
      {"rows beyond u8", R"({"type":"set_room","request_id":"r1","rows":300,"cols":1})",
       "invalid value: integer `300`, expected u8"},
      {"seat of one element", R"({"type":"set_seat","request_id":"r1","device_id":"d1","seat":[2]})",
       "invalid length 1, expected struct Seat with 2 elements"},
      {"rename_pc without a name", R"({"type":"rename_pc","request_id":"r1","device_id":"d1"})",
       "missing field `name`"},
      {"approve_pairing without pairing_id", R"({"type":"approve_pairing","request_id":"r1"})",
       "missing field `pairing_id`"},
      {"reject_pairing array of one", R"(["reject_pairing","r1"])",
       "invalid length 1, expected struct variant ConsoleMessage::RejectPairing with 2 elements"},
      {"open_pairing array of two", R"(["open_pairing","r1","x"])", "invalid length 2, expected 1 element in sequence"},
      {"set_usage_reports without on", R"({"type":"set_usage_reports","request_id":"r1"})", "missing field `on`"},
      {"set_usage_reports with a string", R"({"type":"set_usage_reports","request_id":"r1","on":"false"})",
       R"(invalid type: string "false", expected a boolean)"},
      {"start_class without a name", R"({"type":"start_class","request_id":"r1"})", "missing field `name`"},
      {"end_class repeated id", R"({"type":"end_class","request_id":"r1","request_id":"r2"})",
       "duplicate field `request_id`"},
      {"audit without limit", R"({"type":"audit","request_id":"r1","offset":0})", "missing field `limit`"},
      {"audit negative limit", R"({"type":"audit","request_id":"r1","limit":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"audit limit beyond u32", R"({"type":"audit","request_id":"r1","limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"audit fractional offset", R"({"type":"audit","request_id":"r1","limit":5,"offset":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {"audit null offset", R"({"type":"audit","request_id":"r1","limit":5,"offset":null})",
       "invalid type: null, expected u32"},
      {"audit array without limit", R"(["audit","r1"])",
       "invalid length 1, expected struct variant ConsoleMessage::Audit with 5 elements"},
      {"audit array too long", R"(["audit","r1",5,0,null,null,1])",
       "invalid length 6, expected 5 elements in sequence"},
      {"share_files without files", share_head + R"("targets":[]})", "missing field `files`"},
      {"share_files without request_id",
       R"({"type":"share_files","share_id":")" + kShareId + R"(","targets":[],)" + files + "}",
       "missing field `request_id`"},
      {"share_files negative size", share_head + R"("targets":[],"files":[{"name":"a","size":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {"share_files fractional size", share_head + R"("targets":[],"files":[{"name":"a","size":12.5}]})",
       "invalid type: floating point `12.5`, expected u64"},
      {"share_files file without a name", share_head + R"("targets":[],"files":[{"size":12}]})",
       "missing field `name`"},
      {"share_files file array of one", share_head + R"("targets":[],"files":[["a"]]})",
       "invalid length 1, expected struct FileOffer with 2 elements"},
      {"share_files array of three", R"(["share_files","r1",")" + kShareId + R"(",[]])",
       "invalid length 3, expected struct variant ConsoleMessage::ShareFiles with 4 elements"},
      {"share_files targets not a list", share_head + R"("targets":"d1",)" + files + "}",
       R"(invalid type: string "d1", expected a sequence)"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_console_message(c.input);
    // Stops the test if the text was read after all, since there would be no error to look at in
    // the next line.
    ASSERT_FALSE(read.has_value());
    // Compares the bare detail, where the round-trip tests print the fuller description for a
    // reader of the log.
    EXPECT_EQ(read.error().detail(), c.error);
  }
}

// The bare view with one member's text replaced (or removed when `value` is empty).
std::string bare_view_with(std::string_view key, std::string_view value) {
  // Works on a copy, so the shared bare view stays the same for the next case.
  std::string view = kBareView;
  // The quotes and the colon make the match exact: `"name":` is not found inside `"hostname":`,
  // because the character before that `name` is a letter and not a quote.
  const std::string needle = "\"" + std::string(key) + "\":";
  // The key has to be a top-level member of the bare view. The position is used at once, with no
  // branch for a key that is not there.
  const auto begin = view.find(needle);
  auto end = begin + needle.size();
  // Counts open brackets, so that a comma inside a nested object or list does not end the value.
  // For `"blocked":[]` it goes to 1 and back to 0 before the comma that ends the member. Quotes
  // are not tracked, which works because no string in the bare view contains a comma or a bracket.
  int depth = 0;
  for (; end < view.size(); ++end) {
    const char c = view[end];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the view itself. This is how the scan ends for the
      // last member, which has no comma after it.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  // For "id" the member starts at 1, its value at 6, and the scan stops at the comma at 10.
  // Erasing 10 characters from 1 leaves the opening brace directly before `"hostname"`.
  if (value.empty()) {
    // Take the comma on one side with the member.
    if (view[end] == ',') return view.erase(begin, end + 1 - begin);
    // The last member has no comma after it, so the one before it goes instead. Otherwise the
    // object would end in a comma and fail as bad JSON, not for the missing member.
    return view.erase(begin - 1, end - begin + 1);
  }
  // Replaces the value alone and keeps the key. The new text goes in as it is, so a string needs
  // its own quotes, and `false,"user_admin":false` puts a second member with the same key into the
  // view.
  return view.replace(begin + needle.size(), end - begin - needle.size(), value);
}

// Wraps the text of a view without checking it, so that broken views reach the reader unchanged.
// It takes the object form and the array form alike.
std::string device_event(const std::string& view) {
  return R"({"type":"device","device":)" + view + "}";
}

// Most cases change one member of a view that is otherwise good, so the error can come only from
// that member. Faults deep inside nested records must come through with the same short text,
// without a path to the place.
TEST(RecordEvents, RefusalsNameTheFault) {
  // Used inside a snapshot, where one bad view in the list must make the whole event fail.
  const std::string without_id = bare_view_with("id", "");
  // With `{"hostname":"h"}` many members are missing, and the error names `id`, the first in
  // member order. A view array of 15 elements is refused although 16 are enough, and the text
  // still asks for all 22. The case of 23 cuts the closing bracket off the full array and adds one
  // more element before closing it again. Null is accepted for optional members such as `user`,
  // but not for `blocked` or `internet_off`, even though these two may be left out.
  const std::vector<Refusal> refusals = {
      {"view without last_seen", device_event(bare_view_with("last_seen", "")), "missing field `last_seen`"},
      {"view without id and last_seen", device_event(R"({"hostname":"h"})"), "missing field `id`"},
      {"null cpu_percent", device_event(bare_view_with("cpu_percent", "null")), "invalid type: null, expected f32"},
      {"string cpu_percent", device_event(bare_view_with("cpu_percent", R"("5")")),
       R"(invalid type: string "5", expected f32)"},
      {"null internet_off", device_event(bare_view_with("internet_off", "null")),
       "invalid type: null, expected a boolean"},
      {"null blocked", device_event(bare_view_with("blocked", "null")), "invalid type: null, expected a sequence"},
      {"memory beyond u32", device_event(bare_view_with("mem_used_mb", "4294967296")),
       "invalid value: integer `4294967296`, expected u32"},
      {"presence asleep", device_event(bare_view_with("presence", R"("asleep")")),
       "unknown variant `asleep`, expected one of `online`, `offline`, `missing`"},
      {"presence as a number", device_event(bare_view_with("presence", "1")),
       "invalid type: integer `1`, expected string or map"},
      {"power op sleep", device_event(bare_view_with("power", R"({"op":"sleep","at":1})")),
       "unknown variant `sleep`, expected one of `shutdown`, `restart`, `log_out`"},
      {"hand without since", device_event(bare_view_with("hand", R"({"note":"x"})")), "missing field `since`"},
      {"hand array of one", device_event(bare_view_with("hand", R"(["x"])")),
       "invalid length 1, expected struct HandRaise with 2 elements"},
      {"repeated defaulted member", device_event(bare_view_with("user_admin", "false,\"user_admin\":false")),
       "duplicate field `user_admin`"},
      {"hardware without maker", device_event(bare_view_with("hardware", R"({"model":"m"})")), "missing field `maker`"},
      {"hardware with a repeated model",
       device_event(bare_view_with("hardware", R"({"maker":"a","model":"m","model":"n"})")), "duplicate field `model`"},
      {"hardware array of two", device_event(bare_view_with("hardware", R"(["a","m"])")),
       "invalid length 2, expected struct Hardware with 3 elements"},
      {"hardware array of four", device_event(bare_view_with("hardware", R"(["a","m",null,1])")),
       "invalid length 4, expected 3 elements in sequence"},
      {"view array of 15",
       R"(["device",["d2","A-PC",null,"Windows 10","0.1.9","offline",null,null,false,null,0,0,0,false,0]])",
       "invalid length 15, expected struct DeviceView with 22 elements"},
      {"view array of 23", R"(["device",)" + kFullViewArray.substr(0, kFullViewArray.size() - 1) + ",false]]",
       "invalid length 23, expected 22 elements in sequence"},
      {"snapshot with a bad view", R"({"type":"snapshot","devices":[)" + without_id + "]}", "missing field `id`"},
      {"waiting PC without asked_at",
       R"({"type":"pairing","pairing":{"code":null,"expires_at":null,"failures":0,"waiting":[{"id":"p","hostname":"h","os":"o"}]}})",
       "missing field `asked_at`"},
      {"pairing without failures", R"({"type":"pairing","pairing":{"waiting":[]}})", "missing field `failures`"},
      {"room array of two", R"({"type":"room","room":[5,6]})",
       "invalid length 2, expected struct Room with 3 elements"},
      {"placement without seat", R"({"type":"room","room":{"rows":1,"cols":1,"seats":[{"device_id":"d"}]}})",
       "missing field `seat`"},
      {"offer without ploven", R"({"type":"update","offer":{"version":"1","size":1}})", "missing field `ploven`"},
      {"usage without sends", R"({"type":"usage","usage":{"on":true}})", "missing field `sends`"},
      {"usage last_sent negative", R"({"type":"usage","usage":{"on":true,"sends":true,"last_sent":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {"audit without entries", R"({"type":"audit","request_id":"r1"})", "missing field `entries`"},
      {"audit null total", R"({"type":"audit","request_id":"r1","entries":[],"total":null})",
       "invalid type: null, expected u32"},
      {"audit entry without ok",
       R"({"type":"audit","request_id":"r1","entries":[{"id":1,"at":1,"actor":"a","action":"b","targets":"","sent":1}]})",
       "missing field `ok`"},
      {"class without since", R"({"type":"class","class":{"name":"Grade 7","by":"Dara"}})", "missing field `since`"},
      {"share without done",
       R"({"type":"share","share":{"id":"s","by":"b","at":1,"files":[],"targets":[],"uploaded":true}})",
       "missing field `done`"},
      {"share target array of two", R"(["share",["s","b",1,[],[["d1","failed"]],true,true]])",
       "invalid length 2, expected struct ShareTarget with 3 elements"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_console_event(c.input);
    // An event that is read in spite of its fault ends the test here, before the error is used.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().detail(), c.error);
  }
}

// Checks the values behind the text. A round trip alone would not notice two members swapped in
// the reader and swapped back in the writer.
TEST(RecordEvents, ReadsEveryDeviceViewMember) {
  // Each flag is true, each number is non-zero and each optional is set, so a member that the
  // reader skipped would differ from its empty state. Designated initialisers must follow the
  // declaration order of the struct, so moving a member there means moving it here too.
  const DeviceView want{.id = "d1",
                        .hostname = "PC-01",
                        .name = "Front left",
                        .os = "Windows 11 Pro",
                        .agent_version = "0.1.10",
                        .presence = Presence::online,
                        .user = "student1",
                        .app = "Notepad",
                        .locked = true,
                        .hand = HandRaise{.note = "help", .since = 1700000000000},
                        .cpu_percent = 12.5F,
                        .mem_used_mb = 2048,
                        .mem_total_mb = 8192,
                        .student_app = true,
                        .last_seen = 1700000001000,
                        .hardware = Hardware{.maker = "Acme", .model = "Desk 5", .serial = "SN-1"},
                        .power = PowerPending{.op = PowerOp::restart, .at = 1700000030000},
                        .internet_off = true,
                        .blocked = {"example.com", "example.org"},
                        .can_control = true,
                        .controlled_by = "Dara",
                        .user_admin = true};
  // Both elements are built as std::string, which lets the loop deduce one type for the braced
  // list. A bare literal as one of them would not compile.
  for (const auto& text : {device_event(kFullView), R"(["device",)" + kFullViewArray + "]"}) {
    auto read = deserialize_console_event(text);
    ASSERT_TRUE(read.has_value()) << read.error().describe();
    // std::get throws if the event is of another kind, and the test then fails with that
    // exception. The comparison covers the whole view, including the nested records.
    EXPECT_EQ(std::get<ev::Device>(*read).device, want);
  }
  // The other direction starts from the struct built by hand, so the writer is tested without help
  // from the reader.
  EXPECT_EQ(write_console_event(ev::Device{want}), device_event(kFullView));
}

TEST(RecordEvents, DeviceViewDefaultsWhenAbsent) {
  // The full view without its last six members, which the console reader defaults.
  const std::string view = kFullView.substr(0, kFullView.find(R"(,"power":)")) + "}";
  // The cut falls on the comma before `"power"`, which makes hardware the last member, and the
  // added brace closes the view again. Members before the cut such as `last_seen` have no such
  // default: without them the reader refuses the view.
  auto read = deserialize_console_event(device_event(view));
  ASSERT_TRUE(read.has_value()) << read.error().describe();
  const auto& device = std::get<ev::Device>(*read).device;
  // An absent member gives the same state as an explicit null for the optionals, and false or an
  // empty list for the others.
  EXPECT_EQ(device.power, std::nullopt);
  EXPECT_FALSE(device.internet_off);
  EXPECT_TRUE(device.blocked.empty());
  EXPECT_FALSE(device.can_control);
  EXPECT_EQ(device.controlled_by, std::nullopt);
  EXPECT_FALSE(device.user_admin);
  // Hardware stands directly before the cut, so finding its maker shows that the text was cut in
  // the right place and the kept part was still read.
  EXPECT_EQ(device.hardware->maker, "Acme");
}

// cpu_percent is the protocol's only float: shortest form, null when not finite.
TEST(RecordEvents, WritesAndReadsCpuPercent) {
  // One value and the number text expected for it. Whole numbers keep a fraction, 37 as `37.0`,
  // and 0.1 must not show the extra digits it would get when printed as a double.
  struct Case {
    float value;
    std::string_view written;
  };
  const Case cases[] = {
      {0.0F, "0.0"},
      {37.0F, "37.0"},
      {12.5F, "12.5"},
      {0.1F, "0.1"},
      {99.99F, "99.99"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Apart from the load, the view keeps its defaults, as the search below looks at this one
    // member and not at the full text.
    DeviceView view;
    view.cpu_percent = c.value;
    const std::string text = write_console_event(ev::Device{view});
    // The comma at the end of the searched text matters. Without it, `12.5` would also match a
    // longer number such as `12.50001`. There is always a comma, because the memory members follow
    // this one.
    EXPECT_NE(text.find("\"cpu_percent\":" + std::string(c.written) + ","), std::string::npos) << text;
  }
  // The reading side has its own table because it takes more spellings than the writer produces: a
  // whole number without a fraction and an exponent, so `1e2` gives 100. Null is not among them. A
  // load that is not finite is written as null, and the reader refuses null for this member, so
  // such a value does not survive a round trip.
  struct Read {
    std::string_view text;
    float want;
  };
  const Read reads[] = {{"37", 37.0F}, {"12.5", 12.5F}, {"1e2", 100.0F}, {"0.1", 0.1F}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.text);
    auto read = deserialize_console_event(device_event(bare_view_with("cpu_percent", r.text)));
    ASSERT_TRUE(read.has_value()) << read.error().describe();
    // Exact equality, without a tolerance: `0.1` must arrive as the same float that the literal
    // 0.1F gives.
    EXPECT_EQ(std::get<ev::Device>(*read).device.cpu_percent, r.want);
  }
}

// The delivery status reader: a name or a one-key object; anything else is refused.
TEST(RecordEvents, ReadsDeliveryStatusForms) {
  // An empty `want` marks a status that must be refused, and then `error` holds the expected
  // detail. With a status in `want`, `error` stays empty and is not looked at.
  struct Case {
    std::string_view status;
    std::optional<DeliveryStatus> want;
    std::string_view error;
  };
  // In the object form the key is the status, and its value may be null or an empty object. Names
  // are matched with their case, so "Sending" is unknown. An object with no key or with two keys
  // gets the same error, as neither picks out one status.
  const Case cases[] = {
      {R"("sending")", DeliveryStatus::sending, ""},
      {R"("waiting")", DeliveryStatus::waiting, ""},
      {R"({"delivered":null})", DeliveryStatus::delivered, ""},
      {R"({"failed":{}})", DeliveryStatus::failed, ""},
      {R"("queued")", std::nullopt,
       "unknown variant `queued`, expected one of `sending`, `waiting`, `delivered`, `failed`"},
      {R"("Sending")", std::nullopt,
       "unknown variant `Sending`, expected one of `sending`, `waiting`, `delivered`, `failed`"},
      {"2", std::nullopt, "invalid type: integer `2`, expected string or map"},
      {"null", std::nullopt, "invalid type: null, expected string or map"},
      {"{}", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"sending":null,"failed":null})", std::nullopt, "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The status is put in as raw JSON, so it can be a string, an object, a number or null. The
    // rest of the share is the smallest that the reader takes, with empty file list and both flags
    // false, so that the status alone decides the outcome.
    const std::string text = R"({"type":"share","share":{"id":"s","by":"b","at":1,"files":[],"targets":[)"
                             R"({"device_id":"d1","status":)" +
                             std::string(c.status) + R"(}],"uploaded":false,"done":false}})";
    auto read = deserialize_console_event(text);
    // Refused forms end here. Without the `continue`, the assertion below would fail on them,
    // because they have no value.
    if (!c.want) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().detail(), c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().describe();
    // `at` throws when the list is empty, so a target lost while reading fails the test and is not
    // read out of bounds.
    const auto& target = std::get<ev::Share>(*read).share.targets.at(0);
    EXPECT_EQ(target.status, *c.want);
    // The target in the text has no `error` member, which must be read as no error, even for the
    // status `failed`.
    EXPECT_EQ(target.error, std::nullopt);
  }
}

}  // namespace
}  // namespace lab::protocol
