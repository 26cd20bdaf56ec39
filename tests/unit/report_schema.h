// Checks a command-line report against app/cli/report.schema.json: the keywords that file
// uses (type, const, enum, required, properties, additionalProperties false, items, pattern,
// $ref into $defs), and the findings against the definition named after the verb.
#pragma once

#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>
#include "tests/source_paths.h"

namespace report_schema {

using nlohmann::json;

inline json Load() {
  std::ifstream in(std::string(mendaro::testpaths::SourceDir()) + "/app/cli/report.schema.json");
  return json::parse(in);
}

inline bool TypeIs(const json& v, const std::string& t) {
  if (t == "object") return v.is_object();
  if (t == "array") return v.is_array();
  if (t == "string") return v.is_string();
  if (t == "integer") return v.is_number_integer();
  if (t == "boolean") return v.is_boolean();
  if (t == "null") return v.is_null();
  return false;
}

// Empty when v satisfies s, else where and why not.
inline std::string Check(const json& root, const json& s, const json& v, const std::string& at) {
  if (s.contains("$ref")) {
    const std::string ref = s["$ref"];
    return Check(root, root.at(json::json_pointer(ref.substr(1))), v, at);
  }
  if (s.contains("type")) {
    bool ok = false;
    if (s["type"].is_array()) {
      for (const auto& t : s["type"]) ok = ok || TypeIs(v, t);
    } else {
      ok = TypeIs(v, s["type"]);
    }
    if (!ok) return at + ": type " + s["type"].dump() + " expected, got " + v.dump();
  }
  if (s.contains("const") && v != s["const"]) return at + ": " + s["const"].dump() + " expected";
  if (s.contains("enum")) {
    bool ok = false;
    for (const auto& e : s["enum"]) ok = ok || e == v;
    if (!ok) return at + ": " + v.dump() + " not in " + s["enum"].dump();
  }
  if (s.contains("pattern") && v.is_string() &&
      !std::regex_search(v.get<std::string>(), std::regex(s["pattern"].get<std::string>())))
    return at + ": does not match " + s["pattern"].get<std::string>();
  if (v.is_object()) {
    if (s.contains("required"))
      for (const auto& r : s["required"])
        if (!v.contains(r)) return at + ": " + r.get<std::string>() + " missing";
    if (s.contains("properties"))
      for (const auto& [k, sub] : s["properties"].items())
        if (v.contains(k)) {
          std::string e = Check(root, sub, v[k], at + "." + k);
          if (!e.empty()) return e;
        }
    if (s.contains("additionalProperties") && s["additionalProperties"] == false)
      for (const auto& [k, _] : v.items())
        if (!s["properties"].contains(k)) return at + ": unexpected " + k;
  }
  if (v.is_array() && s.contains("items"))
    for (size_t i = 0; i < v.size(); ++i) {
      std::string e = Check(root, s["items"], v[i], at + "[" + std::to_string(i) + "]");
      if (!e.empty()) return e;
    }
  return "";
}

// The whole document, and its findings against the verb's definition (a run refused for
// elevation only names the verb).
inline std::string CheckReport(const json& doc) {
  const json root = Load();
  std::string e = Check(root, root, doc, "$");
  if (!e.empty()) return e;
  if (doc["exitCode"] == 3)
    return doc["findings"].contains("needsElevation") ? "" : "$.findings: needsElevation missing";
  return Check(root, root["$defs"][doc["verb"].get<std::string>()], doc["findings"], "$.findings");
}

}  // namespace report_schema
