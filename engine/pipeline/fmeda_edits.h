// A reviewer's edits of the FMEDA sheet kept across regeneration: the mechanism, its coverage and
// the latent flag of a part's mode. Each row carries its identity and the fingerprint of those
// cells as drafted in two hidden columns; a row whose cells no longer match the fingerprint was
// edited, and its cells win over the new draft, as the team's cells do on the main sheet.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "engine/models/fmeda.h"

namespace engine::xlsx {
class Workbook;
}

namespace engine::pipeline {

struct FmedaEdit {
  std::string mechanism;    // the mechanism's text as the reviewer left it (empty: removed)
  double dc_percent = 0.0;  // the coverage credited; 0: none
  bool latent = false;      // the mode switches a mechanism off unnoticed
};

// The edited rows of the workbook's FMEDA sheet (either language) by row key; none when the
// workbook has no FMEDA sheet of ours.
std::map<std::string, FmedaEdit> read_fmeda_edits(const xlsx::Workbook& workbook);

// Puts the edits on the rows of the same key, with the fault class and λ split the edited cells
// give (the sheet's own formulas), keeps the drafted cells' fingerprint on those rows so a later
// run still sees the edit, and sums each goal again. Returns the number of rows edited.
int apply_fmeda_edits(models::FmedaResult& fmeda, const std::map<std::string, FmedaEdit>& edits);

// The two together for the workbook at `earlier`, the one this run replaces; a workbook that
// cannot be read keeps nothing (the main sheet's merge has already told why).
int keep_fmeda_edits(models::FmedaResult& fmeda, const std::filesystem::path& earlier);

}  // namespace engine::pipeline
