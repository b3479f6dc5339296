/*
 * Turns a device into an agent identity in two stages. The pairing client talks to the hub and
 * leaves its result in `state_dir`; the credentials are then read back from that folder, and the
 * TLS configuration and the certificate's fingerprint are derived from them. A failure at one step
 * ends the coroutine with that step's error.
 */
#include "labsim/pairing_pc.hpp"

#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "agent/core/credentials.hpp"
#include "agent/pairing/pairing.hpp"
#include "security/fingerprint.hpp"
#include "security/pem.hpp"

namespace lab::labsim {

namespace asio = boost::asio;

asio::awaitable<Result<hub::testing::AgentIdentity>> pair_pc(std::string address, protocol::DeviceInfo device,
                                                             std::string code, std::filesystem::path state_dir) {
  // Copied first, because `device` is moved into the request and the identity below still needs
  // its id.
  const std::string device_id = device.id;
  agent::pairing::PairingRequest request{.hub = std::move(address),
                                         .code = std::move(code),
                                         .device = std::move(device),
                                         .state_dir = state_dir,
                                         .out = [](std::string_view) {}};
  auto pairing = agent::pairing::pair_with_hub(co_await asio::this_coro::executor, std::move(request));
  if (auto paired = co_await std::move(pairing); !paired) co_return std::unexpected(std::move(paired.error()));

  auto loaded = agent::core::load_credentials(state_dir);
  if (!loaded) co_return std::unexpected(loaded.error().to_error().with("read the saved credentials"));
  // `loaded` has two layers: the outer one holds an error when reading failed, the inner one is
  // empty when the read worked but found nothing saved.
  if (!*loaded) co_return std::unexpected(Error(Errc::not_found, "the paired PC saved no credentials"));
  const agent::core::LabCredentials& credentials = **loaded;
  auto tls = agent::core::agent_tls_config(credentials);
  if (!tls) co_return std::unexpected(tls.error().to_error().with("make the PC's TLS configuration"));
  auto der = security::cert_der_from_pem(credentials.cert_pem);
  if (!der) co_return std::unexpected(der.error().to_error().with("read the issued certificate"));
  co_return hub::testing::AgentIdentity{.device_id = device_id,
                                        .fingerprint = security::fingerprint(*der),
                                        .cert_pem = credentials.cert_pem,
                                        .key_pem = credentials.key_pem,
                                        .tls = std::move(*tls)};
}

}  // namespace lab::labsim
