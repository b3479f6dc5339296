// A latest-value cell: the newest value, and the end with its sender.
#include "base/async/latest_cell.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

namespace lab {
namespace {

namespace asio = boost::asio;

TEST(LatestCell, GivesTheNewestValueOnceAndClosesWithItsSender) {
  asio::io_context io;
  const Bell bell(io.get_executor());
  using Value = std::optional<std::string>;
  auto cell = new_cell<Value>(bell, std::nullopt);
  CellReceiver<Value>& receiver = cell.second;
  EXPECT_TRUE(receiver.changed());  // the start counts as a change
  EXPECT_EQ(receiver.take(), std::nullopt);
  EXPECT_FALSE(receiver.changed());

  cell.first.set("every 1000 ms, 480 wide");
  cell.first.set("every 100 ms, 1280 wide, live");
  EXPECT_TRUE(receiver.changed());
  EXPECT_EQ(receiver.take(), "every 100 ms, 1280 wide, live");  // the versions between are lost
  EXPECT_FALSE(receiver.closed());
  { auto gone = std::move(cell.first); }
  EXPECT_TRUE(receiver.closed());
}

}  // namespace
}  // namespace lab
