// A small JSON reader for the tests: enough to parse VELSA's JSON back and look inside.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace velsa::test {

struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>>
      value;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
  double number() const { return std::get<double>(value); }
  bool boolean() const { return std::get<bool>(value); }
  const std::string& text() const { return std::get<std::string>(value); }
  const std::vector<Json>& array() const { return std::get<std::vector<Json>>(value); }
  const Json& operator[](const std::string& key) const {
    const auto& object = std::get<std::map<std::string, Json>>(value);
    const auto it = object.find(key);
    if (it == object.end()) throw std::runtime_error("no key " + key);
    return it->second;
  }
  const Json& operator[](std::size_t i) const { return array().at(i); }
  bool has(const std::string& key) const {
    return std::get<std::map<std::string, Json>>(value).count(key) != 0;
  }
};

// Parses a whole JSON text; throws std::runtime_error on anything malformed.
Json parse_json(const std::string& text);

}  // namespace velsa::test
