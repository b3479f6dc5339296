#include "hub/accounts/pin_hash.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <charconv>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace lab::hub::accounts {
namespace {

constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kEncodedLength = 97;

std::atomic<std::uint64_t> g_argon2_runs{0};
std::atomic<std::uint64_t> g_dummy_runs{0};
std::atomic<std::uint64_t> g_running{0};
std::atomic<std::uint64_t> g_running_peak{0};

// Counts one Argon2 run while it lives, and the most seen at once.
class Running {
 public:
  Running() {
    ++g_argon2_runs;
    const std::uint64_t now = ++g_running;
    std::uint64_t peak = g_running_peak.load();
    while (now > peak && !g_running_peak.compare_exchange_weak(peak, now)) {
    }
  }
  ~Running() { --g_running; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

void b64_append(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t bits = 0;
  int held = 0;
  for (std::uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(kDigits[(bits >> held) & 0x3F]);
    }
  }
  if (held > 0) out.push_back(kDigits[(bits << (6 - held)) & 0x3F]);
}

// The memory of one run (19 MiB for the hub's own hashes) is mapped for the
// run and unmapped after it. Taken from the heap, it would stay with the
// process: glibc raises its mapping threshold to the largest block freed,
// so from the second run on the blocks come from a thread's heap and are
// kept there, about 20 MiB for each blocking thread that ever ran a hash.
int map_blocks(std::uint8_t** memory, std::size_t bytes) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<std::uint8_t*>(mapped);
  return ARGON2_OK;
}

void unmap_blocks(std::uint8_t* memory, std::size_t bytes) {
  if (memory != nullptr) ::munmap(memory, bytes);
}

// Runs Argon2 over `pin` into `out` with the parameters given.
int run_argon2(argon2_type type, std::uint32_t version, std::uint32_t memory, std::uint32_t time, std::uint32_t lanes,
               std::string_view pin, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> data,
               std::span<std::uint8_t> out) {
  if (pin.size() > UINT32_MAX) return ARGON2_PWD_TOO_LONG;
  std::vector<std::uint8_t> password(pin.begin(), pin.end());
  std::vector<std::uint8_t> salt_copy(salt.begin(), salt.end());
  std::vector<std::uint8_t> data_copy(data.begin(), data.end());
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  context.pwd = password.empty() ? nullptr : password.data();
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = salt_copy.empty() ? nullptr : salt_copy.data();
  context.saltlen = static_cast<std::uint32_t>(salt_copy.size());
  context.ad = data_copy.empty() ? nullptr : data_copy.data();
  context.adlen = static_cast<std::uint32_t>(data_copy.size());
  context.t_cost = time;
  context.m_cost = memory;
  context.lanes = lanes;
  context.threads = 1;  // the lanes run one after another on the calling thread
  context.version = version;
  context.flags = ARGON2_DEFAULT_FLAGS;
  context.allocate_cbk = map_blocks;
  context.free_cbk = unmap_blocks;
  const Running running;
  const int rc = argon2_ctx(&context, type);
  OPENSSL_cleanse(password.data(), password.size());
  return rc;
}

// The PHC format's Base64: the standard alphabet without padding. Strict: a
// final group of one character, a padding character or trailing bits that
// are not zero make the text unreadable.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> held) & 0xFF));
    }
  }
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

// A decimal u32 without sign; digits only.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

struct Phc {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t memory = 0;
  std::uint32_t time = 0;
  std::uint32_t lanes = 0;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// Cuts the next '$'-separated field off `rest`.
std::optional<std::string_view> next_field(std::string_view& rest) {
  if (rest.empty() || rest.front() != '$') return std::nullopt;
  rest.remove_prefix(1);
  const auto end = rest.find('$');
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

// $<alg>[$v=<n>]$m=<n>,t=<n>,p=<n>[,keyid=<b64>][,data=<b64>]$<salt>$<hash>
std::optional<Phc> parse_phc(std::string_view text) {
  Phc phc;
  std::string_view rest = text;
  auto algorithm = next_field(rest);
  if (!algorithm) return std::nullopt;
  if (*algorithm == "argon2d") {
    phc.type = Argon2_d;
  } else if (*algorithm == "argon2i") {
    phc.type = Argon2_i;
  } else if (*algorithm == "argon2id") {
    phc.type = Argon2_id;
  } else {
    return std::nullopt;
  }

  auto field = next_field(rest);
  if (!field) return std::nullopt;
  if (field->starts_with("v=")) {
    auto version = read_u32(field->substr(2));
    if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13)) return std::nullopt;
    phc.version = *version;
    field = next_field(rest);
    if (!field) return std::nullopt;
  }

  // Parameters: m, t and p in this order, then keyid and data when present.
  std::vector<std::pair<std::string_view, std::string_view>> params;
  for (std::string_view list = *field;;) {
    const auto comma = list.find(',');
    const std::string_view pair = list.substr(0, comma);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    params.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  std::size_t at = 0;
  for (std::uint32_t* target : {&phc.memory, &phc.time, &phc.lanes}) {
    constexpr std::string_view kNames[] = {"m", "t", "p"};
    if (at >= params.size() || params[at].first != kNames[at]) return std::nullopt;
    auto number = read_u32(params[at].second);
    if (!number) return std::nullopt;
    *target = *number;
    ++at;
  }
  // The key id only names a key, and the hub uses none; data goes in as
  // associated data.
  if (at < params.size() && params[at].first == "keyid") {
    if (!b64_decode(params[at].second)) return std::nullopt;
    ++at;
  }
  if (at < params.size() && params[at].first == "data") {
    auto data = b64_decode(params[at].second);
    if (!data) return std::nullopt;
    phc.data = std::move(*data);
    ++at;
  }
  if (at != params.size()) return std::nullopt;

  auto salt = next_field(rest);
  auto hash = next_field(rest);
  if (!salt || !hash || !rest.empty()) return std::nullopt;
  auto salt_bytes = b64_decode(*salt);
  auto hash_bytes = b64_decode(*hash);
  if (!salt_bytes || !hash_bytes) return std::nullopt;
  if (hash_bytes->size() < 10 || hash_bytes->size() > 64) return std::nullopt;
  phc.salt = std::move(*salt_bytes);
  phc.hash = std::move(*hash_bytes);
  return phc;
}

}  // namespace

std::string make_pin_hash(std::string_view pin) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  LAB_VERIFY(RAND_bytes(salt.data(), static_cast<int>(salt.size())) == 1);
  std::array<std::uint8_t, kHashBytes> hash{};
  const int rc = run_argon2(Argon2_id, ARGON2_VERSION_13, kMemoryKib, kTimeCost, kLanes, pin, salt, {}, hash);
  LAB_VERIFY(rc == ARGON2_OK);
  std::string out = "$argon2id$v=19$m=19456,t=2,p=1$";
  b64_append(out, salt);
  out += '$';
  b64_append(out, hash);
  LAB_VERIFY(out.size() == kEncodedLength);
  return out;
}

bool verify_pin(std::string_view pin, std::string_view stored) {
  auto phc = parse_phc(stored);
  if (!phc) return false;
  std::vector<std::uint8_t> computed(phc->hash.size());
  const int rc =
      run_argon2(phc->type, phc->version, phc->memory, phc->time, phc->lanes, pin, phc->salt, phc->data, computed);
  if (rc != ARGON2_OK) return false;
  return CRYPTO_memcmp(computed.data(), phc->hash.data(), computed.size()) == 0;
}

const std::string& dummy_pin_hash() {
  static const std::string hash = [] {
    ++g_dummy_runs;
    return make_pin_hash("dummy-code-xyz");
  }();
  return hash;
}

std::uint64_t argon2_runs() noexcept {
  return g_argon2_runs.load();
}

std::uint64_t dummy_hash_runs() noexcept {
  return g_dummy_runs.load();
}

std::uint64_t argon2_peak_running() noexcept {
  return g_running_peak.load();
}

void reset_argon2_peak_running() noexcept {
  g_running_peak = g_running.load();
}

}  // namespace lab::hub::accounts
