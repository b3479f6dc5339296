#pragma once

// A stream layer for the WebSocket streams of the listeners: the answer to
// the upgrade request (a 101, or Beast's standard rejection) goes out
// without the "server" field that Beast adds to it (naming the library and
// its version), which no decorator can remove. Everything after that answer
// passes through untouched. Included only by net/*.cpp.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace lab::hub::net::detail {

// Removes the "server" line from the header of an HTTP answer, any letter
// case; the rest stays as it is.
inline std::string without_server_field(std::string answer) {
  const std::size_t header_end = answer.find("\r\n\r\n");
  std::size_t line = answer.find("\r\n");
  while (line != std::string::npos && line < header_end) {
    const std::size_t start = line + 2;
    const std::size_t end = answer.find("\r\n", start);
    constexpr std::string_view kName = "server:";
    if (end != std::string::npos && end - start >= kName.size() &&
        boost::beast::iequals(std::string_view(answer).substr(start, kName.size()), kName)) {
      answer.erase(start, end + 2 - start);
      break;
    }
    line = end;
  }
  return answer;
}

template <class Next>
class NoServerHeader {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  explicit NoServerHeader(Next&& next) : next_(std::move(next)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // The first write is the answer to the upgrade request: it is written
  // whole, without its "server" line, and reported as written in full.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    if (answered_) return next_.async_write_some(buffers, std::forward<Token>(token));
    answered_ = true;
    std::string answer(boost::asio::buffer_size(buffers), '\0');
    boost::asio::buffer_copy(boost::asio::buffer(answer), buffers);
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteAnswer{next_, std::make_unique<std::string>(without_server_field(answer)), answer.size(), false}, token,
        next_);
  }

  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, NoServerHeader& stream, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_, std::forward<TeardownHandler>(handler));
  }

  friend void teardown(boost::beast::role_type role, NoServerHeader& stream, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_, ec);
  }

 private:
  struct WriteAnswer {
    Next& next;
    std::unique_ptr<std::string> data;
    std::size_t reported;
    bool started;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t written = 0) {
      (void)written;
      if (!started) {
        started = true;
        boost::asio::async_write(next, boost::asio::buffer(*data), std::move(self));
        return;
      }
      self.complete(ec, ec ? 0 : reported);
    }
  };

  Next next_;
  bool answered_ = false;
};

}  // namespace lab::hub::net::detail
