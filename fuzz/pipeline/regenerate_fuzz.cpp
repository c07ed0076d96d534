// Any bytes as the earlier workbook a run regenerates into: read what a workbook of ours would
// hold and merge it into a small draft. Only the reader's own errors may come out, and every row
// of the draft stays (the team's rows are added to them, never put in their place).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/models/dfmea.h"
#include "engine/pipeline/regenerate.h"
#include "engine/xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  engine::xlsx::ReadLimits limits;
  limits.max_entry_bytes = 8u << 20;
  limits.max_total_bytes = 16u << 20;
  try {
    auto workbook = engine::xlsx::Workbook::from_bytes(bytes, limits);
    auto previous = engine::pipeline::read_previous_workbook(workbook);
    if (!previous) return 0;
    engine::models::DFMEADocument doc;
    for (const char* ref : {"C1", "R1", "=U1"}) {
      engine::models::DFMEARow row;
      row.focus_element = std::string(ref) + " (1u)";
      row.failure_mode = "Open";
      row.failure_cause = "Crack";
      // Keys of ids with a group and the text form of earlier builds, so both ways of matching run.
      row.row_key = engine::models::make_row_key(ref, "capacitor_ceramic", "open");
      row.references = {ref, "C9"};
      row.text_key = engine::models::make_text_row_key(ref, "Capacitor", "Open", "Crack");
      doc.rows.push_back(row);
    }
    const std::size_t drafted = doc.rows.size();
    engine::pipeline::RunRecord run{{}, "2026-01-01 00:00:00", false};
    engine::pipeline::RegenerationSummary summary;
    auto lines = engine::pipeline::merge_previous(doc, *previous, run, engine::i18n::Locale::EN, summary);
    if (doc.rows.size() < drafted || lines.empty() ||
        summary.kept + summary.added != static_cast<int>(drafted))
      __builtin_trap();
  } catch (const engine::xlsx::XlsxError&) {
  }
  return 0;
}
