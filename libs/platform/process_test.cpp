/*
 * Exercises the process-level helpers against the real system: named threads, the single-instance
 * lock, the service host and the host name. Each test stands alone, and the lock test works in its
 * own temporary folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/temp_folder.hpp"
#include "platform/host.hpp"
#include "platform/service_host.hpp"
#include "platform/single_instance_lock.hpp"
#include "platform/thread.hpp"

namespace lab::platform {
namespace {

TEST(NamedThread, RunsWithItsNameAndStack) {
  std::string name;
  std::size_t stack = 0;
  // The thread writes the captured locals by reference, so they may be read only after join().
  auto thread = NamedThread::start("agent", 16 * 1024 * 1024, [&] {
    name = current_thread_name();
    stack = current_thread_stack_bytes();
  });
  ASSERT_TRUE(thread.has_value()) << thread.error().describe();
  thread->join();
  EXPECT_EQ(name, "agent");
  EXPECT_EQ(stack, 16u * 1024 * 1024);
}

TEST(NamedThread, AStackTheSystemRefusesIsAnError) {
  // One byte is below the smallest stack the system allows, so the start itself must fail.
  auto thread = NamedThread::start("tiny", 1, [] {});
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().code(), Errc::io);
}

TEST(SingleInstanceLock, ASecondHolderIsToldApartFromOtherFailures) {
  TempFolder folder;
  const auto path = folder / "agent.lock";
  {
    auto first = SingleInstanceLock::acquire(path);
    ASSERT_TRUE(first.has_value()) << first.error().describe();
    // Masking with `all` leaves the nine permission bits; exactly 0600 is expected.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Asked from the same process while `first` is held, so the lock must also exclude its own
    // process, which fcntl record locks would not do.
    auto second = SingleInstanceLock::acquire(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code(), Errc::already_exists);
  }
  // Released with its holder; the file stays.
  EXPECT_TRUE(std::filesystem::exists(path));
  // An existing lock file does not count as a holder.
  EXPECT_TRUE(SingleInstanceLock::acquire(path).has_value());

  // A missing folder must give io, so that it is not mistaken for another running instance.
  auto missing_folder = SingleInstanceLock::acquire(folder / "no-such-folder" / "agent.lock");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().code(), Errc::io);
}

TEST(ServiceHost, LinuxHasNoDispatcher) {
  auto host = system_service_host();
  bool ran = false;
  // The body must not run when there is no dispatcher: the caller gets the error instead.
  auto result = host->run_dispatcher("PLOVENLabAgent", [&] { ran = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(host->register_handler("PLOVENLabAgent", nullptr, nullptr).has_value());
}

TEST(HostName, IsTheSystems) {
  auto name = host_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace lab::platform
