#!/usr/bin/env python3
"""Compiles gettext catalogues into the C++ tables text/Language.cpp looks texts up in.

Each catalogue's code is its Language header ("de", "pt_BR"), its name the X-Language-Name
header, its plural rule the Plural-Forms expression (C syntax, which is also C++). Untranslated
and fuzzy entries are left out, so their texts show in English. A translation whose placeholders
differ from the English text's stops the build: it would show a "{name}" nobody fills, or drop a
value.

Usage: po_tables.py [--template POT --leave-out PREFIX...] OUT.cpp CATALOGUE.po...

With --leave-out, a message the template's references (#: lines) place only in files under the
given prefixes ("cli/") is left out of every table: a program that compiles none of those files
(the web page, the Windows program) never looks it up, and would carry it for nothing.
"""

import re
import sys

import pofile


def cxx(text):
    out = []
    for ch in text.encode("utf-8"):
        c = chr(ch)
        if c == "\\" or c == '"':
            out.append("\\" + c)
        elif 32 <= ch < 127:
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def unused_ids(template, prefixes):
    """The ids whose every source lies under one of prefixes."""
    _, entries = pofile.read(template)
    unused = set()
    for e in entries:
        sources = [ref.rsplit(":", 1)[0] if re.search(r":\d+$", ref) else ref
                   for c in e.comments if c.startswith("#:") for ref in c[2:].split()]
        if sources and all(any(src.startswith(p) for p in prefixes) for src in sources):
            unused.add(e.id)
    return unused


def main():
    args = sys.argv[1:]
    template, prefixes = None, []
    while args and args[0].startswith("--"):
        if args[0] == "--template" and len(args) > 1:
            template, args = args[1], args[2:]
        elif args[0] == "--leave-out" and len(args) > 1:
            prefixes.append(args[1])
            args = args[2:]
        else:
            sys.exit(f"po_tables.py: unknown option {args[0]}")
    if prefixes and not template:
        sys.exit("po_tables.py: --leave-out needs --template")
    if len(args) < 1:
        sys.exit(__doc__)
    out_path, paths = args[0], args[1:]
    left_out = unused_ids(template, prefixes) if prefixes else set()
    problems = []
    catalogues = []
    for path in paths:
        header, entries = pofile.read(path)
        code = header.get("Language", "")
        if not re.fullmatch(r"[a-z]{2,3}(_[A-Z]{2})?", code):
            problems.append(f"{path}: Language header '{code}' is not ll or ll_CC")
            continue
        m = re.search(r"plural\s*=\s*(.*?);?\s*$", header.get("Plural-Forms", "plural=(n != 1);"))
        rule = m.group(1) if m else "(n != 1)"
        if not re.fullmatch(r"[n0-9 ()<>=!&|?:%]+", rule):
            problems.append(f"{path}: plural rule '{rule}' is not a plain expression of n")
            continue
        kept = []
        for e in entries:
            if not e.translated or e.id in left_out:
                continue
            want = pofile.placeholders(e.id) | pofile.placeholders(e.plural)
            for n, form in sorted(e.forms.items()):
                got = pofile.placeholders(form)
                # a plural form may leave the count out ("one" for {count} == 1 in some languages)
                if got != want and not (e.plural and got == want - {"count"}):
                    problems.append(f"{path}: '{e.id}' form {n} has placeholders {sorted(got)}, "
                                    f"the English has {sorted(want)}")
            kept.append(e)
        kept.sort(key=lambda e: (e.id.encode("utf-8"), e.plural.encode("utf-8")))
        catalogues.append((code, header.get("X-Language-Name", code), rule, kept))
    if problems:
        sys.stderr.write("\n".join(problems) + "\n")
        sys.exit(1)
    catalogues.sort(key=lambda c: c[0])

    w = ["// Written by po/tools/po_tables.py from po/*.po at build time.",
         '#include "text/CatalogueData.h"', "",
         "namespace padwright::text::detail {", "", "namespace {", ""]
    for i, (code, name, rule, kept) in enumerate(catalogues):
        for j, e in enumerate(kept):
            forms = ", ".join(cxx(e.forms[n]) for n in sorted(e.forms))
            w.append(f"constexpr std::string_view kForms{i}_{j}[] = {{{forms}}};")
        w.append(f"constexpr Entry kEntries{i}[] = {{")
        for j, e in enumerate(kept):
            w.append(f"    {{{cxx(e.id)}, {cxx(e.plural)}, kForms{i}_{j}}},")
        if not kept:
            w.append('    {"", "", {}},')
        w.append("};")
        w.append(f"unsigned Plural{i}([[maybe_unused]] unsigned long n) {{ return static_cast<unsigned>({rule}); }}")
        w.append("")
    w.append("const Catalogue kCatalogues[] = {")
    for i, (code, name, rule, kept) in enumerate(catalogues):
        entries = f"kEntries{i}" if kept else "{}"
        w.append(f"    {{{cxx(code)}, {cxx(name)}, {entries}, Plural{i}}},")
    w += ["};", "", "}  // namespace", "",
          "std::span<const Catalogue> Catalogues() { return kCatalogues; }", "",
          "}  // namespace padwright::text::detail", ""]
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(w))


if __name__ == "__main__":
    main()
