// The engine's error family. Every error carries the message it shows, a `detail` for the log
// and a `user_hint` telling the user what to do.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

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

// What a failure is about; the service answers with a code per kind.
enum class ErrorKind { INPUT, PROCESSING, OUTPUT, OTHER };

// The kind of any exception: the engine's errors by their class, everything else OTHER.
ErrorKind error_kind_of(const std::exception& e);

// A message's stable name and the values it shows, so that a translation finds the message by
// its name rather than by its English wording. Values are texts ("path" -> "/x.kicad_sch").
struct MessageKey {
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;
};

class FaultweaveError : public virtual std::exception {
 public:
  explicit FaultweaveError(std::string message, std::string detail = {}, std::string user_hint = {})
      : message_(std::move(message)), detail(std::move(detail)), user_hint(std::move(user_hint)) {}
  FaultweaveError(MessageKey key, std::string message, std::string detail = {}, std::string user_hint = {})
      : message_(std::move(message)), detail(std::move(detail)), user_hint(std::move(user_hint)), key(std::move(key)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;

 public:
  std::string detail;
  std::string user_hint;
  // Empty name: the message has no translation of its own.
  MessageKey key;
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
  SchematicParseError(MessageKey key, std::string message, std::string detail = {}, std::string user_hint = {})
      : InputError(std::move(key), message, std::move(detail), std::move(user_hint)), FileNotFoundError(message) {}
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
