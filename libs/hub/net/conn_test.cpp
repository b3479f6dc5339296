/*
 * Checks the per-address table, the close reason and the handshake permits without any network:
 * every connection is built on descriptor -1, and results are read back through close_reason(),
 * count() and the returned optionals. Entries and permits give their place back when destroyed, so
 * the tests reset those optionals to drive the release path. Tables and permit pools are made with
 * make_shared, since their entries and permits hold a shared_ptr to them.
 */
#include "hub/net/conn.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lab::hub::net::detail {
namespace {

IpAddress ip(const char* text) {
  // The result of parse is dereferenced unchecked, so `text` must be a valid address.
  return *IpAddress::parse(text);
}

TEST(ConnectionsByAddress, NewConnectionOverTheCapClosesTheOldest) {
  auto table = std::make_shared<ConnectionsByAddress>(2);
  auto first = std::make_shared<Conn>(-1);
  auto second = std::make_shared<Conn>(-1);
  auto third = std::make_shared<Conn>(-1);
  auto e1 = table->add(ip("10.0.0.5"), first);
  auto e2 = table->add(ip("10.0.0.5"), second);
  EXPECT_EQ(first->close_reason(), CloseReason::none);
  // The address already holds two under a cap of 2, so this add takes `first` out before the count
  // settles at 2 again.
  auto e3 = table->add(ip("10.0.0.5"), third);
  EXPECT_EQ(first->close_reason(), CloseReason::oldest_of_address);
  EXPECT_EQ(second->close_reason(), CloseReason::none);
  EXPECT_EQ(table->count(ip("10.0.0.5")), 2u);
  // The evicted connection's own entry finds nothing left to remove.
  e1.reset();
  EXPECT_EQ(table->count(ip("10.0.0.5")), 2u);
  e2.reset();
  e3.reset();
  EXPECT_EQ(table->count(ip("10.0.0.5")), 0u);
}

TEST(ConnectionsByAddress, LoopbackIsNeverEntered) {
  auto table = std::make_shared<ConnectionsByAddress>(1);
  std::vector<std::shared_ptr<Conn>> conns;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(std::make_shared<Conn>(-1));
    // With a cap of 1, a second entered connection would close the first; three adds that close
    // none show that loopback skips the cap.
    EXPECT_FALSE(table->add(ip("127.0.0.1"), conns.back()).has_value());
  }
  for (const auto& conn : conns) EXPECT_EQ(conn->close_reason(), CloseReason::none);
}

TEST(Conn, KeepsItsFirstCloseReason) {
  Conn conn(-1);
  EXPECT_TRUE(conn.close(CloseReason::not_websocket_in_time));
  EXPECT_FALSE(conn.close(CloseReason::oldest_of_address));
  EXPECT_EQ(conn.close_reason(), CloseReason::not_websocket_in_time);
  EXPECT_EQ(close_reason_text(conn.close_reason()), "not a WebSocket in time");
}

TEST(Permits, TakenWithoutWaitingAndGivenBack) {
  auto permits = std::make_shared<Permits>(2);
  auto a = permits->try_take();
  auto b = permits->try_take();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(permits->try_take().has_value());
  a.reset();
  // Resetting `a` brings the permits in use from 2 to 1, which leaves room for this one.
  EXPECT_TRUE(permits->try_take().has_value());
}

}  // namespace
}  // namespace lab::hub::net::detail
