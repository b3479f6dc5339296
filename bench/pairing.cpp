// Pairings per second, both sides' work in one process, without the
// network: the agent's and the hub's SPAKE2 halves, the three tags made and
// checked, the PC's key and request, the certificate signed by the lab CA,
// and the admission transaction (certificate and devices row) on a hub.db
// file. Prints the count, the time and the pairings per second, and the
// share of each step.
//
//   lab_bench_pairing [--pairings N]
//
// Fails (status 1) when a step fails or a tag does not check, so a run
// under CTest doubles as a smoke test.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/core/pc_key.hpp"
#include "base/temp_folder.hpp"
#include "hub/store/admission.hpp"
#include "hub/store/database.hpp"
#include "hub/store/schema.hpp"
#include "security/fingerprint.hpp"
#include "security/lab_ca.hpp"
#include "security/pairing.hpp"
#include "security/pc_cert.hpp"
#include "security/pem.hpp"

namespace lab::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Spent {
  double pake = 0, tags = 0, request = 0, sign = 0, admit = 0;
};

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool one_pairing(const security::LabCa& ca, hub::store::Store& store, int number, Spent& spent) {
  const std::string code = "042917";
  const std::string device_id = "pc-" + std::to_string(number);

  auto at = Clock::now();
  auto pc = security::pake_start(code);
  auto hub = security::pake_start(code);
  auto pc_keys = security::pake_finish(std::move(pc.state), hub.message);
  auto hub_keys = security::pake_finish(std::move(hub.state), pc.message);
  spent.pake += since(at);
  if (!pc_keys || !hub_keys) return false;

  at = Clock::now();
  auto ca_tag = security::pairing_tag(*hub_keys, security::kCaCertificateLabel, ca.cert_der);
  bool checked = security::check_pairing_tag(*pc_keys, security::kCaCertificateLabel, ca.cert_der, ca_tag).has_value();
  spent.tags += since(at);

  at = Clock::now();
  auto made = agent::core::new_pc_key_and_request(device_id);
  if (!made) return false;
  auto csr_der = security::csr_der_from_pem(made->csr_pem);
  spent.request += since(at);
  if (!csr_der) return false;

  at = Clock::now();
  auto csr_tag = security::pairing_tag(*pc_keys, security::kRequestLabel, *csr_der);
  checked = checked && security::check_csr_tag(std::optional(*csr_der),
                                               std::vector<std::uint8_t>(csr_tag.begin(), csr_tag.end()), *hub_keys);
  spent.tags += since(at);

  at = Clock::now();
  auto cert = security::issue_pc_cert(ca, made->csr_pem, device_id);
  if (!cert) return false;
  auto cert_der = security::cert_der_from_pem(*cert);
  spent.sign += since(at);
  if (!cert_der) return false;

  at = Clock::now();
  const protocol::DeviceInfo device{.id = device_id, .hostname = device_id, .os = "Linux", .agent_version = "0.1.10"};
  auto admitted = hub::store::record_admission(store, device, security::fingerprint(*cert_der), 1'700'000'000'000);
  spent.admit += since(at);
  if (!admitted || *admitted != hub::store::Admission::admitted) return false;

  at = Clock::now();
  auto issued_tag = security::pairing_tag(*hub_keys, security::kIssuedCertificateLabel, *cert_der);
  checked = checked &&
            security::check_pairing_tag(*pc_keys, security::kIssuedCertificateLabel, *cert_der, issued_tag).has_value();
  spent.tags += since(at);
  return checked;
}

int run(int pairings) {
  TempFolder folder("bench-pairing");
  auto db = hub::store::Database::open((folder.path() / "hub.db").string());
  if (!db || !hub::store::open_database(*db)) {
    std::fprintf(stderr, "could not make hub.db\n");
    return 1;
  }
  hub::store::Store store(std::move(*db));
  auto ca = security::create_lab_ca("Bench Lab");
  if (!ca) return 1;

  Spent spent;
  const auto start = Clock::now();
  for (int i = 0; i < pairings; ++i) {
    if (!one_pairing(*ca, store, i, spent)) {
      std::fprintf(stderr, "pairing %d failed\n", i);
      return 1;
    }
  }
  const double total = since(start);
  std::printf("pairings: %d in %.3f s, %.1f per second\n", pairings, total, pairings / total);
  std::printf(
      "share of the time: SPAKE2 %.0f%%, tags %.0f%%, key and request %.0f%%, signing %.0f%%, "
      "admission %.0f%%\n",
      100 * spent.pake / total, 100 * spent.tags / total, 100 * spent.request / total, 100 * spent.sign / total,
      100 * spent.admit / total);
  return 0;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  int pairings = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--pairings") == 0) pairings = std::atoi(argv[i + 1]);
  }
  if (pairings < 1) pairings = 1;
  return lab::bench::run(pairings);
}
