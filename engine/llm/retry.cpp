/*
 * Runs an operation repeatedly until it succeeds, fails with an error not worth retrying, or uses
 * up its attempts. Each failure is captured as an exception_ptr, from which the helpers read the
 * status and message; a retryable one leads to a growing, jittered wait before the next round.
 * Sleeping and randomness come from the environment, so both can be replaced.
 */
#include "engine/llm/retry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "engine/logging.h"
#include "engine/util/format.h"

namespace engine::llm {

namespace {

engine::logging::Logger& log() { return engine::logging::get_logger("faultweave.llm.retry"); }

// One generator per thread, seeded on that thread's first use, so concurrent retries need no lock.
double thread_uniform() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// Rethrowing is the way to inspect an exception_ptr by type. Errors without StatusCodeCarrier give
// nullopt, which run() treats as not retryable.
std::optional<int> status_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const StatusCodeCarrier& carrier) {
    return carrier.status_code();
  } catch (...) {
    return std::nullopt;
  }
}

std::string text_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

RetryEnvironment default_retry_environment() {
  return RetryEnvironment{
      .sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
      .uniform = thread_uniform,
  };
}

namespace detail {

// With the defaults, attempt 2 and a uniform value of 0.5 give 4 + 0.2 = 4.2 seconds. Attempt 6
// starts from 64 and is cut to 60, so the jitter vanishes once the cap is reached.
double calculate_delay(int attempt, const RetryConfig& config, const std::function<double()>& uniform) {
  double exponential = config.base_delay * std::pow(config.backoff_factor, attempt);
  double jitter = 0.1 * exponential * uniform();
  return std::min(exponential + jitter, config.max_delay);
}

double calculate_delay(int attempt, const RetryConfig& config) {
  return calculate_delay(attempt, config, thread_uniform);
}

}  // namespace detail

void RetryWrapper::run(const std::function<void()>& attempt_fn) const {
  const RetryConfig config = config_.value_or(RetryConfig{});
  // Each missing function is replaced separately, so an environment may supply just one of the
  // two.
  const std::function<void(double)> sleep = environment_.sleep ? environment_.sleep : default_retry_environment().sleep;
  const std::function<double()> uniform = environment_.uniform ? environment_.uniform : thread_uniform;
  std::exception_ptr last_error;
  for (int attempt = 0; attempt <= config.max_retries; ++attempt) {
    std::optional<int> status;
    try {
      attempt_fn();
      return;
    } catch (...) {
      last_error = std::current_exception();
      status = status_of(last_error);
      bool retryable = status && config.retryable_status_codes.contains(*status);
      // With max_retries 3 this is reached on the fourth failure, after three waits. With 0 the
      // very first failure is already wrapped.
      if (attempt >= config.max_retries) {
        // The last attempt ends the call whatever the kind of error.
        log().error("Retry exhausted after " + std::to_string(config.max_retries) +
                    " attempts. Last error: " + text_of(last_error));
        // Has to run inside the catch block, because throw_with_nested picks up the exception
        // being handled there.
        std::throw_with_nested(LLMRetryExhaustedError(
            "LLM API call failed after " + std::to_string(config.max_retries) + " retries", last_error));
      }
      // Passes the original exception on with its type intact, without waiting.
      if (!retryable) throw;
    }
    double delay = detail::calculate_delay(attempt, config, uniform);
    // Dereferencing the status is valid here because only an error with a listed status gets past
    // the catch block.
    log().warning("Attempt " + std::to_string(attempt) + " failed with status " + std::to_string(*status) + ": " +
                  text_of(last_error) + ". Retrying in " + util::format_fixed(delay, 2) + "s...");
    sleep(delay);
  }
  // Reached only with a negative max_retries: the loop body is skipped, the operation is not
  // called and last_error is null.
  throw LLMRetryExhaustedError("Unexpected retry exhaustion", last_error);
}

RetryWrapper with_retry(std::optional<RetryConfig> config) {
  return RetryWrapper(std::move(config), default_retry_environment());
}

RetryWrapper with_retry(std::optional<RetryConfig> config, RetryEnvironment environment) {
  return RetryWrapper(std::move(config), std::move(environment));
}

}  // namespace engine::llm
