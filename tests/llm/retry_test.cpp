/*
 * Tests the retry wrapper around LLM calls: which failures are repeated, how long it waits, what
 * it logs and which error finally reaches the caller. with_retry takes an optional RetryConfig and
 * a RetryEnvironment that supplies sleep and randomness. Its call() runs an operation at once,
 * while applying it to a function gives back a wrapped function to be run later. The fixture
 * replaces sleeping with recording, so waits are compared as numbers and the tests take no real
 * time. The delay formula and the defaults are tested apart from the fixture.
 */
#include "engine/llm/retry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/logging.h"

namespace {

using namespace engine::llm;
namespace logging = engine::logging;

// Captures the wrapper's log lines and records every wait instead of sleeping.
class RetryTest : public ::testing::Test {
 protected:
  // The logger is looked up by name and outlives the test, so whatever is changed here is undone
  // in TearDown. Otherwise handlers of finished tests would go on collecting lines.
  void SetUp() override {
    handler_ = std::make_shared<logging::MemoryHandler>();
    logger().add_handler(handler_);
    logger().set_level(logging::Level::DEBUG);
  }
  void TearDown() override {
    logger().remove_handler(handler_);
    logger().set_level(logging::Level::NOTSET);
  }
  static logging::Logger& logger() { return logging::get_logger("faultweave.llm.retry"); }

  // The sleep function holds a pointer to the fixture and must not outlive it. The uniform value
  // is copied, because the parameter is gone once env() returns.
  RetryEnvironment env(double uniform_value = 0.0) {
    return RetryEnvironment{.sleep = [this](double s) { waits.push_back(s); },
                            .uniform = [uniform_value] { return uniform_value; }};
  }
  // Messages only: the time stamp in front varies.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // The search starts at index 11, past a ten-character date and its blank, so it finds the
    // blank that ends the time. If there is none, npos + 1 wraps to 0 and the whole line is kept.
    for (const auto& line : handler_->lines()) out.push_back(line.substr(line.find(' ', 11) + 1));
    return out;
  }

  std::vector<double> waits;
  std::shared_ptr<logging::MemoryHandler> handler_;
};

// Fails with the listed statuses in turn (nullopt: an error without a status), then succeeds.
struct Flaky {
  std::vector<std::optional<int>> failures;
  int calls = 0;
  int operator()() {
    // The count goes up before the throw, so failed calls are included. The tests pass this object
    // through a lambda by reference; a copy would leave their own count at 0.
    int n = calls++;
    if (n < static_cast<int>(failures.size())) throw LLMServiceError("call " + std::to_string(n), failures[n]);
    return 42;
  }
};

TEST_F(RetryTest, SucceedsAfterRetryableFailuresWithGrowingWaits) {
  Flaky flaky{{429, 503}};
  int result = with_retry(std::nullopt, env()).call([&] { return flaky(); });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(flaky.calls, 3);
  // Without jitter the wait is base_delay * backoff_factor ^ attempt, with attempts counted from
  // 0: 1 * 2^0 = 1 and 1 * 2^1 = 2.
  EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "[WARNING] faultweave.llm.retry: Attempt 0 failed with status 429: call 0. Retrying in 1.00s...",
                "[WARNING] faultweave.llm.retry: Attempt 1 failed with status 503: call 1. Retrying in 2.00s...",
            }));
}

TEST_F(RetryTest, ExhaustsAfterEveryAttemptFails) {
  // Five failures are listed but only four are used: three retries mean four calls. There is no
  // wait after the last one, hence three waits.
  Flaky flaky{{503, 503, 503, 503, 503}};
  try {
    with_retry(std::nullopt, env()).call([&] { return flaky(); });
    FAIL() << "no error";
  } catch (const LLMRetryExhaustedError& e) {
    EXPECT_STREQ(e.what(), "LLM API call failed after 3 retries");
    // The last error is the fourth call's, both as last_exception and as the nested error.
    ASSERT_TRUE(e.last_exception);
    try {
      std::rethrow_exception(e.last_exception);
    } catch (const LLMServiceError& last) {
      EXPECT_STREQ(last.what(), "call 3");
    }
    try {
      // This call returns quietly when nothing is nested, so reaching the next line is itself the
      // failure.
      std::rethrow_if_nested(e);
      FAIL() << "not nested";
    } catch (const LLMServiceError& nested) {
      EXPECT_STREQ(nested.what(), "call 3");
    }
  }
  EXPECT_EQ(flaky.calls, 4);
  EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0, 4.0}));
  auto lines = messages();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[WARNING] faultweave.llm.retry: Attempt 0 failed with status 503: call 0. Retrying in 1.00s...");
  EXPECT_EQ(lines[1], "[WARNING] faultweave.llm.retry: Attempt 1 failed with status 503: call 1. Retrying in 2.00s...");
  EXPECT_EQ(lines[2], "[WARNING] faultweave.llm.retry: Attempt 2 failed with status 503: call 2. Retrying in 4.00s...");
  // The number logged here is the configured retry count, 3, not the four calls made.
  EXPECT_EQ(lines[3], "[ERROR] faultweave.llm.retry: Retry exhausted after 3 attempts. Last error: call 3");
}

TEST_F(RetryTest, NonRetryableErrorIsRethrownUnchangedWithoutWaitOrLog) {
  struct Case {
    std::string name;
    std::function<void()> fail;
  };
  const Case cases[] = {
      {"status 404", [] { throw LLMServiceError("not found", 404); }},
      {"no status", [] { throw LLMServiceError("no response"); }},
      {"other error", [] { throw engine::ProcessingError("bad prompt"); }},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto wrapped = with_retry(std::nullopt, env())([&] {
      ++calls;
      c.fail();
    });
    // The inner handler only reports the wrong error type and rethrows, so the outer check still
    // sees an exception and the call count is still verified.
    EXPECT_ANY_THROW({
      try {
        wrapped();
      } catch (const LLMRetryExhaustedError&) {
        ADD_FAILURE() << c.name << ": wrapped as exhausted";
        throw;
      }
    });
    EXPECT_EQ(calls, 1) << c.name;
  }
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(messages().empty());
  // The very same type comes through.
  EXPECT_THROW(with_retry(std::nullopt, env()).call([]() -> int { throw engine::ProcessingError("x"); }),
               engine::ProcessingError);
}

// With no retries the first call is also the last, and a failing last call ends in exhaustion
// whatever its status. That is why 404 and a missing status are not passed through here as they
// are in the test above.
TEST_F(RetryTest, ZeroRetriesTurnsAnyFailureIntoExhaustion) {
  for (std::optional<int> status : {std::optional<int>(503), std::optional<int>(404), std::optional<int>()}) {
    // The fixture serves all three rounds, so old lines must go before the log is compared. The
    // waits are left alone, as none may be added in any round.
    handler_->clear();
    Flaky flaky{{status}};
    try {
      with_retry(RetryConfig{.max_retries = 0}, env()).call([&] { return flaky(); });
      FAIL() << "no error";
    } catch (const LLMRetryExhaustedError& e) {
      EXPECT_STREQ(e.what(), "LLM API call failed after 0 retries");
    }
    EXPECT_EQ(flaky.calls, 1);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "[ERROR] faultweave.llm.retry: Retry exhausted after 0 attempts. Last error: call 0"}));
  }
  EXPECT_TRUE(waits.empty());
}

TEST_F(RetryTest, NonRetryableErrorOnLastAttemptIsReportedAsExhaustion) {
  // The first three statuses are retryable and use up the retries, so the 404 arrives on the
  // fourth and last call. On an earlier call it would have come through unchanged.
  Flaky flaky{{500, 502, 504, 404}};
  EXPECT_THROW(with_retry(std::nullopt, env()).call([&] { return flaky(); }), LLMRetryExhaustedError);
  EXPECT_EQ(flaky.calls, 4);
  EXPECT_EQ(waits.size(), 3u);
}

TEST_F(RetryTest, RetryableSetComesFromTheConfig) {
  // The given set replaces the default one instead of adding to it: 503, normally retried, now
  // fails on its first call.
  RetryConfig config{.retryable_status_codes = {418}};
  Flaky teapot{{418}};
  EXPECT_EQ(with_retry(config, env()).call([&] { return teapot(); }), 42);
  EXPECT_EQ(teapot.calls, 2);
  Flaky busy{{503}};
  EXPECT_THROW(with_retry(config, env()).call([&] { return busy(); }), LLMServiceError);
  EXPECT_EQ(busy.calls, 1);
}

// A negative count leaves no attempt at all. The operation is not called, so there is no last
// error to attach, and the message differs from ordinary exhaustion.
TEST_F(RetryTest, NegativeRetryCountEndsInUnexpectedExhaustion) {
  int calls = 0;
  try {
    with_retry(RetryConfig{.max_retries = -1}, env()).call([&] { return ++calls; });
    FAIL() << "no error";
  } catch (const LLMRetryExhaustedError& e) {
    EXPECT_STREQ(e.what(), "Unexpected retry exhaustion");
    EXPECT_FALSE(e.last_exception);
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(RetryTest, WrappedOperationKeepsArgumentsAndResult) {
  // The counter lives outside the lambda and survives between attempts. The first attempt fails,
  // and the second must still receive "U" and 7 to give "U7".
  int failures_left = 1;
  auto join = with_retry(std::nullopt, env())([&](const std::string& a, int n) {
    if (failures_left-- > 0) throw LLMServiceError("busy", 429);
    return a + std::to_string(n);
  });
  EXPECT_EQ(join("U", 7), "U7");
  EXPECT_EQ(waits.size(), 1u);
  // Jitter shows in the wait and in the two-decimal log text.
  waits.clear();
  handler_->clear();
  Flaky flaky{{500}};
  // The wait is 2.0 * (1 + 0.1 * 0.5) = 2.1.
  with_retry(RetryConfig{.base_delay = 2.0}, env(0.5)).call([&] { return flaky(); });
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_DOUBLE_EQ(waits[0], 2.1);
  EXPECT_EQ(messages().at(0),
            "[WARNING] faultweave.llm.retry: Attempt 0 failed with status 500: call 0. Retrying in 2.10s...");
}

TEST(RetryDelay, ExponentialWithJitterThenCap) {
  struct Case {
    int attempt;
    RetryConfig config;
    double uniform;
    double expected;
  };
  // The delay is base * factor ^ attempt, raised by up to 10 % and then limited to max_delay. With
  // base 55 and full jitter, 55 * 1.1 = 60.5 is cut to 60; limiting before the jitter would let
  // 60.5 through. The last case is 0.5 * 3^3 = 13.5.
  const Case cases[] = {
      {0, {}, 0.0, 1.0},
      {1, {}, 0.0, 2.0},
      {2, {}, 0.0, 4.0},
      {2, {}, 1.0, 4.4},  // the top of the jitter range: 10 %
      {0, {}, 0.5, 1.05},
      {1, {.base_delay = 50.0, .max_delay = 60.0, .backoff_factor = 2.0}, 0.0, 60.0},
      {0, {.base_delay = 55.0, .max_delay = 60.0}, 1.0, 60.0},  // capped after the jitter
      {0, {.base_delay = 50.0, .max_delay = 60.0}, 1.0, 55.0},
      {3, {.base_delay = 0.5, .backoff_factor = 3.0}, 0.0, 13.5},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(detail::calculate_delay(c.attempt, c.config, [&] { return c.uniform; }), c.expected)
        << "attempt " << c.attempt << " uniform " << c.uniform;
}

// No random source is passed, so the built-in one is used. Attempt 1 has a base wait of 2.0, and
// 10 % jitter puts the upper limit at 2.2. At least one of the 200 draws must differ from the
// first, which a constant source would fail.
TEST(RetryDelay, DefaultRandomSourceStaysInTheJitterBand) {
  RetryConfig config;
  bool varied = false;
  double first = detail::calculate_delay(1, config);
  for (int i = 0; i < 200; ++i) {
    double d = detail::calculate_delay(1, config);
    EXPECT_GE(d, 2.0);
    EXPECT_LE(d, 2.2);
    varied = varied || d != first;
  }
  EXPECT_TRUE(varied);
}

TEST(RetryWrapperDefaults, SuccessNeedsNoWaitAndDefaultsAreTheDocumentedOnes) {
  int calls = 0;
  // No environment is given, so a failure here would use the default sleep. The result 1 also
  // shows that the operation ran just once.
  EXPECT_EQ(with_retry().call([&] { return ++calls; }), 1);
  RetryConfig d;
  EXPECT_EQ(d.max_retries, 3);
  EXPECT_DOUBLE_EQ(d.base_delay, 1.0);
  EXPECT_DOUBLE_EQ(d.max_delay, 60.0);
  EXPECT_DOUBLE_EQ(d.backoff_factor, 2.0);
  EXPECT_EQ(d.retryable_status_codes, (std::set<int>{429, 500, 502, 503, 504}));
}

// A handler for FaultweaveError does not catch exhaustion, so callers have to handle it
// separately. Viewing the error as std::exception first leaves the family question to the run-time
// type.
TEST(RetryErrors, ExhaustionStandsOutsideTheEngineFamily) {
  LLMRetryExhaustedError e("x");
  EXPECT_EQ(dynamic_cast<const engine::FaultweaveError*>(static_cast<const std::exception*>(&e)), nullptr);
  EXPECT_FALSE(e.last_exception);
}

}  // namespace
