// Writes the seed corpora of the fuzz targets into a folder: one message of
// each variant of every protocol type as its writer writes it, a picture, an
// upload frame, an mDNS announcement, and PEM texts of the lab's own making.
//
//   lab_fuzz_make_seeds FOLDER     (then copy what is new into fuzz/corpus)

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "mdns/message.hpp"
#include "protocol/agent_message.hpp"
#include "protocol/console.hpp"
#include "protocol/hub_message.hpp"
#include "protocol/pairing_message.hpp"
#include "protocol/picture_frame.hpp"
#include "protocol/session_frame.hpp"
#include "protocol/session_message.hpp"
#include "protocol/upload_frame.hpp"
#include "security/lab_ca.hpp"
#include "security/pc_cert.hpp"
#include "security/pc_request.hpp"

namespace fs = std::filesystem;
namespace protocol = lab::protocol;
namespace security = lab::security;
namespace mdns = lab::mdns;

namespace {

// Empty until main sets it from the command line, and read by put on each call. Joining a target
// to an empty path gives a relative folder, so a put made before main's assignment would write
// into the working folder.
fs::path g_root;

// Stores one seed as FOLDER/target/name. A file already there under that name is replaced, so two
// seeds of one target need different names; files left by an earlier run under other names stay.
void put(std::string_view target, std::string_view name, std::string_view bytes) {
  const auto folder = g_root / target;
  fs::create_directories(folder);
  // The length is passed explicitly because seeds hold NUL bytes, and binary mode keeps line ends
  // as they are. The stream is a temporary, so the file is closed when this statement ends.
  std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One default value of each alternative of a variant, written by `write`.
template <class Variant, class Write, std::size_t... I>
void each_variant(std::string_view target, std::string_view prefix, Write write, std::index_sequence<I...>) {
  (put(target, std::string(prefix) + "-" + std::to_string(I), write(Variant(std::in_place_index<I>))), ...);
}

// Callers name only the variant; the indices come from its size. Three alternatives would give
// prefix-0, prefix-1 and prefix-2. The number is the alternative's position, so reordering a
// variant's alternatives changes which message a file name stands for. Each alternative must be
// constructible without arguments.
template <class Variant, class Write>
void each_variant(std::string_view target, std::string_view prefix, Write write) {
  // The fourth argument is what selects the overload above instead of calling this one again.
  each_variant<Variant>(target, prefix, write, std::make_index_sequence<std::variant_size_v<Variant>>());
}

// The command message for each action, so that every action's reader is seeded.
template <std::size_t... I>
void each_action(std::index_sequence<I...>) {
  (put("console_message", "command-" + std::to_string(I),
       protocol::serialize_console_message(protocol::msg::Command{
           .request_id = "r1", .targets = {"pc-1"}, .action = protocol::Action(std::in_place_index<I>)})),
   ...);
}

// Copies the bytes into a string of their own, so the result outlives a temporary vector passed
// in. NUL bytes are kept, since the length comes from the iterators.
std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace

// Returns 2 for a wrong command line and 1 when a certificate or key cannot be made. The
// certificate seeds come last, so after a 1 the message, frame and mDNS seeds are already in the
// folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  g_root = argv[1];

  each_variant<protocol::ConsoleMessage>("console_message", "message",
                                         [](const auto& m) { return protocol::serialize_console_message(m); });
  // Events share the folder with messages because that target tries both readers on each input;
  // the prefix keeps the file names apart.
  each_variant<protocol::ConsoleEvent>("console_message", "event",
                                       [](const auto& e) { return protocol::write_console_event(e); });
  // The pass over ConsoleMessage writes Command just once, with its default action; this adds one
  // command for each alternative of Action.
  each_action(std::make_index_sequence<std::variant_size_v<protocol::Action>>());
  each_variant<protocol::AgentMessage>("agent_message", "message",
                                       [](const auto& m) { return protocol::write_agent_message(m); });
  each_variant<protocol::HubMessage>("hub_message", "message",
                                     [](const auto& m) { return protocol::write_hub_message(m); });
  each_variant<protocol::PairRequest>("pairing_message", "request",
                                      [](const auto& m) { return protocol::write_pair_request(m); });
  each_variant<protocol::PairReply>("pairing_message", "reply",
                                    [](const auto& m) { return protocol::write_pair_reply(m); });

  // Signature bytes and filler, not pictures that decode.
  const std::string jpeg("\xFF\xD8\xFF\xE0jpeg", 8);
  const std::string png("\x89PNG\r\n\x1a\npng", 11);
  // The length is required: built from the literal alone, the string would stop at the first NUL,
  // after 5 of its 16 bytes.
  const std::string webp("RIFF\x04\x00\x00\x00WEBPVP8 ", 16);
  put("picture_frame", "jpeg",
      protocol::write_thumbnail_frame({.taken_at = 1'700'000'000'000ULL,
                                       .width = 480,
                                       .height = 270,
                                       .format = protocol::kFormatJpeg,
                                       .picture = jpeg}));
  put("picture_frame", "png",
      protocol::write_thumbnail_frame({.width = 1, .height = 1920, .format = protocol::kFormatPng, .picture = png}));
  put("picture_frame", "webp",
      protocol::write_thumbnail_frame({.width = 1920, .height = 1, .format = protocol::kFormatWebp, .picture = webp}));

  each_variant<protocol::ToSession>("to_session", "message",
                                    [](const auto& m) { return protocol::write_to_session(m); });
  each_variant<protocol::FromSession>("from_session", "message",
                                      [](const auto& m) { return protocol::write_from_session(m); });
  // The variant pass writes default values only; this status fills its fields, so that mutations
  // also start from a text that carries them.
  put("to_session", "status-full",
      protocol::write_to_session(
          protocol::to_session::Status{{.lab = "Room 4",
                                        .locked = true,
                                        .lock_message = "eyes front",
                                        .hand_raised = true,
                                        .hand_note = "help",
                                        .presenting = protocol::PresentMode::window,
                                        .power = protocol::PowerNotice{protocol::PowerOp::restart, 7},
                                        .blocked = {"example.com"}}}));
  // One message with all four kinds of input event listed here, including a negative wheel step
  // and a key release.
  put("to_session", "input",
      protocol::write_to_session(protocol::to_session::Input{
          {protocol::input::Move{1, 2}, protocol::input::Button{protocol::MouseButton::right, true},
           protocol::input::Wheel{-120, 0}, protocol::input::Key{"KeyA", false}}}));
  put("from_session", "hello",
      protocol::write_from_session(
          protocol::from_session::Hello{.version = "0.1.10", .capture = "gdi", .slides = true, .files = true}));
  put("session_frame", "json", protocol::encode_from_session(protocol::from_session::LowerHand{}));
  // Two layers: a thumbnail frame is the payload of the session frame.
  put("session_frame", "picture",
      *protocol::encode_session_frame(
          protocol::SessionFrameKind::picture,
          protocol::write_thumbnail_frame(
              {.width = 2, .height = 2, .format = protocol::kFormatJpeg, .picture = jpeg})));
  // Ten header bytes, counted because of the NULs among them, then the 8 bytes of the JPEG stub:
  // an 18-byte payload.
  put("session_frame", "slide",
      *protocol::encode_session_frame(protocol::SessionFrameKind::slide,
                                      std::string("S\x01\0\0\0\x01\0\x02\0\x02", 10) + jpeg));
  put("session_frame", "files-frame",
      *protocol::encode_session_frame(protocol::SessionFrameKind::file_piece, protocol::write_file_piece(1, "data")));

  const std::vector<std::uint8_t> piece{'d', 'a', 't', 'a'};
  put("upload_frame", "part", text(*protocol::build_upload_frame("00112233445566778899aabbccddeeff", 3, piece)));
  put("upload_frame", "empty", text(*protocol::build_upload_frame("ffeeddccbbaa99887766554433221100", 0, {})));

  const mdns::Name type{{"_ploven-lab", "_tcp", "local"}};
  // The dot, spaces and backslash belong to the first label. Names are held as lists of labels, so
  // this dot separates nothing; only a text form has to escape it.
  const mdns::Name full{{"Room 4. A\\B", "_ploven-lab", "_tcp", "local"}};
  const mdns::Name host{{"ploven-lab-1a2b3c", "local"}};
  mdns::Message announce{.id = 0, .flags = mdns::flags::response | mdns::flags::authoritative};
  // The records form a chain: PTR leads from the type to the full name, SRV from there to the
  // host, and the address records resolve the host. PTR goes without cache_flush because other
  // responders may hold records under the same type name.
  announce.answers.push_back({.name = type, .ttl = 4500, .data = mdns::PtrData{full}});
  announce.answers.push_back(
      {.name = full, .cache_flush = true, .ttl = 120, .data = mdns::SrvData{.port = 7401, .target = host}});
  announce.answers.push_back(
      {.name = full, .cache_flush = true, .ttl = 4500, .data = mdns::TxtData{{"v=1", "lab=Room 4", "ca=00112233"}}});
  announce.additionals.push_back({.name = host, .cache_flush = true, .ttl = 120, .data = mdns::AData{{10, 0, 0, 7}}});
  announce.additionals.push_back(
      {.name = host, .ttl = 120, .data = mdns::AaaaData{{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}});
  put("mdns_message", "announce", text(mdns::encode(announce)));
  mdns::Message query{.id = 0};
  // One question asks for a unicast reply and the other does not, so both states of that bit are
  // seeded.
  query.questions.push_back({.name = type, .type = mdns::rr::ptr, .unicast_response = true});
  query.questions.push_back({.name = host, .type = mdns::rr::any});
  put("mdns_message", "query", text(mdns::encode(query)));

  // The lab's own PEM texts: a CA, its key, a PC's key and request, and the
  // certificate issued for it.
  const lab::ManualClock clock(1'772'325'000'250ULL);
  auto ca = security::create_lab_ca("Seed Lab", clock);
  auto pc = security::new_key_and_request("pc-0001");
  if (!ca || !pc) {
    std::fprintf(stderr, "cannot make the seed certificates\n");
    return 1;
  }
  // Issued from the request made above, so this certificate belongs to pc->key_pem; the "paired"
  // seed below relies on that.
  auto pc_cert = security::issue_pc_cert(*ca, pc->csr_pem, "pc-0001", clock);
  auto hub = security::make_hub_server_cert(*ca);
  if (!pc_cert || !hub) {
    std::fprintf(stderr, "cannot issue the seed certificates\n");
    return 1;
  }
  // The CA holds its key as DER, while the lab_ca_files target reads text, hence the PEM wrapping.
  const std::string ca_key = security::pem_encode(security::kPrivateKeyLabel, ca->issuer.key_pkcs8_der);
  put("pem", "ca-cert", ca->cert_pem);
  put("pem", "pc-key", pc->key_pem);
  put("pem", "pc-request", pc->csr_pem);
  // Two blocks in one text, the key being the one of the hub's certificate. The pem target runs
  // its readers over the whole text and does not match keys to certificates.
  put("pem", "pc-cert-and-key", *pc_cert + hub->key_pem);
  // The first byte selects the form for the pc_request target: 0 means the rest is PEM text. It is
  // built by count because a "\0" literal would add nothing.
  put("pc_request", "request-text", std::string(1, '\0') + pc->csr_pem);
  auto request_der = security::csr_der_from_pem(pc->csr_pem);
  // A nonzero first byte makes the target wrap the rest in PEM itself, so this seed carries the
  // bare DER.
  put("pc_request", "request-der", "\x01" + text(*request_der));
  put("lab_ca_files", "p256", ca->cert_pem + std::string(1, '\0') + ca_key);
  // The order must be CA, certificate, key: the target splits at the first NUL, then splits the
  // remainder at the next one.
  put("agent_credentials", "paired",
      ca->cert_pem + std::string(1, '\0') + *pc_cert + std::string(1, '\0') + pc->key_pem);
  std::printf("seeds written to %s\n", g_root.c_str());
  return 0;
}
