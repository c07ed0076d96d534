// The FMEDA sheet of the workbook: one block per safety goal with a row per mode of every
// safety-related part and the goal's metrics against the ASIL targets. The fault class, the λ
// columns and the metrics are formulas (with their values stored), so the sheet recomputes when a
// reviewer edits a coverage or a flag.
#pragma once

#include <xlsxwriter.h>

#include <functional>
#include <string>

#include "engine/models/fmeda.h"

namespace engine::excel {

// `t` translates the keys of excel.fmeda.* into the workbook's language.
void write_fmeda_sheet(lxw_workbook* workbook, lxw_worksheet* sheet, const models::FmedaResult& fmeda,
                       const std::function<std::string(const std::string&)>& t);

}  // namespace engine::excel
