#pragma once

// Included after Beast's headers by every file that runs a WebSocket over
// Beast's ssl_stream (the hub's transport, the agent's link, the tests'
// clients).
//
// clang 16 takes Beast's friend declaration of async_teardown for an
// ssl_stream and its later definition for two functions (Asio's constrained
// completion-token parameter differs between them), so every teardown of a
// WebSocket over TLS is an ambiguous call there. The overload below, for the
// one TLS stream we use, is more specialised than both and is chosen
// instead; it does what Beast's definition does: the TLS shutdown, then the
// teardown of the TCP stream below. Other compilers never see it.

#if defined(__clang__) && __clang_major__ < 17

#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace boost::beast {

namespace lab_detail {

struct TlsTeardown {
  ssl_stream<tcp_stream>& stream;
  role_type role;
  boost::system::error_code shutdown_error;
  int step = 0;

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}) {
    switch (step++) {
      case 0:
        stream.async_shutdown(std::move(self));
        return;
      case 1: {
        shutdown_error = ec;
        using websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(self));
        return;
      }
      default:
        self.complete(shutdown_error ? shutdown_error : ec);
    }
  }
};

}  // namespace lab_detail

template <class TeardownHandler>
void async_teardown(role_type role, ssl_stream<tcp_stream>& stream, TeardownHandler&& handler) {
  boost::asio::async_compose<TeardownHandler, void(boost::system::error_code)>(
      lab_detail::TlsTeardown{stream, role, {}, 0}, handler, stream);
}

}  // namespace boost::beast

#endif
