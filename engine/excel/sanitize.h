// Texts a spreadsheet would read as a formula ("=", "+", "-", "@", tab, carriage return first).
// The workbook writer stores every text as a string cell, which a spreadsheet shows as written and
// never evaluates, so such a text is written unchanged; no apostrophe is added to the value.
// Workbooks written by earlier builds hold such texts behind an apostrophe; a reader takes it off.
#pragma once

#include <string>
#include <string_view>

namespace engine::excel {

bool reads_as_formula(std::string_view value);
// `value` without the apostrophe an earlier build put before a text that reads as a formula;
// any other text unchanged.
std::string without_formula_quote(std::string_view value);

}  // namespace engine::excel
