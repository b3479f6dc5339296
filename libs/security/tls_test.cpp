/*
 * Runs real TLS handshakes over loopback to check what the library's TLS configurations accept and
 * refuse. Most tests build throwaway labs, pair a configuration under test with a peer built for
 * one purpose, and pass both contexts to one helper that drives the two ends on a single
 * io_context. The helper returns the result of each end and the client certificate the server
 * verified, so a test can tell which end refused. Tables of cases usually change one property at a
 * time, so a refusal points to that property. The remaining tests check how PEM texts are read,
 * which errors they give, and a run with certificates made by the library's own CA code.
 */
#include "security/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <optional>

#include "security/fingerprint.hpp"
#include "security/lab_ca.hpp"
#include "security/pc_cert.hpp"
#include "security/trust_test_certs.hpp"

namespace lab::security {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using trust_testing::CertFields;
using trust_testing::CertRole;
using trust_testing::TestIdentity;

constexpr std::string_view kHubName = kHubServerName;

// The result of one handshake, kept per end because the two can differ. A default error_code means
// success, so the done flags are needed to tell an end that succeeded from one that never
// finished.
struct Outcome {
  boost::system::error_code server;
  boost::system::error_code client;
  bool server_done = false;
  bool client_done = false;
  std::optional<PeerCertificate> peer;  // what the server saw

  bool ok() const { return server_done && client_done && !server && !client; }
};

// One TLS handshake over loopback between a server and a client context.
// `server_name` goes to set_server_name on the client connection.
Outcome handshake(const TlsContext& server, const TlsContext& client,
                  std::optional<std::string_view> server_name = kHubName) {
  // Order of declaration matters here: the streams refer to io and to the SSL contexts, so they
  // come last and are destroyed first. Each SSL context frees the reference it adopts, which
  // leaves the caller's TlsContext usable for further handshakes.
  asio::io_context io;
  asio::ssl::context server_ssl(server.new_reference());
  asio::ssl::context client_ssl(client.new_reference());
  // Port 0 lets the system choose a free port, which the client reads back from local_endpoint().
  // The acceptor is already listening once constructed, so the client's connect cannot come too
  // early.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ssl::stream<tcp::socket> server_stream(io, server_ssl);
  asio::ssl::stream<tcp::socket> client_stream(io, client_ssl);
  // The name has to be set before async_handshake, since SNI travels in the client's first
  // message. With nullopt this step is skipped and the client context's own default name applies.
  if (server_name) {
    auto named = set_server_name(client_stream.native_handle(), *server_name);
    EXPECT_TRUE(named.has_value());
  }

  Outcome out;
  acceptor.async_accept(server_stream.next_layer(), [&](boost::system::error_code ec) {
    if (ec) {
      out.server = ec;
      out.server_done = true;
      return;
    }
    server_stream.async_handshake(asio::ssl::stream_base::server, [&](boost::system::error_code hs) {
      out.server = hs;
      out.server_done = true;
      // Read only after a successful handshake, so peer stays empty when the server refused the
      // client. The handler runs on the one thread inside run_for, so no strand is needed.
      if (!hs) out.peer = verified_peer_certificate(server_stream.native_handle());
    });
  });
  client_stream.next_layer().async_connect(acceptor.local_endpoint(), [&](boost::system::error_code ec) {
    if (ec) {
      out.client = ec;
      out.client_done = true;
      return;
    }
    client_stream.async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code hs) {
      out.client = hs;
      out.client_done = true;
    });
  });
  // Both handshakes end by themselves; the bound only guards against a hang.
  io.run_for(std::chrono::seconds(20));
  // Without this check a hang would look like a refusal: ok() is false in both cases, and many
  // tests expect false.
  EXPECT_TRUE(out.server_done && out.client_done) << "handshake did not finish";
  return out;
}

// A lab: its CA, the hub's certificate for "ploven-lab-hub" and a PC's
// client certificate. Labs are all called "Computer Lab 1" unless renamed.
struct Lab {
  explicit Lab(std::string name = "Computer Lab 1")
      : ca(TestIdentity::make({.common_name = name, .role = CertRole::ca})) {}

  // Must stay declared before hub and pc: members are initialised in declaration order, and both
  // of those are signed with this CA's key.
  TestIdentity ca;
  TestIdentity hub = TestIdentity::make({.common_name = "ploven-lab-hub", .dns_names = {"ploven-lab-hub"}}, &ca);
  TestIdentity pc =
      TestIdentity::make({.common_name = "0123456789abcdef0123456789abcdef", .role = CertRole::client}, &ca);

  TlsContext hub_server() const { return hub_server_tls_config(hub.cert_der(), hub.key_der(), ca.cert_der()).value(); }
  TlsContext pinned_client() const { return client_tls_config(ca.cert_pem()).value(); }
  TlsContext agent_client() const {
    return agent_client_tls_config(ca.cert_pem(), pc.cert_pem(), pc.key_pem()).value();
  }
};

// The first row is the control that shows the setup works. In the other rows the server holds a
// matching key and speaks TLS 1.3, so the client can only object to the certificate's issuer, name
// or dates.
TEST(TlsConfigs, PinnedClientAcceptsOnlyTheLabsHubCertificate) {
  const Lab lab;
  // Has the same CA name as `lab` but its own fresh key, so a client that compared issuer names
  // without checking signatures would wrongly accept its hub.
  const Lab same_name;
  const Lab other("Room 12");
  // Makes a leaf signed by `issuer` and a server that sends both certificates. The leaf may go out
  // of scope on return because the SSL_CTX holds its own references to the certificate and key.
  auto server_with = [&](const CertFields& fields, const TestIdentity& issuer) {
    const auto leaf = TestIdentity::make(fields, &issuer);
    return trust_testing::test_server_context(leaf, {&issuer}, TLS1_3_VERSION);
  };
  struct Case {
    std::string_view name;
    TlsContext server;
    bool ok;
  };
  // Dates are days relative to now: -30 to -1 ended yesterday, and 2 to 30 starts the day after
  // tomorrow, so small clock differences do not change the result. The row with the name only in
  // the common name gives no dns_names, which leaves the certificate without a subject alternative
  // name.
  const Case cases[] = {
      {"the lab's hub", lab.hub_server(), true},
      {"chains to another lab's CA of the same name", same_name.hub_server(), false},
      {"chains to another CA", other.hub_server(), false},
      {"name only in the common name", server_with({.common_name = "ploven-lab-hub"}, lab.ca), false},
      {"another name", server_with({.common_name = "hub", .dns_names = {"hub.example.org"}}, lab.ca), false},
      {"expired",
       server_with({.common_name = "ploven-lab-hub",
                    .dns_names = {"ploven-lab-hub"},
                    .valid_from_days = -30,
                    .valid_to_days = -1},
                   lab.ca),
       false},
      {"not yet valid",
       server_with({.common_name = "ploven-lab-hub",
                    .dns_names = {"ploven-lab-hub"},
                    .valid_from_days = 2,
                    .valid_to_days = 30},
                   lab.ca),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handshake(c.server, lab.pinned_client()).ok(), c.ok);
  }
}

// Passing nullopt means set_server_name is never called, so the refusal shows that the context
// itself carries the hub's name. The last handshake shows that a name set on one connection
// replaces that default.
TEST(TlsConfigs, PinnedClientChecksTheHubNameWithoutBeingTold) {
  const Lab lab;
  const auto elsewhere = TestIdentity::make({.common_name = "x", .dns_names = {"hub.example.org"}}, &lab.ca);
  auto server = trust_testing::test_server_context(elsewhere, {&lab.ca}, TLS1_3_VERSION);
  EXPECT_FALSE(handshake(server, lab.pinned_client(), std::nullopt).ok());
  EXPECT_TRUE(handshake(lab.hub_server(), lab.pinned_client(), std::nullopt).ok());
  // A connection that names the other host accepts it.
  EXPECT_TRUE(handshake(server, lab.pinned_client(), "hub.example.org").ok());
}

TEST(TlsConfigs, NoConfigurationSpeaksTls12) {
  const Lab lab;
  // Presents the lab's genuine hub certificate and chain and is limited only in version, so even
  // the pinned and agent clients have nothing but the version to refuse.
  const auto tls12_hub = trust_testing::test_server_context(lab.hub, {&lab.ca}, TLS1_2_VERSION);
  struct Case {
    std::string_view name;
    TlsContext client;
  };
  const Case clients[] = {
      {"pinned", lab.pinned_client()},
      {"agent", lab.agent_client()},
      {"pairing", pairing_tls_config().value()},
      {"probe", probe_tls_config().value().context},
  };
  for (const auto& c : clients) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(handshake(tls12_hub, c.client).ok());
  }
  // And the hub's listener refuses a TLS 1.2 client.
  const Outcome old_client = handshake(lab.hub_server(), trust_testing::tls12_client_context());
  // Checked separately from ok() to show that the hub's own end reported an error, not just the
  // client's.
  EXPECT_TRUE(old_client.server);
  EXPECT_FALSE(old_client.ok());
}

// Only the cheap key exchange groups: a client that offers nothing else is
// refused before the hub computes anything costly.
TEST(TlsConfigs, HubListenerTakesOnlyX25519AndP256) {
  const Lab lab;
  struct Case {
    const char* groups;  // what the client offers
    bool ok;
  };
  // Each row offers just the listed groups. In "ffdhe8192:P-256" the preferred group is refused
  // but P-256 is still shared, so the handshake succeeds: one unsupported group in a client's list
  // must not shut it out.
  for (const Case c : {Case{"ffdhe8192", false}, Case{"ffdhe2048", false}, Case{"X448", false}, Case{"P-521", false},
                       Case{"X25519", true}, Case{"P-256", true}, Case{"ffdhe8192:P-256", true}}) {
    SCOPED_TRACE(c.groups);
    const Outcome out = handshake(lab.hub_server(), trust_testing::client_context_with_groups(c.groups));
    EXPECT_EQ(out.ok(), c.ok);
    // A refused client must produce an error on the hub's end, which shows that the listener
    // itself turned the offer down.
    if (!c.ok) {
      EXPECT_TRUE(out.server);
    }
  }
}

TEST(TlsConfigs, EveryClientOffersOnlyX25519AndP256) {
  const Lab lab;
  struct Client {
    std::string_view name;
    TlsContext context;
  };
  const Client clients[] = {
      {"pinned", lab.pinned_client()},
      {"agent", lab.agent_client()},
      {"pairing", pairing_tls_config().value()},
      {"probe", probe_tls_config().value().context},
  };
  struct Case {
    const char* groups;  // what the server takes
    bool ok;
  };
  // Every client meets every group, 4 x 4 = 16 handshakes. The pairs expected to succeed show that
  // the certificate and name are acceptable to that client, so the failing ones come down to the
  // group.
  for (const auto& client : clients) {
    for (const Case c : {Case{"ffdhe8192", false}, Case{"X448", false}, Case{"X25519", true}, Case{"P-256", true}}) {
      SCOPED_TRACE(std::string(client.name) + " against " + c.groups);
      // A fresh server for each pair, because the next line changes the context. The groups must
      // be set before handshake() creates its stream, since a connection copies its settings from
      // the context at creation.
      const auto server = trust_testing::test_server_context(lab.hub, {&lab.ca}, TLS1_3_VERSION);
      ASSERT_EQ(SSL_CTX_set1_groups_list(server.get(), c.groups), 1);
      EXPECT_EQ(handshake(server, client.context).ok(), c.ok);
    }
  }
}

TEST(TlsConfigs, ProbeRecordsThePresentedChain) {
  const Lab lab;
  auto probe = probe_tls_config().value();
  EXPECT_TRUE(probe.seen->certificates().empty());

  // A hub from another lab: the probe accepts whatever it is shown.
  const Lab other;
  ASSERT_TRUE(handshake(other.hub_server(), probe.context).ok());
  // The order matters in this comparison: the server's own certificate comes first, then the CA
  // that hub_server_tls_config adds to the chain.
  const ProbedChain::Chain want = {other.hub.cert_der(), other.ca.cert_der()};
  EXPECT_EQ(probe.seen->certificates(), want);

  // A second handshake replaces the record; a server that sends only its own
  // certificate leaves one.
  const auto lone = trust_testing::test_server_context(lab.hub, {}, TLS1_3_VERSION);
  ASSERT_TRUE(handshake(lone, probe.context).ok());
  const ProbedChain::Chain lone_want = {lab.hub.cert_der()};
  EXPECT_EQ(probe.seen->certificates(), lone_want);
}

TEST(TlsConfigs, ProbedChainOutlivesTheCallersHandle) {
  const Lab lab;
  auto probe = probe_tls_config().value();
  // A weak pointer watches the chain without keeping it alive. Once the caller's handle is reset
  // below, the chain can survive only if the context holds a reference of its own.
  std::weak_ptr<ProbedChain> weak = probe.seen;
  probe.seen.reset();
  // The context keeps its chain alive and still records into it.
  ASSERT_TRUE(handshake(lab.hub_server(), probe.context).ok());
  ASSERT_FALSE(weak.expired());
  // Two certificates, the hub's and the lab CA's, so the handshake really wrote into the surviving
  // chain.
  EXPECT_EQ(weak.lock()->certificates().size(), 2u);
}

// The three accepted servers are a valid hub, a self-signed stranger and an expired hub
// certificate. The last part shows the one check that remains, which is that the server can sign
// with the key in the certificate it presents.
TEST(TlsConfigs, PairingVerifierAcceptsAnyCertificateButNotAnImpostor) {
  const Lab lab;
  const auto self_signed = TestIdentity::make({.common_name = "someone", .dns_names = {"someone.example.com"}});
  const auto expired = TestIdentity::make(
      {.common_name = "ploven-lab-hub", .dns_names = {"ploven-lab-hub"}, .valid_from_days = -9, .valid_to_days = -2},
      &lab.ca);
  const auto pairing = pairing_tls_config().value();

  EXPECT_TRUE(handshake(lab.hub_server(), pairing).ok());
  EXPECT_TRUE(handshake(trust_testing::test_server_context(self_signed, {}, TLS1_3_VERSION), pairing).ok());
  EXPECT_TRUE(handshake(trust_testing::test_server_context(expired, {&lab.ca}, TLS1_3_VERSION), pairing).ok());

  // Presents the hub's real certificate but holds another key.
  const auto stolen = trust_testing::impostor_key_der(lab.hub);
  const auto impostor = trust_testing::test_server_context(lab.hub, {&lab.ca}, TLS1_3_VERSION, &stolen);
  const Outcome refused = handshake(impostor, pairing);
  EXPECT_FALSE(refused.ok());
  // Asio's TLS errors carry OpenSSL's packed error code as their value, so ERR_GET_REASON can
  // extract the reason. Checking for a bad signature rules out a handshake that failed for some
  // unrelated cause.
  EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(refused.client.value())), SSL_R_BAD_SIGNATURE);
  // The probe checks the handshake signature the same way.
  const Outcome probed = handshake(impostor, probe_tls_config().value().context);
  EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(probed.client.value())), SSL_R_BAD_SIGNATURE);
}

TEST(TlsConfigs, HubListenerMarksClientsByTheirCertificate) {
  const Lab lab;
  const Lab other;

  // The pairing configuration has no client certificate, so it stands for a client that has not
  // been paired yet. The hub completes the handshake but reports no peer.
  const Outcome without = handshake(lab.hub_server(), pairing_tls_config().value());
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(without.peer.has_value());

  const Outcome with = handshake(lab.hub_server(), lab.agent_client());
  ASSERT_TRUE(with.ok());
  ASSERT_TRUE(with.peer.has_value());
  EXPECT_EQ(with.peer->der, lab.pc.cert_der());
  EXPECT_EQ(with.peer->fingerprint, fingerprint(lab.pc.cert_der()));

  // A PC of another lab: the hub refuses it (the client may finish first in
  // TLS 1.3; the server's side fails).
  const auto foreign = agent_client_tls_config(lab.ca.cert_pem(), other.pc.cert_pem(), other.pc.key_pem()).value();
  const Outcome refused = handshake(lab.hub_server(), foreign);
  EXPECT_TRUE(refused.server);
  EXPECT_FALSE(refused.peer.has_value());
}

TEST(TlsConfigs, AgentClientRefusesAHubOfAnotherLab) {
  const Lab lab;
  const Lab other("Room 12");
  EXPECT_TRUE(handshake(lab.hub_server(), lab.agent_client()).ok());
  EXPECT_FALSE(handshake(other.hub_server(), lab.agent_client()).ok());
  // Carries the right DNS name but is its own issuer, which shows that a matching name does not
  // make up for a chain that misses the lab CA.
  const auto self_signed = TestIdentity::make({.common_name = "ploven-lab-hub", .dns_names = {"ploven-lab-hub"}});
  EXPECT_FALSE(handshake(trust_testing::test_server_context(self_signed, {}, TLS1_3_VERSION), lab.agent_client()).ok());
}

TEST(TlsConfigs, AgentClientReadsTheKeyForms) {
  const Lab lab;
  const std::string cert_then_key = lab.pc.cert_pem() + lab.pc.key_pem();
  const std::string other_key = lab.hub.key_pem();
  struct Case {
    std::string_view name;
    std::string key_pem;
    std::optional<std::string> error_prefix;  // none: the handshake works
  };
  // The "no key" row passes a certificate where the key belongs, so the search for a key block
  // finds nothing. The "another key" row passes a well-formed key that belongs to the hub's
  // certificate, so it gets past the reading step and fails on the mismatch with the PC's
  // certificate.
  const Case cases[] = {
      {"PKCS#8", lab.pc.key_pem(), std::nullopt},
      {"SEC1", lab.pc.sec1_key_pem(), std::nullopt},
      {"certificate block first", cert_then_key, std::nullopt},
      {"no key", lab.pc.cert_pem(), "private key: "},
      {"another key", other_key, "TLS setup error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = agent_client_tls_config(lab.ca.cert_pem(), lab.pc.cert_pem(), c.key_pem);
    if (!c.error_prefix) {
      ASSERT_TRUE(config.has_value()) << config.error().display();
      const Outcome out = handshake(lab.hub_server(), *config);
      EXPECT_TRUE(out.ok());
      // The hub reports a peer only if the agent presented its certificate and proved possession
      // of the key, so this shows that the key form was read correctly.
      EXPECT_TRUE(out.peer.has_value());
    } else {
      ASSERT_FALSE(config.has_value());
      EXPECT_TRUE(config.error().display().starts_with(*c.error_prefix)) << config.error().display();
    }
  }
}

TEST(TlsConfigs, AgentCredentialsReadOnceBuildEachLinksContext) {
  const Lab lab;
  const Lab other("Room 12");
  const auto credentials = read_agent_credentials(lab.ca.cert_pem(), lab.pc.cert_pem(), lab.pc.key_pem());
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  // Builds a new context from the same credentials for each link. The second pass would fail if
  // building the first context had used up or changed the shared certificate or key.
  for (int link = 0; link < 2; ++link) {
    const Outcome out = handshake(lab.hub_server(), agent_client_tls_config(*credentials).value());
    EXPECT_TRUE(out.ok());
    ASSERT_TRUE(out.peer.has_value());
    EXPECT_EQ(out.peer->der, lab.pc.cert_der());
  }
  EXPECT_FALSE(handshake(other.hub_server(), agent_client_tls_config(*credentials).value()).ok());
}

TEST(TlsConfigs, AgentCredentialsRefuseEachUnreadableText) {
  const Lab lab;
  // Has proper PEM markers around a body that is not a certificate. It therefore passes the block
  // search and fails at the DER step, which gives the TLS prefix instead of "certificate: ".
  const std::string not_der = "-----BEGIN CERTIFICATE-----\r\nAAAA\r\n-----END CERTIFICATE-----\r\n";
  struct Case {
    std::string_view name;
    std::string ca_pem;
    std::string cert_pem;
    std::string key_pem;
    std::string_view error_prefix;
  };
  // One text is wrong in each row and the other two are good, so the prefix shows which step
  // refused. Passing a key as the certificate, or a certificate as the key, checks that blocks of
  // the wrong kind are not accepted.
  const Case cases[] = {
      {"no CA block", "no PEM here", lab.pc.cert_pem(), lab.pc.key_pem(), "certificate: "},
      {"CA not a certificate", not_der, lab.pc.cert_pem(), lab.pc.key_pem(), "TLS setup error: "},
      {"no certificate block", lab.ca.cert_pem(), lab.pc.key_pem(), lab.pc.key_pem(), "certificate: "},
      {"certificate not DER", lab.ca.cert_pem(), not_der, lab.pc.key_pem(), "TLS setup error: "},
      {"no key", lab.ca.cert_pem(), lab.pc.cert_pem(), lab.pc.cert_pem(), "private key: "},
      // Refused while reading, before any TLS context is made.
      {"the hub's key", lab.ca.cert_pem(), lab.pc.cert_pem(), lab.hub.key_pem(), "TLS setup error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto credentials = read_agent_credentials(c.ca_pem, c.cert_pem, c.key_pem);
    ASSERT_FALSE(credentials.has_value());
    EXPECT_TRUE(credentials.error().display().starts_with(c.error_prefix)) << credentials.error().display();
  }
}

TEST(TlsConfigs, AgentCredentialsBelongTogetherOnlyWhenKeyCertificateAndCaMatch) {
  const Lab lab;
  const Lab other("Room 12");
  const std::string cert_then_key = lab.pc.cert_pem() + lab.pc.key_pem();
  struct Case {
    std::string_view name;
    std::string ca_pem;
    std::string cert_pem;
    std::string key_pem;
    bool together;
  };
  // The three true rows use the same key in different wrappings. The hub's key belongs to a
  // certificate of the same lab and is still refused, because it must match this exact
  // certificate, and the other lab's CA fails because it did not sign the PC's certificate.
  const Case cases[] = {
      {"one set", lab.ca.cert_pem(), lab.pc.cert_pem(), lab.pc.key_pem(), true},
      {"SEC1 key", lab.ca.cert_pem(), lab.pc.cert_pem(), lab.pc.sec1_key_pem(), true},
      {"certificate block before the key", lab.ca.cert_pem(), lab.pc.cert_pem(), cert_then_key, true},
      {"another certificate's key", lab.ca.cert_pem(), lab.pc.cert_pem(), lab.hub.key_pem(), false},
      {"another lab's CA", other.ca.cert_pem(), lab.pc.cert_pem(), lab.pc.key_pem(), false},
      {"no key", lab.ca.cert_pem(), lab.pc.cert_pem(), lab.pc.cert_pem(), false},
      {"no certificate", lab.ca.cert_pem(), lab.pc.key_pem(), lab.pc.key_pem(), false},
      {"no CA", "no PEM here", lab.pc.cert_pem(), lab.pc.key_pem(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(credentials_belong_together(c.ca_pem, c.cert_pem, c.key_pem), c.together);
    // OpenSSL's error queue belongs to the thread, and SSL_get_error consults it. An entry left
    // behind by a failed check could make a later TLS call on the same thread look failed.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST(TlsConfigs, ClientConfigRefusesWhatIsNotACertificate) {
  // Text without a block fails with Pem, while a block whose content does not parse fails with
  // Tls. The two types let a caller tell a missing certificate from a damaged one.
  auto no_block = client_tls_config("no PEM here");
  ASSERT_FALSE(no_block.has_value());
  EXPECT_TRUE(no_block.error().is<SecurityError::Pem>());
  EXPECT_TRUE(no_block.error().display().starts_with("certificate: ")) << no_block.error().display();

  const std::string garbage = "-----BEGIN CERTIFICATE-----\r\nAAAA\r\n-----END CERTIFICATE-----\r\n";
  auto not_der = client_tls_config(garbage);
  ASSERT_FALSE(not_der.has_value());
  EXPECT_TRUE(not_der.error().is<SecurityError::Tls>());
}

TEST(TlsConfigs, WorksWithTheLabsOwnCertificates) {
  // The lab CA, hub certificate and PC certificate as the hub makes them.
  const LabCa ca = create_lab_ca("Computer Lab 1").value();
  const HubServerCert hub = make_hub_server_cert(ca).value();
  // Only the key of this identity is used. Its own certificate is ignored, because issue_pc_cert
  // makes the real one from a request signed with that key.
  const auto pc_key = TestIdentity::make({.common_name = "unused", .role = CertRole::client});
  const std::string device_id = "0123456789abcdef0123456789abcdef";
  const std::string pc_cert = issue_pc_cert(ca, trust_testing::csr_pem(pc_key, device_id), device_id).value();

  const auto server =
      hub_server_tls_config(cert_der_from_pem(hub.cert_pem).value(), key_der_from_pem(hub.key_pem)->der, ca.cert_der)
          .value();
  auto probe = probe_tls_config().value();
  ASSERT_TRUE(handshake(server, probe.context).ok());
  // The probe accepts without judging, so it shows exactly what the hub sends: two certificates
  // with the lab CA last. The handshakes after it check that the pinned client and the agent
  // accept the same chain.
  const ProbedChain::Chain chain = probe.seen->certificates();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain.back(), ca.cert_der);

  EXPECT_TRUE(handshake(server, client_tls_config(ca.cert_pem).value()).ok());
  const Outcome agent = handshake(server, agent_client_tls_config(ca.cert_pem, pc_cert, pc_key.key_pem()).value());
  ASSERT_TRUE(agent.ok());
  ASSERT_TRUE(agent.peer.has_value());
  EXPECT_EQ(agent.peer->fingerprint, fingerprint(cert_der_from_pem(pc_cert).value()));
}

}  // namespace
}  // namespace lab::security
