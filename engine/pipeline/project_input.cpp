#include "engine/pipeline/project_input.h"

#include <algorithm>
#include <vector>

#include "engine/exceptions.h"
#include "engine/kb/word_lists.h"
#include "engine/parser/kicad_pro_parser.h"
#include "engine/parser/sexp_parser.h"
#include "engine/pipeline/pipeline.h"
#include "engine/util/text.h"

namespace engine::pipeline {
namespace fs = std::filesystem;

namespace {


// Beside the project, in this order: KiCad's own BOM export names it after the project.
std::vector<std::string> bom_candidates(const std::string& name) {
  return {name + ".csv", name + "-bom.csv",  name + "_bom.csv",  name + ".bom.csv", "bom.csv",
          "BOM.csv",     name + "-bom.xlsx", name + "_bom.xlsx", "bom.xlsx"};
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string variable(const models::KicadProject& pro, const char* name) {
  for (const auto& [k, v] : pro.text_variables)
    if (upper(k) == name) return util::strip(v);
  return {};
}

// The first set variable of a list of the knowledge package (FMEA number, revision, company;
// most specific first, upper case).
std::string first_variable(const models::KicadProject& pro, std::string_view list) {
  for (const std::string& n : kb::active_word_lists()->words(list))
    if (std::string v = variable(pro, n.c_str()); !v.empty()) return v;
  return {};
}

// ${NAME} from the project's variables and KiCad's own names for the title block; an unknown
// name stays as written.
std::string expand(std::string text, const models::KicadProject& pro, const std::string& project_name) {
  for (int pass = 0; pass < 4 && text.find("${") != std::string::npos; ++pass) {
    std::string out;
    std::size_t i = 0;
    bool changed = false;
    while (i < text.size()) {
      std::size_t open = text.find("${", i);
      std::size_t close = open == std::string::npos ? std::string::npos : text.find('}', open + 2);
      if (close == std::string::npos) {
        out.append(text, i, std::string::npos);
        break;
      }
      out.append(text, i, open - i);
      std::string name = text.substr(open + 2, close - open - 2);
      std::string value = upper(name) == "PROJECTNAME" ? project_name : variable(pro, upper(name).c_str());
      if (value.empty() && upper(name) != "PROJECTNAME") {
        out.append(text, open, close - open + 1);
      } else {
        out += value;
        changed = true;
      }
      i = close + 1;
    }
    text = std::move(out);
    if (!changed) break;
  }
  return text;
}

struct TitleBlock {
  std::string title, date, rev, company;
  std::vector<std::string> comments;
};

// Only the title block is read: the schematic itself is read once, later, by the run.
TitleBlock read_title_block(const fs::path& schematic) {
  TitleBlock tb;
  std::string text;
  try {
    text = parser::read_sexp_text(schematic);
  } catch (const std::exception&) {
    return tb;  // the run reports an unreadable schematic itself
  }
  std::size_t at = text.find("(title_block");
  if (at == std::string::npos) return tb;
  try {
    models::SexpNode node = parser::parse_sexp(std::string_view(text).substr(at));
    tb.title = parser::get_node_value(node, "title");
    tb.date = parser::get_node_value(node, "date");
    tb.rev = parser::get_node_value(node, "rev");
    tb.company = parser::get_node_value(node, "company");
    for (const models::SexpNode& item : node.items())
      if (item.has_tag("comment") && item.size() >= 3 && item[2].is_leaf() && !item[2].text().empty())
        tb.comments.emplace_back(item[2].text());
  } catch (const std::exception&) {
  }
  return tb;
}

fs::path project_in_folder(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".kicad_pro" && e.is_regular_file(ec)) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  if (found.empty())
    throw InputError("No KiCad project (.kicad_pro) in folder: " + dir.string(), "",
                     "Give the project file, the folder that holds it, or a schematic (.kicad_sch)");
  if (found.size() > 1) {
    std::vector<std::string> names;
    for (const auto& p : found) names.push_back(p.filename().string());
    throw InputError("Several KiCad projects in folder " + dir.string() + ": " + util::join(names, ", "), "",
                     "Give the project file (.kicad_pro) to use");
  }
  return found.front();
}

std::string stem_of(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  if (fs::is_directory(p, ec)) return (fs::absolute(p, ec) / "").lexically_normal().parent_path().filename().string();
  return p.stem().string();
}

}  // namespace

bool is_project_path(const fs::path& path) {
  std::error_code ec;
  return path.extension() == ".kicad_pro" || fs::is_directory(path, ec);
}

ProjectInput resolve_project(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec))
    throw InputError("Project not found: " + path.string(), "", "Check the path and try again");
  ProjectInput in;
  in.project_file = fs::is_directory(path, ec) ? project_in_folder(path) : path;
  in.name = in.project_file.stem().string();
  models::KicadProject pro;
  try {
    pro = parser::parse_kicad_pro(in.project_file);
  } catch (const std::exception& e) {
    throw InputError("Cannot read KiCad project: " + in.project_file.string(), e.what(),
                     "Check that the file is a KiCad 6 or later project (.kicad_pro)");
  }
  const fs::path dir = in.project_file.parent_path();
  in.root_schematic = dir / (in.name + ".kicad_sch");
  if (!fs::exists(in.root_schematic, ec))
    throw InputError("Root schematic of the project not found: " + in.root_schematic.string(), "",
                     "A KiCad project's root schematic has the project's name (" + in.name + ".kicad_sch)");
  for (const std::string& candidate : bom_candidates(in.name))
    if (fs::is_regular_file(dir / candidate, ec)) {
      in.bom = dir / candidate;
      break;
    }

  TitleBlock tb = read_title_block(in.root_schematic);
  auto x = [&](const std::string& s) { return util::strip(expand(s, pro, in.name)); };
  models::DFMEAHeader& h = in.header;
  h.product_name = x(tb.title);
  if (h.product_name.empty()) h.product_name = in.name;
  h.model_year = x(tb.rev);
  if (h.model_year.empty()) h.model_year = first_variable(pro, "revision_variables");
  h.company_name = x(tb.company);
  if (h.company_name.empty()) h.company_name = first_variable(pro, "company_variables");
  h.fmea_id = first_variable(pro, "fmea_id_variables");
  // The schematic's own revision and date tell which drawing the FMEA was drafted from.
  std::string doc = in.root_schematic.filename().string();
  if (!h.model_year.empty()) doc += " rev " + h.model_year;
  if (std::string date = x(tb.date); !date.empty()) doc += ", " + date;
  for (const std::string& c : tb.comments)
    if (std::string v = x(c); !v.empty()) doc += "; " + v;
  h.related_documents = doc;
  return in;
}

void apply_project(PipelineConfig& config, const ProjectInput& project) {
  config.project_path = project.project_file.string();
  // A schematic named besides the project (another sheet of it, say) is the caller's choice.
  if (config.schematic_path.empty() || is_project_path(config.schematic_path))
    config.schematic_path = project.root_schematic.string();
  if (config.bom_path.empty() && project.bom) config.bom_path = project.bom->string();
  models::DFMEAHeader& h = config.header;
  auto take = [](std::string& field, const std::string& value) {
    if (util::strip(field).empty()) field = value;
  };
  take(h.product_name, project.header.product_name);
  take(h.model_year, project.header.model_year);
  take(h.company_name, project.header.company_name);
  take(h.fmea_id, project.header.fmea_id);
  take(h.related_documents, project.header.related_documents);
}

fs::path default_output_path(const PipelineConfig& config) {
  std::string input = !config.project_path.empty()     ? config.project_path
                      : !config.schematic_path.empty() ? config.schematic_path
                                                       : config.bom_csv_path;
  fs::path p(input);
  std::error_code ec;
  fs::path dir = fs::is_directory(p, ec) ? p : p.parent_path();
  return dir / (stem_of(input) + "-dfmea.xlsx");
}

fs::path default_report_path(const fs::path& workbook) {
  fs::path p = workbook;
  p.replace_extension(".md");
  return p;
}

}  // namespace engine::pipeline
