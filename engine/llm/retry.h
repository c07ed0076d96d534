// Retries for calls to remote text-generation services: exponential back-off with jitter on the
// HTTP statuses that mean "try again later", and a distinct error once the retries are used up.
// No operation of the system is wrapped yet; this is here for future service clients.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace engine::llm {

struct RetryConfig {
  int max_retries = 3;
  double base_delay = 1.0;  // seconds
  double max_delay = 60.0;  // seconds, applied after the jitter
  double backoff_factor = 2.0;
  std::set<int> retryable_status_codes = {429, 500, 502, 503, 504};
  bool operator==(const RetryConfig&) const = default;
};

// Mixed into the errors of service clients that know the HTTP status of the failed call. The
// wrapper only retries errors that carry a status, and only the statuses its config lists.
class StatusCodeCarrier {
 public:
  virtual ~StatusCodeCarrier() = default;
  virtual std::optional<int> status_code() const noexcept = 0;
};

// A failed service call, with its HTTP status when there was a response.
class LLMServiceError : public std::runtime_error, public StatusCodeCarrier {
 public:
  explicit LLMServiceError(const std::string& message, std::optional<int> status_code = std::nullopt)
      : std::runtime_error(message), status_code_(status_code) {}
  std::optional<int> status_code() const noexcept override { return status_code_; }

 private:
  std::optional<int> status_code_;
};

// Raised when the retries are used up. Deliberately outside the FaultweaveError family: it is
// a client-side condition that a future fallback decides about, not a user-facing failure. It
// is thrown nested (std::throw_with_nested) around the last underlying error.
class LLMRetryExhaustedError : public std::runtime_error {
 public:
  explicit LLMRetryExhaustedError(const std::string& message, std::exception_ptr last_exception = nullptr)
      : std::runtime_error(message), last_exception(std::move(last_exception)) {}
  std::exception_ptr last_exception;  // absent (null) when no attempt ran
};

// What the wrapper needs from the outside world; replaced in tests so that no real time passes.
struct RetryEnvironment {
  // Blocks the calling thread for this many seconds.
  std::function<void(double seconds)> sleep;
  // A uniformly distributed real in [0, 1).
  std::function<double()> uniform;
};
// Real sleeping and a per-thread random source.
RetryEnvironment default_retry_environment();

// Seconds to wait after the zero-based attempt `attempt` failed:
// min(base_delay * backoff_factor^attempt + jitter, max_delay), jitter uniform in [0, 10 %].
namespace detail {
double calculate_delay(int attempt, const RetryConfig& config);
double calculate_delay(int attempt, const RetryConfig& config, const std::function<double()>& uniform);
}  // namespace detail

// Applied to an operation, yields an operation with the same arguments and result that retries
// it. Without a config the defaults are taken at each call.
class RetryWrapper {
 public:
  RetryWrapper(std::optional<RetryConfig> config, RetryEnvironment environment)
      : config_(std::move(config)), environment_(std::move(environment)) {}

  // Runs `attempt` until it succeeds, with at most max_retries + 1 attempts (see retry.cpp).
  void run(const std::function<void()>& attempt) const;

  // Calls `f()` under the retry rules and returns its result.
  template <typename F>
  std::invoke_result_t<F&> call(F&& f) const {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      run([&] { f(); });
    } else {
      std::optional<R> result;
      run([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  // The wrapped operation: same arguments, same result.
  template <typename F>
  auto operator()(F f) const {
    return [wrapper = *this, f = std::move(f)](auto&&... args) -> decltype(auto) {
      return wrapper.call([&]() -> decltype(auto) { return f(std::forward<decltype(args)>(args)...); });
    };
  }

 private:
  std::optional<RetryConfig> config_;
  RetryEnvironment environment_;
};

RetryWrapper with_retry(std::optional<RetryConfig> config = std::nullopt);
RetryWrapper with_retry(std::optional<RetryConfig> config, RetryEnvironment environment);

}  // namespace engine::llm
