// The engine's error family. Every error carries the message it shows, a `detail` for the log
// and a `user_hint` telling the user what to do.
#pragma once

#include <exception>
#include <string>

namespace engine {

// Stands for the platform's "file not found" error: readers raise it as "File not found: {path}".
// It derives virtually from std::exception so that SchematicParseError can be both this and an
// InputError while `catch (const std::exception&)` still matches it unambiguously.
class FileNotFoundError : public virtual std::exception {
 public:
  explicit FileNotFoundError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class FaultweaveError : public virtual std::exception {
 public:
  explicit FaultweaveError(std::string message, std::string detail = {}, std::string user_hint = {})
      : message_(std::move(message)), detail(std::move(detail)), user_hint(std::move(user_hint)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;

 public:
  std::string detail;
  std::string user_hint;
};

class InputError : public FaultweaveError {
 public:
  using FaultweaveError::FaultweaveError;
};

// A schematic that is missing or cannot be read; one handler for missing files catches it too.
class SchematicParseError : public InputError, public FileNotFoundError {
 public:
  explicit SchematicParseError(std::string message, std::string detail = {}, std::string user_hint = {})
      : InputError(message, std::move(detail), std::move(user_hint)), FileNotFoundError(message) {}
  const char* what() const noexcept override { return InputError::what(); }
};

class BOMParseError : public InputError {
 public:
  using InputError::InputError;
};

class NetlistParseError : public InputError {
 public:
  using InputError::InputError;
};

class ProcessingError : public FaultweaveError {
 public:
  using FaultweaveError::FaultweaveError;
};

class DatabaseError : public ProcessingError {
 public:
  using ProcessingError::ProcessingError;
};

class OutputError : public FaultweaveError {
 public:
  using FaultweaveError::FaultweaveError;
};

// The name of an exception's dynamic type, demangled ("engine::InputError"), for traces.
std::string exception_type_name(const std::exception& e);

}  // namespace engine
