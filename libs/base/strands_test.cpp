#include "base/strands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

namespace lab {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Work on a strand made beside an executor runs while that executor is
// busy: the handler on the first waits for the one on the new strand, which
// can only run beside it.
TEST(StrandBeside, RunsWhileTheExecutorItIsMadeFromIsBusy) {
  using Make = std::function<asio::any_io_executor(asio::io_context&)>;
  const std::vector<std::pair<std::string, Make>> cases{
      {"a strand", [](asio::io_context& io) { return asio::make_strand(io); }},
      {"the runtime itself", [](asio::io_context& io) { return io.get_executor(); }},
      {"a strand made on a strand",
       [](asio::io_context& io) { return asio::make_strand(asio::any_io_executor(asio::make_strand(io))); }},
  };
  for (const auto& [name, make] : cases) {
    asio::io_context io(2);
    const asio::any_io_executor busy = make(io);
    std::promise<void> beside_ran;
    auto ran = beside_ran.get_future();
    bool seen_beside = false;
    asio::post(busy, [&] { seen_beside = ran.wait_for(10s) == std::future_status::ready; });
    asio::post(strand_beside(busy), [&] { beside_ran.set_value(); });
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
    EXPECT_TRUE(seen_beside) << name;
  }
}

}  // namespace
}  // namespace lab
