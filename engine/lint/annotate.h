// A copy of the linted workbook with the findings in it: each finding a cell comment (its stable
// key and id first) and the cell highlighted by severity, through conditional formats so that the
// sheet's own cell styles stay as they were. Everything else in the file is copied unchanged.
#pragma once

#include <filesystem>

#include "engine/lint/runner.h"

namespace engine::lint {

// Throws InputError when the source cannot be read, OutputError when the copy cannot be written.
// A sheet that already carries comments or a legacy drawing keeps them and gets highlights only.
void annotate_workbook(const std::filesystem::path& source, const std::filesystem::path& target, const LintRun& run);

}  // namespace engine::lint
