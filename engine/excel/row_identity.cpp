#include "engine/excel/row_identity.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "engine/excel/dfmea_writer.h"

namespace engine::excel {
using models::DFMEARow;

std::string field_text(const DFMEARow& r, std::string_view field, const Translate& shown) {
  const ColumnSpec* column = column_of(field);
  if (column == nullptr) return {};
  const FieldValue v = column->value(r);
  return v.is_number ? std::to_string(v.number) : shown_value(field, *v.text, shown);
}

std::string legacy_row_key(std::string_view focus_element, std::string_view role, std::string_view failure_mode,
                           std::string_view failure_cause) {
  std::string_view ref = focus_element.substr(0, focus_element.find(" ("));
  return models::make_text_row_key(ref, role, failure_mode, failure_cause);
}

namespace {

// An identity of ids has two bars (its parts hold none, nor spaces); the text form has three.
bool is_id_form(std::string_view key) { return std::count(key.begin(), key.end(), '|') == 2; }

// What a written identity is found by: `match`, what two rows of one identity share beside the
// reference ("class|mode", or "class|mode text|cause text" for the text form), and its
// references, the key's own first.
struct Reading {
  bool ids = false;
  std::string_view match;
  std::vector<std::string_view> references;
};

Reading read_identity(std::string_view written) {
  Reading r;
  const std::size_t bar = written.find('|');
  if (bar == std::string_view::npos) return r;
  r.ids = is_id_form(written);
  r.references.push_back(written.substr(0, bar));
  if (!r.ids) {
    r.match = written.substr(bar + 1);
    return r;
  }
  std::size_t end = written.find(' ');
  r.match = written.substr(bar + 1, end == std::string_view::npos ? std::string_view::npos : end - bar - 1);
  while (end != std::string_view::npos) {
    const std::size_t next = written.find(' ', end + 1);
    std::string_view ref =
        written.substr(end + 1, next == std::string_view::npos ? std::string_view::npos : next - end - 1);
    if (!ref.empty()) r.references.push_back(ref);
    end = next;
  }
  return r;
}

// The lookup of one reference under one identity: the form's letter, the match, the reference
// as a key writes it.
std::string lookup(char form, std::string_view match, std::string_view reference) {
  const std::string ref = models::row_key_part(reference);
  std::string key;
  key.reserve(match.size() + ref.size() + 2);
  key += form;
  key.append(match).append(1, '\0').append(ref);
  return key;
}

}  // namespace

std::string row_identity(const DFMEARow& row) {
  if (row.row_key.empty())
    return legacy_row_key(row.focus_element, row.component_role, row.failure_mode, row.failure_cause);
  if (row.references.size() < 2 || !is_id_form(row.row_key)) return row.row_key;
  std::string out = row.row_key;
  const std::string_view own = std::string_view(row.row_key).substr(0, row.row_key.find('|'));
  for (const std::string& ref : row.references) {
    std::string part = models::row_key_part(ref);
    if (part.empty() || part == own) continue;
    out += ' ';
    out += part;
  }
  return out;
}

std::vector<std::size_t> match_previous_rows(const std::vector<DFMEARow>& rows,
                                             const std::vector<std::string>& previous_identities, bool legacy) {
  // Every new row under each of its references, with the reference's place in the row's group.
  struct Entry {
    std::size_t row, place;
  };
  std::unordered_map<std::string, std::vector<Entry>> index;
  index.reserve(rows.size() * 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DFMEARow& row = rows[i];
    if (legacy) {
      const std::string shown =
          legacy_row_key(row.focus_element, row.component_role, row.failure_mode, row.failure_cause);
      index[lookup('L', shown, {})].push_back({i, 0});
      continue;
    }
    const std::string written = row_identity(row);
    const Reading own = read_identity(written);
    if (own.ids)
      for (std::size_t k = 0; k < own.references.size(); ++k)
        index[lookup('I', own.match, own.references[k])].push_back({i, k});
    // The text form the row had in earlier builds, under each reference of its group.
    const std::string_view text = !row.text_key.empty() ? std::string_view(row.text_key)
                                  : own.ids             ? std::string_view()
                                                        : std::string_view(written);
    const Reading earlier = read_identity(text);
    if (earlier.references.empty() || earlier.ids) continue;
    std::vector<std::string_view> group{earlier.references.front()};
    for (const std::string& ref : row.references)
      if (models::row_key_part(ref) != models::row_key_part(group.front())) group.push_back(ref);
    for (std::size_t k = 0; k < group.size(); ++k) index[lookup('T', earlier.match, group[k])].push_back({i, k});
  }

  // Each earlier row with the new rows it may continue, under each of its references in turn.
  struct Want {
    std::size_t previous = 0;
    std::size_t place = 0;   // of the reference it meets its first candidate by, in that row's group
    std::size_t member = 0;  // which of its own references that is
    std::vector<const std::vector<Entry>*> candidates;
  };
  std::vector<Want> wants;
  for (std::size_t j = 0; j < previous_identities.size(); ++j) {
    const std::string& key = previous_identities[j];
    if (key.empty() || key == TEAM_ROW_KEY) continue;
    Want w;
    w.previous = j;
    auto add = [&](const std::string& at, std::size_t member) {
      auto it = index.find(at);
      if (it == index.end()) return;
      if (w.candidates.empty()) {
        w.place = it->second.front().place;
        w.member = member;
      }
      w.candidates.push_back(&it->second);
    };
    if (legacy) {
      add(lookup('L', key, {}), 0);
    } else {
      const Reading r = read_identity(key);
      for (std::size_t k = 0; k < r.references.size(); ++k) add(lookup(r.ids ? 'I' : 'T', r.match, r.references[k]), k);
    }
    if (!w.candidates.empty()) wants.push_back(std::move(w));
  }
  // The earlier row whose reference leads the new group first, then sheet order.
  std::stable_sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) {
    return a.place != b.place ? a.place < b.place : a.member < b.member;
  });

  std::vector<std::size_t> out(rows.size(), NO_MATCH);
  for (const Want& w : wants) {
    bool placed = false;
    for (const auto* list : w.candidates) {
      for (const Entry& e : *list)
        if (out[e.row] == NO_MATCH) {
          out[e.row] = w.previous;
          placed = true;
          break;
        }
      if (placed) break;
    }
  }
  return out;
}

std::string cell_fingerprint(std::string_view text) {
  // FNV-1a, 64 bits, folded into six letters and digits: an edit goes unnoticed with odds of
  // about one in 5e10, and the column stays short beside thousands of rows.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char ch : text) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  static constexpr char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out(FINGERPRINT_CHARS, '0');
  for (std::size_t i = 0; i < FINGERPRINT_CHARS; ++i) {
    out[i] = ALPHABET[h % 62];
    h /= 62;
  }
  return out;
}

std::string draft_fingerprint(const DFMEARow& row, const Translate& shown) {
  std::string out;
  out.reserve(26 * FINGERPRINT_CHARS);
  for (const ColumnSpec& c : COLUMNS()) {
    if (c.editable) continue;
    out += cell_fingerprint(field_text(row, c.field, shown));
  }
  return out;
}

}  // namespace engine::excel
