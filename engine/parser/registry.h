// The process-wide registry in which readers announce the file extensions they handle, an
// optional content check and a priority. Adding an input format takes one reader and one entry.
// The built-in readers register on the registry's first use (register_builtin_parsers); after
// that the registry is only read, except by tests.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/parser/result.h"

namespace engine::parser {

struct ParserEntry {
  std::string name;
  // With the leading full stop; lower-cased when the entry is made.
  std::vector<std::string> extensions;
  // "bom", "netlist" or "schematic".
  std::string category;
  std::function<ParseResult(const std::filesystem::path&)> parse_fn;
  // Chooses among readers of one extension; absent means "no opinion".
  std::function<bool(const std::filesystem::path&)> detect_fn;
  // Higher wins among readers of the same extension.
  int priority = 0;

  ParserEntry() = default;
  ParserEntry(std::string name, std::vector<std::string> extensions, std::string category,
              std::function<ParseResult(const std::filesystem::path&)> parse_fn,
              std::function<bool(const std::filesystem::path&)> detect_fn = {}, int priority = 0);
};

// Appends the entry (no duplicate check) and logs it at debug level.
void register_parser(ParserEntry entry);

// The entry for `path` among those of `category`: candidates list the path's lower-case
// extension; by priority, highest first (ties in registration order), the first whose content
// check answers true wins; when none does, the first candidate anyway. Absent without candidates.
std::optional<ParserEntry> find_parser(const std::filesystem::path& path, const std::string& category);

// Distinct extensions of the entries of `category` (all entries when absent), sorted.
std::vector<std::string> list_supported_extensions(const std::optional<std::string>& category = std::nullopt);

// Entries of `category` (all when absent) in registration order.
std::vector<ParserEntry> list_parsers(const std::optional<std::string>& category = std::nullopt);

// Empties the registry. The built-ins come back only through register_builtin_parsers().
void clear_registry();

// Registers the readers that ship with the engine (Protel2, KiCad S-expression netlists). Runs
// once, on the registry's first use; tests that cleared the registry call it again to restore it.
void register_builtin_parsers();

}  // namespace engine::parser
