/*
 * Keeps one process-wide list of reader entries and answers lookups by category and file
 * extension. Functions that read or change the list first make sure the built-in readers are in
 * it; those readers enter through register_parser themselves, so a thread-local flag lets the
 * nested calls pass. One mutex guards the entries and another serialises the first registration,
 * the latter taken first when both are held. Lookups hand out copies, which stay valid after the
 * lock is released or the list is cleared.
 */
#include "engine/parser/registry.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/logging.h"
#include "engine/util/text.h"

namespace engine::parser {

namespace detail {
// The package head's list of built-in readers (parser.cpp).
void register_builtin_entries();
}  // namespace detail

namespace {

logging::Logger& log() { return logging::get_logger("faultweave.parser.registry"); }

struct Registry {
  std::mutex mutex;
  std::vector<ParserEntry> entries;
  // Separate from `mutex` because register_parser locks that one while this one is held;
  // std::mutex cannot be locked twice by one thread.
  std::mutex init_mutex;
  std::atomic<bool> builtins_done{false};
};

Registry& registry() {
  static Registry r;
  return r;
}

// Set while this thread registers the built-ins, so their register_parser calls do not recurse.
thread_local bool t_registering_builtins = false;

void run_builtin_registration() {
  t_registering_builtins = true;
  try {
    detail::register_builtin_entries();
  } catch (...) {
    // Left set, the flag would make this thread skip ensure_builtins from then on.
    t_registering_builtins = false;
    throw;
  }
  t_registering_builtins = false;
}

// The built-ins register on the registry's first use, exactly once, whichever thread comes first.
void ensure_builtins() {
  Registry& r = registry();
  // The flag is tested before locking because the registering thread already holds init_mutex on
  // first use.
  if (t_registering_builtins || r.builtins_done.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(r.init_mutex);
  // A thread that waited for the lock finds the work done here; the mutex already gives the
  // ordering, so a relaxed load is enough.
  if (r.builtins_done.load(std::memory_order_relaxed)) return;
  run_builtin_registration();
  r.builtins_done.store(true, std::memory_order_release);
}

std::string lower_extension(const std::filesystem::path& path) {
  return util::to_lower_ascii(path.extension().string());
}

bool in_category(const ParserEntry& e, const std::optional<std::string>& category) {
  return !category || e.category == *category;
}

}  // namespace

ParserEntry::ParserEntry(std::string name_, std::vector<std::string> extensions_, std::string category_,
                         std::function<ParseResult(const std::filesystem::path&)> parse_fn_,
                         std::function<bool(const std::filesystem::path&)> detect_fn_, int priority_)
    : name(std::move(name_)),
      extensions(std::move(extensions_)),
      category(std::move(category_)),
      parse_fn(std::move(parse_fn_)),
      detect_fn(std::move(detect_fn_)),
      priority(priority_) {
  // Protel's {".net", ".NET"} becomes ".net" twice; lookups still match the entry once.
  for (auto& ext : extensions) ext = util::to_lower_ascii(ext);
}

void register_parser(ParserEntry entry) {
  ensure_builtins();
  // Entries built field by field skip the constructor; the stored extensions are lower case either way.
  for (auto& ext : entry.extensions) ext = util::to_lower_ascii(ext);
  log().debug("Registering parser: " + entry.name + " (" + util::join(entry.extensions, ", ") + ")");
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.entries.push_back(std::move(entry));
}

std::optional<ParserEntry> find_parser(const std::filesystem::path& path, const std::string& category) {
  ensure_builtins();
  const std::string ext = lower_extension(path);
  std::vector<ParserEntry> candidates;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // Copies the matches so that the sort and the content checks can run without the lock.
    for (const auto& e : r.entries)
      if (e.category == category && std::find(e.extensions.begin(), e.extensions.end(), ext) != e.extensions.end())
        candidates.push_back(e);
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ParserEntry& a, const ParserEntry& b) { return a.priority > b.priority; });
  // Content checks run outside the lock: they read files.
  for (const auto& c : candidates) {
    // An entry without a check cannot win here, but it can still be the fallback below.
    if (!c.detect_fn) continue;
    try {
      if (c.detect_fn(path)) return c;
    } catch (const std::exception& e) {
      // A check that throws counts as a "no", and the next candidate is tried.
      log().warning("detect_fn failed for " + c.name + ": " + e.what());
    } catch (...) {
      log().warning("detect_fn failed for " + c.name + ": unknown error");
    }
  }
  // With priorities 10 and 5 and both checks false, the entry with 10 is returned.
  return candidates.front();
}

std::vector<std::string> list_supported_extensions(const std::optional<std::string>& category) {
  ensure_builtins();
  std::vector<std::string> out;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (const auto& e : r.entries)
      if (in_category(e, category)) out.insert(out.end(), e.extensions.begin(), e.extensions.end());
  }
  std::sort(out.begin(), out.end());
  // std::unique drops only adjacent repeats, hence the sort first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<ParserEntry> list_parsers(const std::optional<std::string>& category) {
  ensure_builtins();
  std::vector<ParserEntry> out;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  for (const auto& e : r.entries)
    if (in_category(e, category)) out.push_back(e);
  return out;
}

void clear_registry() {
  // Without this, clearing an unused registry would be undone when the next call registered the
  // built-ins.
  ensure_builtins();
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.entries.clear();
}

void register_builtin_parsers() {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> guard(r.init_mutex);
    if (!r.builtins_done.load(std::memory_order_relaxed)) {
      run_builtin_registration();
      r.builtins_done.store(true, std::memory_order_release);
      return;
    }
  }
  // Reached only when the built-ins were registered before; it appends them again without looking
  // for existing entries.
  run_builtin_registration();
}

}  // namespace engine::parser
