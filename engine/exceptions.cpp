/*
 * Classifies and names an exception by its dynamic type; a BOMParseError, for example, counts as
 * INPUT through its base class.
 */
#include "engine/exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace engine {

ErrorKind error_kind_of(const std::exception& e) {
  if (dynamic_cast<const InputError*>(&e) != nullptr) return ErrorKind::INPUT;
  if (dynamic_cast<const ProcessingError*>(&e) != nullptr) return ErrorKind::PROCESSING;
  if (dynamic_cast<const OutputError*>(&e) != nullptr) return ErrorKind::OUTPUT;
  return ErrorKind::OTHER;
}

std::string exception_type_name(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler returns a buffer from malloc, so the pointer must release it with std::free,
  // even if copying the string throws.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace engine
