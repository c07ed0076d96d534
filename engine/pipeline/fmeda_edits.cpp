/*
 * Carries a reviewer's changes from an earlier workbook's FMEDA sheet into a newly drafted result.
 * Reading picks out rows whose visible cells no longer give their stored fingerprint; applying
 * finds the same rows by key, recomputes their failure rates and sums the goals they belong to.
 * Both sides must build keys and fingerprints with the same excel functions, or edits are lost or
 * untouched rows look edited.
 */
#include "engine/pipeline/fmeda_edits.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/excel/fmeda_sheet.h"
#include "engine/fmea/fmeda.h"
#include "engine/i18n/dictionary.h"
#include "engine/xlsx/xlsx.h"

namespace engine::pipeline {

namespace {

const xlsx::Worksheet* find_fmeda_sheet(const xlsx::Workbook& wb) {
  for (i18n::Locale locale : {i18n::Locale::EN, i18n::Locale::JA})
    if (const xlsx::Worksheet* ws = wb.find_sheet(i18n::t("excel.sheet.fmeda", locale))) return ws;
  return nullptr;
}

// A number cell as a number; a number typed as text ("60", "60 %") read the way the formulas
// would not, so it counts as 0 only when it holds no digits at all.
double number_of(const xlsx::Cell& c, const std::string& text) {
  if (c.kind == xlsx::CellKind::NUMBER || c.kind == xlsx::CellKind::BOOLEAN) return c.number;
  try {
    std::size_t used = 0;
    // stod takes the leading number and ignores what follows, so "60 %" gives 60; text that does
    // not start with a number throws and gives 0.
    const double v = std::stod(text, &used);
    return used > 0 ? v : 0.0;
  } catch (const std::exception&) {
    return 0.0;
  }
}

}  // namespace

std::map<std::string, FmedaEdit> read_fmeda_edits(const xlsx::Workbook& wb) {
  std::map<std::string, FmedaEdit> out;
  const xlsx::Worksheet* ws = find_fmeda_sheet(wb);
  if (!ws) return out;
  for (int r = 1; r <= ws->max_row(); ++r) {
    const std::string key = ws->text(r, excel::FMEDA_KEY_COLUMN);
    const std::string drafted = ws->text(r, excel::FMEDA_DRAFT_COLUMN);
    // The scan starts at row 1, so rows without a key or fingerprint, and the header row itself,
    // are passed over here.
    if (key.empty() || drafted.empty() || key == excel::FMEDA_KEY_HEADER) continue;
    FmedaEdit e;
    e.mechanism = ws->text(r, excel::FMEDA_MECHANISM_COLUMN);
    e.dc_percent = number_of(ws->cell(r, excel::FMEDA_DC_COLUMN), ws->text(r, excel::FMEDA_DC_COLUMN));
    e.latent = number_of(ws->cell(r, excel::FMEDA_LATENT_COLUMN), ws->text(r, excel::FMEDA_LATENT_COLUMN)) == 1.0;
    if (excel::fmeda_cells_fingerprint(e.mechanism, e.dc_percent, e.latent) != drafted) out[key] = std::move(e);
  }
  return out;
}

int apply_fmeda_edits(models::FmedaResult& fmeda, const std::map<std::string, FmedaEdit>& edits) {
  using models::FaultClass;
  int applied = 0;
  for (models::FmedaGoalResult& g : fmeda.goals) {
    bool any = false;
    for (models::FmedaRow& r : g.rows) {
      const auto it = edits.find(excel::fmeda_row_key(g.goal, r));
      if (it == edits.end()) continue;
      const FmedaEdit& e = it->second;
      // Must come before the changes below: a fingerprint taken afterwards would match the edited
      // cells, and the next run would see no edit.
      if (r.draft_fingerprint.empty()) r.draft_fingerprint = excel::fmeda_row_fingerprint(r);
      if (e.mechanism != r.mechanism_name) {
        r.mechanism_name = e.mechanism;
        r.mechanism_id.clear();  // the reviewer's own, or none
      }
      r.dc_percent = e.dc_percent;
      // All four are cleared first, so that no share from the drafted fault class survives.
      r.spf_fit = r.rf_fit = r.mpf_detected_fit = r.mpf_latent_fit = 0.0;
      if (r.violates) {
        r.fault_class = e.dc_percent > 0 ? FaultClass::RESIDUAL : FaultClass::SINGLE_POINT;
        // With a mode of 10 FIT and 60 % coverage, 4 FIT are residual and 6 detected; with no
        // coverage all 10 are single-point.
        r.rf_fit = e.dc_percent > 0 ? r.mode_fit * (1.0 - e.dc_percent / 100.0) : 0.0;
        r.spf_fit = e.dc_percent > 0 ? 0.0 : r.mode_fit;
        r.mpf_detected_fit = r.mode_fit * e.dc_percent / 100.0;
      } else {
        r.fault_class = e.latent ? FaultClass::MULTIPLE_POINT_LATENT : FaultClass::SAFE;
        r.mpf_latent_fit = e.latent ? r.mode_fit : 0.0;
      }
      any = true;
      ++applied;
    }
    if (any) fmea::sum_fmeda_goal(g, fmeda.lifetime_hours);
  }
  return applied;
}

int keep_fmeda_edits(models::FmedaResult& fmeda, const std::filesystem::path& earlier) {
  try {
    return apply_fmeda_edits(fmeda, read_fmeda_edits(xlsx::Workbook::open(earlier)));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace engine::pipeline
