#!/usr/bin/env python3
"""Checks a support page with an HTML5 parser: well-formed (no parse error at all), UTF-8,
and inert: no script or other active or embedding element, no event-handler attribute, no
style that fetches, and every link relative and inside the page's folder.

    support_page_check.py PAGE [--lang en|zh-CN] [--text STRING ...] [--links-in FOLDER]

--text: the page's text (what a reader sees) must hold STRING (repeatable).
--links-in: every link must name an existing file under FOLDER (the unpacked zip).
Exit status 1 with every reason when the page fails."""
import argparse
import os
import re
import sys
import urllib.parse

import html5lib

ACTIVE = {"script", "iframe", "frame", "frameset", "object", "embed", "applet", "link", "base",
          "form", "input", "button", "textarea", "select", "svg", "math", "img", "picture",
          "audio", "video", "source", "track", "canvas", "noscript", "template", "portal", "meta"}
URL_ATTRS = {"href", "src", "srcset", "action", "formaction", "poster", "data", "background",
             "cite", "longdesc", "ping", "xlink:href", "manifest", "codebase"}
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.\-]*:")
FETCHING_CSS = re.compile(r"url\s*\(|@import|expression\s*\(|image-set\s*\(", re.I)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("page")
    ap.add_argument("--lang")
    ap.add_argument("--text", action="append", default=[])
    ap.add_argument("--links-in")
    a = ap.parse_args()
    faults = []
    data = open(a.page, "rb").read()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        faults.append(f"not UTF-8: {e}")
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        doc = parser.parse(data, override_encoding="utf-8")
    except html5lib.html5parser.ParseError as e:
        print(f"{a.page}: not well-formed HTML5: {e}", file=sys.stderr)
        return 1
    if not re.search(rb'<meta charset="utf-8">', data[:1024], re.I):
        faults.append("no <meta charset=\"utf-8\"> at the top")

    metas = 0
    links = []
    for el in doc.iter():
        tag = el.tag if isinstance(el.tag, str) else ""
        if tag == "meta":
            metas += 1
            allowed = set(el.attrib) <= {"charset", "name", "content"} and (
                "charset" in el.attrib or el.attrib.get("name") == "viewport")
            if not allowed:
                faults.append(f"<meta {el.attrib}> is not the charset or viewport")
        elif tag in ACTIVE:
            faults.append(f"active or embedding element <{tag}>")
        if tag == "style" and FETCHING_CSS.search(el.text or ""):
            faults.append("the style sheet fetches something")
        for name, value in el.attrib.items():
            n = name.lower()
            if n.startswith("on"):
                faults.append(f"event handler {name}={value!r} on <{tag}>")
            if n == "style" and FETCHING_CSS.search(value):
                faults.append(f"style attribute fetches: {value!r}")
            if n in URL_ATTRS:
                if not (tag == "a" and n == "href"):
                    faults.append(f"URL attribute {name} on <{tag}>")
                    continue
                v = value.strip()
                if SCHEME.match(v) or v.startswith("/") or v.startswith("\\"):
                    faults.append(f"link not relative: {v!r}")
                    continue
                path = urllib.parse.unquote(v.split("#", 1)[0].split("?", 1)[0])
                if ".." in path.split("/"):
                    faults.append(f"link leaves the folder: {v!r}")
                    continue
                links.append(path)
    html = doc if doc.tag == "html" else doc.find("html")
    if a.lang and (html is None or html.attrib.get("lang") != a.lang):
        faults.append(f"lang is {html.attrib.get('lang') if html is not None else None!r}, expected {a.lang!r}")
    title = doc.find(".//title")
    if title is None or not (title.text or "").strip():
        faults.append("no title")
    body = doc.find(".//body")
    shown = "".join(body.itertext()) if body is not None else ""
    for t in a.text:
        if t not in shown:
            faults.append(f"the page does not show {t!r}")
    if a.links_in:
        for path in links:
            if not os.path.isfile(os.path.join(a.links_in, path)):
                faults.append(f"link to a missing file: {path!r}")
    for f in faults:
        print(f"{a.page}: {f}", file=sys.stderr)
    if not faults:
        print(f"{a.page}: well-formed and inert ({len(links)} links)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
