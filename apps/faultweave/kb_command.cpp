// faultweave kb check [DIR]: validate a knowledge package (the installed one by default) and list
// every problem with its file and line.
#include <iostream>
#include <memory>

#include "apps/faultweave/commands.h"
#include "engine/paths.h"
#include "engine/pipeline/knowledge_check.h"

namespace faultweave_cli {

namespace {

// Checks a knowledge package folder, with overlay folders on top, and turns the result into
// printed lines and an exit code. The factory binds the command-line options to one shared object
// and returns the subcommand with a callback that reads it. The CLI parser must fill that object
// before the callback runs, which main ensures by parsing first and then calling the command that
// was parsed.
struct KbOptions {
  std::string dir;
  std::vector<std::string> overlays;
  std::string lang;  // empty: the output-language setting, else the locale
};

Subcommand add_kb(CLI::App& parent) {
  // Shared ownership is needed because the parser writes through references to these fields and
  // the callback reads them after this function has returned.
  auto opts = std::make_shared<KbOptions>();
  CLI::App* kb = parent.add_subcommand("kb", "Work with the knowledge package (part classes, rules, failure modes, texts)");
  kb->require_subcommand(1);
  CLI::App* check = kb->add_subcommand("check", "Validate a knowledge package and list every problem with file and line");
  check->add_option("dir", opts->dir, "Package folder (a data/ folder; default: the installed package)")
      ->check(CLI::ExistingDirectory);
  check->add_option("--kb", opts->overlays, "Overlay folder checked on top of the package (repeatable)")
      ->check(CLI::ExistingDirectory);
  check->add_option("--lang", opts->lang, "Language of the summary: en or ja (default: the output language setting, else the locale)")
      ->check(CLI::IsMember({"en", "ja"}));
  auto run = [opts]() -> int {
    const std::string lang = message_language(opts->lang);
    const std::filesystem::path dir = opts->dir.empty() ? engine::get_data_dir() : std::filesystem::path(opts->dir);
    std::vector<std::filesystem::path> overlays(opts->overlays.begin(), opts->overlays.end());
    const auto result = engine::pipeline::check_knowledge_package(dir, overlays);
    for (const auto& p : result.problems) {
      if (!p.file.empty()) std::cout << p.file << (p.line > 0 ? ":" + std::to_string(p.line) : "") << ": ";
      std::cout << p.message << "\n";
    }
    if (!result.problems.empty()) {
      std::cout << (result.problems.size() == 1
                        ? say("kb.one_problem", lang, {{"dir", dir.string()}})
                        : say("kb.problems", lang, {{"count", result.problems.size()}, {"dir", dir.string()}}))
                << "\n";
      return EXIT_FAILED;
    }
    std::cout << say("kb.valid", lang,
                     {{"dir", dir.string()},
                      {"classes", result.classes},
                      {"rules", result.rules},
                      {"mode_classes", result.mode_classes},
                      {"class_modes", result.class_modes},
                      {"prevention", result.prevention_controls},
                      {"detection", result.detection_controls}})
              << "\n";
    return EXIT_OK;
  };
  // main tests parsed() on this pointer to decide whether to call run, so both must belong to the
  // same subcommand.
  return {check, run};
}

}  // namespace

FW_REGISTER_COMMAND(40, add_kb);

}  // namespace faultweave_cli
