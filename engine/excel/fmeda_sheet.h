// The FMEDA sheet of the workbook: one block per safety goal with a row per mode of every
// safety-related part and the goal's metrics against the ASIL targets. The fault class, the λ
// columns and the metrics are formulas (with their values stored), so the sheet recomputes when a
// reviewer edits a coverage or a flag.
#pragma once

#include <xlsxwriter.h>

#include <functional>
#include <string>
#include <string_view>

#include "engine/models/fmeda.h"

namespace engine::excel {

// The reviewer's cells of a row (mechanism, coverage, latent flag) and the two hidden columns
// that let a later run keep their edits: the row's identity within its goal and the fingerprint
// of those cells as drafted. 1-based columns.
inline constexpr int FMEDA_MECHANISM_COLUMN = 11;  // K
inline constexpr int FMEDA_DC_COLUMN = 12;         // L
inline constexpr int FMEDA_LATENT_COLUMN = 16;     // P
inline constexpr int FMEDA_KEY_COLUMN = 18;        // R
inline constexpr int FMEDA_DRAFT_COLUMN = 19;      // S
inline constexpr std::string_view FMEDA_KEY_HEADER = "faultweave:fmeda-key";
inline constexpr std::string_view FMEDA_DRAFT_HEADER = "faultweave:fmeda-draft";

// "end_effect,...|reference|mode id": the goal by the end effects it names (sorted), the part, the mode.
std::string fmeda_row_key(const models::SafetyGoal& goal, const models::FmedaRow& row);
// The fingerprint of the reviewer's cells as they read: mechanism text, coverage, latent flag.
std::string fmeda_cells_fingerprint(std::string_view mechanism, double dc_percent, bool latent);
// The same of a row as the sheet writes it.
std::string fmeda_row_fingerprint(const models::FmedaRow& row);

// The page header and footer, in the page mini-language, that the workbook's other sheets print.
struct FmedaPageTexts {
  std::string header, footer;
};

// `t` translates the keys of excel.fmeda.* into the workbook's language. The sheet prints A3
// landscape, one page wide, the first goal's column headings repeated on every page (every goal's
// table has the same columns), wrapped texts in rows tall enough to show them.
void write_fmeda_sheet(lxw_workbook* workbook, lxw_worksheet* sheet, const models::FmedaResult& fmeda,
                       const std::function<std::string(const std::string&)>& t, const FmedaPageTexts& page = {});

}  // namespace engine::excel
