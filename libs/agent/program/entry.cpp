#include "agent/program/entry.hpp"

#include <csignal>
#include <cstdio>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "agent/program/logging.hpp"
#include "agent/program/pc_side.hpp"
#include "base/log.hpp"
#include "platform/thread.hpp"

namespace lab::agent::program {
namespace {

namespace asio = boost::asio;

const log::Logger kLog{"seatwarden"};

void write_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int c_main(ProgramParts& parts) {
  auto parsed = parse_command_line(parts.argv);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_to(stdout, exit->out);
    write_to(stderr, exit->err);
    return exit->status;
  }
  auto ran = agent_main(std::get<Args>(parsed), parts);
  if (!ran) {
    write_to(stderr, "Error: " + ran.error().report() + "\n");
    return 1;
  }
  return 0;
}

Result<> agent_main(const Args& args, ProgramParts& parts) {
  if (args.command && args.command->kind == Subcommand::service) {
    auto dispatched = parts.host.run_dispatcher(std::string(kServiceName), [&parts] { service_main(parts); });
    if (!dispatched) {
      return std::unexpected(std::move(dispatched)
                                 .error()
                                 .with("only Windows' service manager starts this; use: sc start PLOVENLabAgent"));
    }
    return {};
  }

  init_logging(std::nullopt, StandardError::yes);
  install_crash_hook();

  // The check comes before the log file is opened: a log file that is a
  // link must be moved aside, not written through.
  const bool secure_data = args.command && args.command->kind == Subcommand::secure_data;
  std::vector<std::string> notes;
  if (secure_data || parts.pc.is_elevated()) {
    auto checked = parts.pc.check_data_folder(parts.paths);
    if (!checked) {
      return std::unexpected(
          std::move(checked).error().with("could not make " + parts.paths.data_dir.string() + " safe"));
    }
    notes = std::move(*checked);
  }
  // This system has no service way: every run writes the log file too.
  init_logging(parts.paths.log_dir / kLogFile, StandardError::yes);
  for (const auto& note : notes) kLog.warn("{}", note);
  if (secure_data) return {};

  auto end = run_on_agent_thread(args, StopSignal(), parts, WatchSignals::yes);
  return std::move(end.result);
}

AgentThreadEnd run_on_agent_thread(const Args& args, StopSignal stop, ProgramParts& parts, WatchSignals signals) {
  AgentThreadEnd end;
  auto body = [&] {
    asio::io_context io;
    BlockingPool pool(kBlockingThreads);
    std::optional<asio::signal_set> watched;
    if (signals == WatchSignals::yes) {
      watched.emplace(io, SIGINT, SIGTERM);
      watched->async_wait([stop](const boost::system::error_code& error, int) {
        if (!error) stop.fire();
      });
    }
    RunnerParts runner{.pc = parts.pc,
                       .paths = parts.paths,
                       .pool = pool,
                       .out = parts.out,
                       .finder = parts.finder,
                       .link = parts.link,
                       .not_paired_every = parts.not_paired_every};
    std::optional<Result<>> result;
    std::exception_ptr crash;
    asio::co_spawn(io, run_command(args, stop, runner), [&](std::exception_ptr failure, Result<> ran) {
      if (failure) {
        crash = failure;
      } else {
        result = std::move(ran);
      }
      // The runner does not wait for the tasks it started.
      io.stop();
    });
    std::thread worker([&io] { io.run(); });
    io.run();
    worker.join();
    watched.reset();
    pool.shut_down();
    if (crash) {
      log_crash(crash);
      end.kind = AgentThreadEnd::Kind::crashed;
      end.result = fail(Errc::internal, "the agent crashed");
    } else {
      end.result = std::move(*result);
    }
  };
  auto thread = platform::NamedThread::start("agent", parts.agent_stack_bytes, body);
  if (!thread) {
    return AgentThreadEnd{.kind = AgentThreadEnd::Kind::could_not_start,
                          .result = std::unexpected(std::move(thread).error().with("starting the agent thread"))};
  }
  thread->join();
  return end;
}

}  // namespace lab::agent::program
