/*
 * Tests the filter grammar on its own, then the path from a Logger through the filter to the
 * observer, and finally the start-up from LAB_LOG. The observer stands in for the output, so the
 * tests see exactly which lines passed. Observer, filter and environment are shared by the whole
 * process, so each test that changes them puts them back.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace lab::log {
namespace {

TEST(LogFilter, ParsesDirectives) {
  struct Case {
    std::string_view text;
    std::string_view target;
    Level want;
  };
  // Among the cases: a directive covers targets below it but not "lab_hubx", which merely starts
  // with the same letters; the more specific name wins; spaces after a comma and upper case are
  // accepted.
  const Case cases[] = {
      {"info", "lab_hub::db", Level::info},
      {"warn", "anything", Level::warn},
      {"info,lab_hub::tls_listener=debug", "lab_hub::tls_listener", Level::debug},
      {"info,lab_hub::tls_listener=debug", "lab_hub::db", Level::info},
      {"error,lab_hub=debug", "lab_hub::db", Level::debug},
      {"error,lab_hub=debug", "lab_hubx", Level::error},
      {"lab_hub=trace, lab_hub::db=warn", "lab_hub::db::inner", Level::warn},
      {"off", "lab_hub", Level::off},
      {"WARN,lab_hub=Debug", "lab_hub::db", Level::debug},
      {"WARN,lab_hub=Debug", "lab_agent", Level::warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto filter = parse_filter(c.text);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->level_for(c.target), c.want);
  }
}

TEST(LogFilter, RefusesInvalidText) {
  // Refused for an unknown level, a missing target, a space inside a target, or for holding no
  // directive at all.
  for (std::string_view text : {"", "lab_hub=loud", "=debug", "a b=info", ","}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_filter(text));
  }
}

TEST(Logger, WritesOnlyWhatTheFilterLets) {
  std::vector<std::string> seen;
  set_observer([&](Level, std::string_view target, std::string_view message) {
    seen.push_back(std::string(target) + "|" + std::string(message));
  });
  init(*parse_filter("warn,lab_test::loud=debug"), false);
  const Logger quiet{"lab_test::quiet"};
  const Logger loud{"lab_test::loud"};
  quiet.info("hidden {}", 1);
  quiet.warn("shown {}", 2);
  loud.debug("shown {}", 3);
  // `quiet` has cached warn by now; the new init raises the generation, so its next check reads
  // the filter again.
  init(*parse_filter("error"), false);  // a new filter reaches existing loggers
  quiet.warn("hidden {}", 4);
  // The observer refers to the local `seen`, so it must be removed before the test returns.
  set_observer({});
  init(Filter{}, false);
  EXPECT_EQ(seen, (std::vector<std::string>{"lab_test::quiet|shown 2", "lab_test::loud|shown 3"}));
}

// A LAB_LOG that cannot be read is said once, at warn, and logging goes on
// at info.
TEST(LoggerFromEnvironment, WarnsOnceAboutAFilterItCannotRead) {
  const char* saved = std::getenv("LAB_LOG");
  // Copied at once, because the setenv calls below may invalidate the pointer getenv gave.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> warned;
    bool debug_shown;
  };
  const Case cases[] = {
      {std::nullopt, {}, false},
      {"debug", {}, true},
      {"lab_hub=loud", {"lab_base::log|LAB_LOG is not a log filter: logging at info"}, false},
      {"", {"lab_base::log|LAB_LOG is not a log filter: logging at info"}, false},
      {"debug\xff", {"lab_base::log|LAB_LOG is not valid Unicode: logging at info"}, false},
  };
  // Shared by all cases, so each init_from_env must also replace the level the probe cached in the
  // case before.
  const Logger probe{"lab_test::env"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      ::setenv("LAB_LOG", c.value->c_str(), 1);
    } else {
      ::unsetenv("LAB_LOG");
    }
    std::vector<std::string> warned;
    bool debug_shown = false;
    // Set before init_from_env, which writes its warning during the call. Info lines are let
    // through but not recorded.
    set_observer([&](Level level, std::string_view target, std::string_view message) {
      if (level == Level::warn) warned.push_back(std::string(target) + "|" + std::string(message));
      if (level == Level::debug) debug_shown = true;
    });
    init_from_env();
    // Shown only in the "debug" case; a refused filter falls back to info and hides it.
    probe.debug("shown only at debug");
    probe.info("shown at info");
    set_observer({});
    EXPECT_EQ(warned, c.warned);
    EXPECT_EQ(debug_shown, c.debug_shown);
  }
  // A variable that was unset before is unset again, not left holding the last case's value.
  if (before) {
    ::setenv("LAB_LOG", before->c_str(), 1);
  } else {
    ::unsetenv("LAB_LOG");
  }
  init(Filter{}, false);
}

}  // namespace
}  // namespace lab::log
