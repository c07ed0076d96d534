// The table behind an enum's to_string and parse_ functions: each value with the one text it is
// written as in JSON, workbooks and the knowledge package. Internal to engine/models.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace engine::models::detail {

template <typename E>
struct Name {
  E value;
  std::string_view text;
};

template <typename E, std::size_t N>
std::string_view text_of(const Name<E> (&table)[N], E value) {
  for (const auto& e : table)
    if (e.value == value) return e.text;
  return {};
}

template <typename E, std::size_t N>
std::optional<E> value_of(const Name<E> (&table)[N], std::string_view text) {
  for (const auto& e : table)
    if (e.text == text) return e.value;
  return std::nullopt;
}

}  // namespace engine::models::detail
