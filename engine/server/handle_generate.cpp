// The generate/export and open_file requests.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/exceptions.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/project_input.h"
#include "engine/server/downloads.h"
#include "engine/server/handlers.h"
#include "engine/server/jobs.h"
#include "engine/fmea/fmeda.h"
#include "engine/kb/circuit_knowledge.h"
#include "engine/user_config/user_config.h"
#include "engine/util/text.h"

extern char** environ;

namespace engine::server {
namespace fs = std::filesystem;

namespace {

// A text parameter; a value of another JSON type is the caller's fault and fails the request.
std::string text_param(const ordered_json& params, const char* name, const std::string& fallback = "") {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw std::invalid_argument(std::string(name) + " must be a string");
  return it->get<std::string>();
}

// A header field as the worksheet and the report show it: control characters (line breaks
// included: the report is Markdown, one field a line) and Unicode line separators become blanks.
std::string header_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      out.push_back(' ');
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out.push_back(' ');  // C1 controls, U+0080 to U+009F
      ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out.push_back(' ');  // U+2028, U+2029
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string header_field(const ordered_json& params, const char* name, const std::string& fallback = "") {
  return header_text(text_param(params, name, fallback));
}

// The number of failure modes per component: a JSON whole number within the command line's range.
int max_failure_modes_param(const ordered_json& params) {
  auto it = params.find("max_failure_modes");
  if (it == params.end() || it->is_null()) return 5;
  bool whole = it->is_number_integer() || it->is_number_unsigned();
  if (whole && it->is_number_unsigned() && it->get<std::uint64_t>() >= static_cast<std::uint64_t>(MIN_FAILURE_MODES) &&
      it->get<std::uint64_t>() <= static_cast<std::uint64_t>(MAX_FAILURE_MODES))
    return static_cast<int>(it->get<std::uint64_t>());
  if (whole && !it->is_number_unsigned()) {
    std::int64_t n = it->get<std::int64_t>();
    if (n >= MIN_FAILURE_MODES && n <= MAX_FAILURE_MODES) return static_cast<int>(n);
  }
  throw InputError("max_failure_modes must be a whole number from " + std::to_string(MIN_FAILURE_MODES) + " to " +
                       std::to_string(MAX_FAILURE_MODES) + " (got " + util::dump_compact(*it) + ")",
                   "", "Choose from 1 to 50 failure modes per component");
}

// Runs of the pipeline at once; further generate requests wait their turn. Each run holds a
// whole circuit, its knowledge base and its document in memory.
class RunSlots {
 public:
  class Slot {
   public:
    // Reports the wait through `progress` when the run has to queue.
    Slot(RunSlots& slots, const JobRun::Callback& progress) : slots_(slots) {
      std::unique_lock lock(slots_.mutex_);
      if (slots_.running_ >= MAX_CONCURRENT_GENERATES) {
        if (progress) {
          lock.unlock();
          progress(QUEUED_MESSAGE, 0);
          lock.lock();
        }
        slots_.freed_.wait(lock, [&] { return slots_.running_ < MAX_CONCURRENT_GENERATES; });
      }
      ++slots_.running_;
    }
    ~Slot() {
      {
        std::lock_guard lock(slots_.mutex_);
        --slots_.running_;
      }
      slots_.freed_.notify_one();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    RunSlots& slots_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int running_ = 0;
};

RunSlots& run_slots() {
  static RunSlots slots;
  return slots;
}

std::mutex& written_mutex() {
  static std::mutex m;
  return m;
}

// The files this service wrote since it started, by absolute path: all that open_file opens.
std::set<std::string>& written_files() {
  static std::set<std::string> files;
  return files;
}

bool bool_param(const ordered_json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw InputError(std::string(name) + " must be true or false", "", "Send a JSON boolean");
  return it->get<bool>();
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) return path;
  fs::path resolved = fs::weakly_canonical(abs, ec);
  return (ec ? abs : resolved).string();
}

ordered_json dfmea_row_json(const models::DFMEARow& r, std::size_t n) {
  ordered_json j = ordered_json::object();
  j["id"] = "d" + std::to_string(n);
  j["higherLevel"] = r.higher_level_element;
  j["focusElement"] = r.focus_element;
  j["lowerLevel"] = r.lower_level_element;
  j["role"] = r.component_role;
  j["function"] = r.function_focus;
  j["failureMode"] = r.failure_mode;
  j["failureEffect"] = r.failure_effect;
  j["failureCause"] = r.failure_cause;
  j["evidenceSource"] = r.evidence_source;
  return j;
}

ordered_json risk_row_json(const models::DFMEARow& r, std::size_t n) {
  ordered_json j = ordered_json::object();
  j["id"] = "r" + std::to_string(n);
  j["focusElement"] = r.focus_element;
  j["failureMode"] = r.failure_mode;
  j["severity"] = r.severity;
  j["severityWhy"] = r.severity_why;
  j["occurrence"] = r.occurrence;
  j["occurrenceWhy"] = r.occurrence_why;
  j["detection"] = r.detection;
  j["detectionWhy"] = r.detection_why;
  j["ap"] = models::to_string(r.action_priority);
  j["confidence"] = confidence_label(r.confidence);
  j["recommendedAction"] = r.recommended_action;
  return j;
}

}  // namespace

std::string confidence_label(models::Confidence confidence) {
  switch (confidence) {
    case models::Confidence::HIGH: return "High";
    case models::Confidence::LOW: return "Low";
    case models::Confidence::MEDIUM: break;
  }
  return "Medium";
}

namespace {

pipeline::PipelineConfig _generate_config(const ordered_json& params) {
  std::string schematic = util::strip(text_param(params, "schematic_path"));
  std::string bom = util::strip(text_param(params, "bom_path"));
  std::string bom_csv = util::strip(text_param(params, "bom_csv_path"));
  std::string netlist = util::strip(text_param(params, "netlist_path"));
  std::string input_type = util::strip(text_param(params, "input_type"));
  std::string project = util::strip(text_param(params, "project_path"));
  if (schematic.empty()) schematic = project;

  pipeline::PipelineConfig config;
  config.input_type = pipeline::requested_input_type(input_type);
  config.schematic_path = schematic;
  config.bom_path = bom;
  config.bom_csv_path = bom_csv;
  config.netlist_path = netlist;
  models::DFMEAHeader& h = config.header;
  h.company_name = header_field(params, "company_name");
  h.customer_name = header_field(params, "customer_name");
  h.product_name = header_field(params, "product_name");
  h.design_responsibility = header_field(params, "design_responsibility");
  h.model_year = header_field(params, "model_year");
  h.fmea_id = header_field(params, "fmea_id");
  h.design_location = header_field(params, "design_location");
  h.confidentiality = header_field(params, "confidentiality");
  h.team_members = header_field(params, "team_members");
  // A project (.kicad_pro or its folder) gives the root schematic, its BOM and header fields;
  // what the request names itself wins.
  if (project.empty() && !schematic.empty() && pipeline::is_project_path(schematic)) project = schematic;
  if (!project.empty()) {
    pipeline::apply_project(config, pipeline::resolve_project(project));
    // The project's title block and text variables are outside input too.
    for (std::string* field : {&config.header.product_name, &config.header.model_year, &config.header.company_name,
                               &config.header.fmea_id, &config.header.related_documents})
      *field = header_text(*field);
  }
  pipeline::resolve_inputs(config);
  // The user's profile fills what neither the request nor the project gave: the organisation
  // is the company of the header, the author the design responsibility.
  for (auto [field, key] : {std::pair{&config.header.company_name, "organization_name"},
                            std::pair{&config.header.design_responsibility, "author_name"}}) {
    if (!util::strip(*field).empty()) continue;
    try {
      ordered_json value = user_config::get_config_value(key);
      if (value.is_string()) *field = header_text(util::strip(value.get<std::string>()));
    } catch (const std::exception&) {
      // An unreadable settings file leaves the field empty; the run itself does not need it.
    }
  }
  config.fresh = bool_param(params, "fresh");
  config.force = bool_param(params, "force");
  // Each board gets its own workbook beside its input, never one shared name.
  std::string output = text_param(params, "output_path");
  config.output_path = absolute_path(output.empty() ? pipeline::default_output_path(config).string() : output);
  std::string report = util::strip(text_param(params, "report_path"));
  config.report_path = report.empty() ? "" : absolute_path(report);
  if (config.report_path.empty() && bool_param(params, "write_report"))
    config.report_path = pipeline::default_report_path(config.output_path).string();
  config.env_profile_name = text_param(params, "env_profile", "Cabin");
  config.max_failure_modes = max_failure_modes_param(params);
  config.output_language = text_param(params, "output_language", "en");
  // The product type: the request's, else the user's setting, else the generic table.
  std::string product_setting = "generic";
  if (std::filesystem::exists(user_config::CONFIG_FILE())) {
    const ordered_json stored = user_config::get_config_value("default_product_type", "generic");
    if (stored.is_string()) product_setting = stored.get<std::string>();
  }
  config.product_type = util::strip(text_param(params, "product_type", product_setting));
  if (config.product_type.empty()) config.product_type = "generic";
  if (!kb::active_circuit_knowledge()->products.count(config.product_type))
    throw InputError("Unknown product_type '" + config.product_type + "'");
  // Safety goals for the FMEDA: [{text, end_effects: [id, ...]}], with the ASIL.
  if (auto goals = params.find("safety_goals"); goals != params.end() && !goals->is_null()) {
    if (!goals->is_array()) throw InputError("safety_goals must be a list of {text, end_effects}");
    for (const auto& g : *goals) {
      if (!g.is_object() || !g.contains("text") || !g["text"].is_string() || !g.contains("end_effects") ||
          !g["end_effects"].is_array())
        throw InputError("each safety goal must be {text, end_effects: [end effect ids]}");
      models::SafetyGoal goal{util::strip(g["text"].get<std::string>()), {}};
      for (const auto& id : g["end_effects"]) {
        if (!id.is_string()) throw InputError("end_effects must hold end-effect ids");
        goal.end_effects.push_back(util::strip(id.get<std::string>()));
      }
      if (std::string problem = fmea::safety_goal_problem(goal, *kb::active_circuit_knowledge(), config.product_type);
          !problem.empty())
        throw InputError(problem);
      config.safety_goals.push_back(std::move(goal));
    }
  }
  config.asil = util::strip(text_param(params, "asil", ""));
  if (!config.asil.empty() && config.asil != "A" && config.asil != "B" && config.asil != "C" && config.asil != "D")
    throw InputError("asil must be A, B, C or D");
  config.header.analysis_scope = header_field(params, "analysis_scope");
  config.header.assumptions = header_field(params, "assumptions");
  config.header.lifecycle_phase = header_field(params, "lifecycle_phase", "Design");
  return config;
}

std::optional<std::vector<ordered_json>> _change_log_param(const ordered_json& params) {
  auto it = params.find("change_log");
  if (it == params.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw std::runtime_error("change_log must be a list of change records");
  return std::vector<ordered_json>(it->begin(), it->end());
}

ordered_json _generate_result(const pipeline::PipelineConfig& config, const pipeline::PipelineResult& run) {
  ordered_json result = ordered_json::object();
  const std::optional<models::InputType> type = run.document ? run.document->input_type : config.input_type;
  const std::string input_type = type ? std::string(models::to_string(*type)) : std::string();
  result["success"] = true;
  result["excel_path"] = run.excel_path;
  result["report_path"] = run.report_path;
  // Where the page fetches the files (with its access token); empty when nothing was written.
  result["download_url"] = run.excel_path.empty() ? "" : download_url(register_download(absolute_path(run.excel_path)));
  result["report_url"] = run.report_path.empty() ? "" : download_url(register_download(absolute_path(run.report_path)));
  result["input_type"] = input_type;
  result["analysis_precision"] = type == models::InputType::SCHEMATIC ? "High Precision" : "Standard";
  const models::DFMEAStatistics stats = run.document ? run.document->statistics : models::DFMEAStatistics{};
  result["total_rows"] = stats.total_rows;
  result["ap_high"] = stats.ap_high_count;
  result["ap_medium"] = stats.ap_medium_count;
  result["ap_low"] = stats.ap_low_count;
  // The workbook holds every row; the reply the first MAX_REPLY_ROWS of them, for a first look.
  ordered_json dfmea_rows = ordered_json::array();
  ordered_json risk_rows = ordered_json::array();
  std::size_t all_rows = run.document ? run.document->rows.size() : 0;
  if (run.document) {
    std::size_t n = 0;
    for (const auto& row : run.document->rows) {
      if (n == MAX_REPLY_ROWS) break;
      ++n;
      dfmea_rows.push_back(dfmea_row_json(row, n));
      risk_rows.push_back(risk_row_json(row, n));
    }
  }
  result["rows_truncated"] = all_rows > MAX_REPLY_ROWS;
  const pipeline::RegenerationSummary& u = run.update;
  ordered_json update = ordered_json::object();
  update["merged"] = u.merged;
  update["updated"] = u.changed;
  update["reviews_kept"] = u.reviews_kept;
  update["added"] = u.added;
  update["removed"] = u.removed;
  update["kept"] = u.kept;
  update["edits_kept"] = u.edits_kept;
  update["backup_path"] = u.backup_path;
  result["update"] = std::move(update);
  result["dfmea_rows"] = std::move(dfmea_rows);
  result["risk_rows"] = std::move(risk_rows);
  return result;
}

// The run's failure raised again as what it was, so that the reply carries its code, hint and
// translation; the message keeps the stage the CLI names too.
[[noreturn]] void throw_run_failure(const pipeline::PipelineResult& run) {
  switch (run.error_kind) {
    case ErrorKind::INPUT:
      throw InputError(run.error_key, run.error, run.error_detail, run.error_hint);
    case ErrorKind::PROCESSING:
      throw ProcessingError(run.error_key, run.error, run.error_detail, run.error_hint);
    case ErrorKind::OUTPUT:
      throw OutputError(run.error_key, run.error, run.error_detail, run.error_hint);
    case ErrorKind::OTHER:
      break;
  }
  throw FaultweaveError(run.error_key, run.error, run.error_detail, run.error_hint);
}

}  // namespace

ordered_json handle_generate(const ordered_json& params) {
  // The overlays first: reading the project's variables already uses the word lists.
  apply_knowledge_overlays();
  pipeline::PipelineConfig config = _generate_config(params);
  // With a job_id the run's progress can be followed through the progress request.
  JobRun job(params);
  std::optional<std::vector<ordered_json>> change_log = _change_log_param(params);
  pipeline::PipelineResult run;
  {
    RunSlots::Slot slot(run_slots(), job.callback());
    run = pipeline::run_pipeline(config, job.callback(), change_log);
  }
  // A run frees many small blocks on short-lived threads (reading an earlier workbook above all);
  // without a trim their allocator arenas keep them, and a service that regenerates all day grows.
  ::malloc_trim(0);
  if (!run.success) throw_run_failure(run);
  {
    std::lock_guard lock(written_mutex());
    if (!run.excel_path.empty()) written_files().insert(absolute_path(run.excel_path));
    if (!run.report_path.empty()) written_files().insert(absolute_path(run.report_path));
  }
  return _generate_result(config, run);
}

ordered_json handle_profiles(const ordered_json&) {
  ordered_json list = ordered_json::array();
  db::FailureModeDB kb = pipeline::load_knowledge_base();
  for (const auto& p : kb.get_all_environmental_profiles()) {
    ordered_json item = ordered_json::object();
    item["name"] = p.name;
    auto or_null = [](const auto& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
    item["temp_range_min"] = or_null(p.temp_range_min);
    item["temp_range_max"] = or_null(p.temp_range_max);
    item["vibration_level"] = or_null(p.vibration_level);
    item["humidity_level"] = or_null(p.humidity_level);
    list.push_back(std::move(item));
  }
  kb.close();
  std::string fallback = "Cabin";
  try {
    ordered_json setting = user_config::get_config_value("default_env_profile");
    if (setting.is_string() && !setting.get<std::string>().empty()) fallback = setting.get<std::string>();
  } catch (const std::exception&) {
    // An unreadable settings file keeps the built-in default.
  }
  ordered_json result = ordered_json::object();
  result["profiles"] = std::move(list);
  result["default"] = fallback;
  // The product types whose end effects a draft can use, with their names in both languages and
  // the end effects a draft of each can reach (what a safety goal names as violating it): the
  // product's own table, then the generic entries it does not define itself.
  ordered_json products = ordered_json::array();
  const auto circuit = kb::active_circuit_knowledge();
  const auto generic = circuit->products.find("generic");
  for (const auto& [id, product] : circuit->products) {
    ordered_json effects = ordered_json::array();
    std::set<std::string> listed;
    auto add = [&](const kb::EndEffect& e) {
      if (!listed.insert(e.id).second) return;
      effects.push_back(ordered_json{{"id", e.id},
                                     {"texts", ordered_json{{"en", e.text.en}, {"ja", e.text.ja}}},
                                     {"severity", e.severity},
                                     {"safety", e.safety}});
    };
    for (const kb::EndEffect& e : product.effects) add(e);
    if (generic != circuit->products.end())
      for (const kb::EndEffect& e : generic->second.effects) add(e);
    products.push_back(ordered_json{{"id", id},
                                    {"labels", ordered_json{{"en", product.label.en}, {"ja", product.label.ja}}},
                                    {"end_effects", std::move(effects)}});
  }
  result["product_types"] = std::move(products);
  std::string product_default = "generic";
  try {
    if (std::filesystem::exists(user_config::CONFIG_FILE())) {
      const ordered_json stored = user_config::get_config_value("default_product_type", "generic");
      if (stored.is_string() && kb::active_circuit_knowledge()->products.count(stored.get<std::string>()))
        product_default = stored.get<std::string>();
    }
  } catch (const std::exception&) {
    // An unreadable settings file keeps the generic table.
  }
  result["default_product_type"] = product_default;
  return result;
}

bool written_by_service(const std::string& path) {
  std::lock_guard lock(written_mutex());
  return written_files().count(path) > 0;
}

ordered_json handle_open_file(const ordered_json& params) {
  std::string path = util::strip(text_param(params, "path"));
  if (path.empty()) throw InputError("path is required", "", "Provide a file path to open");
  std::error_code ec;
  if (!fs::exists(path, ec))
    throw InputError({"error.file_not_found", {{"path", path}}}, "File not found: " + path, "", "Check the file path");
  // Only what this service wrote, named by its absolute path (which never reads as an option),
  // and still a regular file: not any program or private file a client names.
  if (!fs::path(path).is_absolute() || !written_by_service(absolute_path(path)) || !fs::is_regular_file(path, ec))
    throw InputError("Not a file this service wrote: " + path, "",
                     "Only a workbook or report generated in this session can be opened");
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  // The path is one argument of the opener, never a shell command line.
  std::string opener_arg = opener;
  std::vector<char*> argv = {opener_arg.data(), path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, nullptr, nullptr, argv.data(), environ) == 0) {
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);  // reap it so no zombie is left; the outcome is not reported
    }).detach();
  }
  ordered_json result = ordered_json::object();
  result["status"] = "ok";
  result["path"] = path;
  return result;
}

}  // namespace engine::server
