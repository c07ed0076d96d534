// What lets a regenerated workbook keep the team's work: each main-sheet row carries its
// identity and a fingerprint of the cells as drafted, in two hidden columns right of the form.
// A later run matches rows by identity and tells a cell the team edited (its text no longer
// matches the fingerprint) from one the tool redrafted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/excel/dfmea_writer.h"
#include "engine/models/dfmea.h"

namespace engine::excel {

// Header texts of the two hidden columns; the first also marks a workbook as one we wrote.
inline constexpr std::string_view ROW_KEY_HEADER = "faultweave:row-key";
inline constexpr std::string_view DRAFT_HASH_HEADER = "faultweave:draft";
// Their column numbers (1-based): AJ and AK, right of the 35 form columns.
inline constexpr int ROW_KEY_COLUMN = 36;
inline constexpr int DRAFT_HASH_COLUMN = 37;
// The identity written for a row the team added itself (its key cell left empty): carried over
// as it stands by every later run, never matched or removed.
inline constexpr std::string_view TEAM_ROW_KEY = "team";
// Characters of the fingerprint per drafted column.
inline constexpr std::size_t FINGERPRINT_CHARS = 6;

// A field's value as the main sheet shows it: ratings as whole numbers ("7"), absent revised
// values empty, coded values (role, confidence, ...) in the words of `shown` (stored as they are
// when it is empty). Unknown fields give "".
std::string field_text(const models::DFMEARow& row, std::string_view field, const Translate& shown = {});

// The row's identity as its key cell holds it: its row_key, followed for a row that lists a
// group of parts by the group's other references ("C12|capacitor_ceramic|flex_crack C13 C14");
// the legacy key of what it shows when it has no row_key.
std::string row_identity(const models::DFMEARow& row);

// The identity of a row in a workbook written before rows carried one: the reference (the focus
// element up to " ("), the role, failure mode and cause as shown.
std::string legacy_row_key(std::string_view focus_element, std::string_view role, std::string_view failure_mode,
                           std::string_view failure_cause);

// Which earlier row each new row continues, given the identities the earlier workbook's rows
// were written with (`legacy`: the keys legacy_row_key gave a workbook without identities); an
// empty identity or the team mark never matches. An identity of ids ("REF|class|mode", with its
// group) meets the new row of the same class and mode whose group holds one of its references,
// its first reference tried first, so a part joining or leaving a group keeps the row. A text
// identity of earlier builds ("REF|class|mode text|cause text") meets the new row that would
// have had it: the same English texts, the reference in its group. Where several earlier rows
// meet one new row, the one whose reference stands first in the new group wins (sheet order
// between equals); the others stay unmatched. One entry per new row, NO_MATCH for a new row.
inline constexpr std::size_t NO_MATCH = static_cast<std::size_t>(-1);
std::vector<std::size_t> match_previous_rows(const std::vector<models::DFMEARow>& rows,
                                             const std::vector<std::string>& previous_identities, bool legacy);

// The fingerprint of one cell's text as written (formula guard applied).
std::string cell_fingerprint(std::string_view written_text);

// FINGERPRINT_CHARS characters per drafted (not editable) column, in column order, of the texts
// as field_text gives them with `shown`.
std::string draft_fingerprint(const models::DFMEARow& row, const Translate& shown = {});

}  // namespace engine::excel
