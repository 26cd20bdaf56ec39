#!/usr/bin/env python3
"""Checks a command-line report (the --json output) against app/cli/report.schema.json and
prints the facts the e2e script compares with what it seeded.

    cli_report.py REPORT.json EXPECTED_EXIT [FIELD ...]

FIELD is a dotted path into the document ("findings.dongleFound", "findings.holders.0.pid");
each is printed on its own line as JSON. Exit status 1 with the reason when the document is
not valid JSON, breaks the schema or has another exit code."""
import json
import os
import re
import sys

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "cli",
                      "report.schema.json")

TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def check(root, s, v, at):
    if "$ref" in s:
        target = root
        for part in s["$ref"].lstrip("#/").split("/"):
            target = target[part]
        return check(root, target, v, at)
    if "type" in s:
        types = s["type"] if isinstance(s["type"], list) else [s["type"]]
        if not any(TYPES[t](v) for t in types):
            return f"{at}: type {types} expected, got {v!r}"
    if "const" in s and v != s["const"]:
        return f"{at}: {s['const']!r} expected, got {v!r}"
    if "enum" in s and v not in s["enum"]:
        return f"{at}: {v!r} not in {s['enum']}"
    if "pattern" in s and isinstance(v, str) and not re.search(s["pattern"], v):
        return f"{at}: {v!r} does not match {s['pattern']}"
    if isinstance(v, dict):
        for r in s.get("required", []):
            if r not in v:
                return f"{at}: {r} missing"
        for k, sub in s.get("properties", {}).items():
            if k in v:
                e = check(root, sub, v[k], f"{at}.{k}")
                if e:
                    return e
        if s.get("additionalProperties") is False:
            for k in v:
                if k not in s.get("properties", {}):
                    return f"{at}: unexpected {k}"
    if isinstance(v, list) and "items" in s:
        for i, item in enumerate(v):
            e = check(root, s["items"], item, f"{at}[{i}]")
            if e:
                return e
    return ""


def main():
    path, expected = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        raw = f.read()
    try:
        doc = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        sys.exit(f"{path}: not one UTF-8 JSON document: {e}: {raw[:200]!r}")
    with open(SCHEMA, encoding="utf-8") as f:
        root = json.load(f)
    fault = check(root, root, doc, "$")
    if not fault:
        if doc["exitCode"] == 3:
            fault = "" if "needsElevation" in doc["findings"] else "$.findings: needsElevation missing"
        else:
            fault = check(root, root["$defs"][doc["verb"]], doc["findings"], "$.findings")
    if fault:
        sys.exit(f"{path}: {fault}")
    if doc["exitCode"] != expected:
        sys.exit(f"{path}: exit code {doc['exitCode']} in the document, {expected} expected")
    for field in sys.argv[3:]:
        v = doc
        for part in field.split("."):
            v = v[int(part)] if isinstance(v, list) else v.get(part)
        print(json.dumps(v, ensure_ascii=False))


if __name__ == "__main__":
    main()
