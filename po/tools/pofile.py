"""Reads gettext .po and .pot files: the header and every entry (id, plural, translations).

Only what Padwright's catalogues use: msgctxt is not used, obsolete (#~) entries are skipped.
"""

import re


class Entry:
    def __init__(self):
        self.id = None
        self.plural = ""
        self.forms = {}  # index -> text
        self.flags = set()
        self.comments = []

    @property
    def translated(self):
        return bool(self.forms) and all(self.forms.values()) and "fuzzy" not in self.flags


def _unquote(line):
    body = line[line.index('"') + 1:line.rindex('"')]
    out, i = [], 0
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            out.append(escapes.get(body[i + 1], body[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read(path):
    """Returns (header dict, list of Entry) without the header entry."""
    entries, cur, field = [], Entry(), None

    def close():
        nonlocal cur
        if cur.id is not None:
            entries.append(cur)
        cur = Entry()

    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip():
                close()
                field = None
                continue
            if line.startswith("#~"):
                continue
            if line.startswith("#,"):
                cur.flags.update(x.strip() for x in line[2:].split(","))
                continue
            if line.startswith("#"):
                cur.comments.append(line)
                continue
            m = re.match(r"(msgid_plural|msgid|msgstr\[(\d+)\]|msgstr)\s", line)
            if m:
                key = m.group(1)
                text = _unquote(line)
                if key == "msgid":
                    if cur.id is not None:
                        close()
                    cur.id, field = text, ("id", None)
                elif key == "msgid_plural":
                    cur.plural, field = text, ("plural", None)
                elif key == "msgstr":
                    cur.forms[0], field = text, ("form", 0)
                else:
                    n = int(m.group(2))
                    cur.forms[n], field = text, ("form", n)
                continue
            if line.lstrip().startswith('"') and field:
                text = _unquote(line)
                kind, n = field
                if kind == "id":
                    cur.id += text
                elif kind == "plural":
                    cur.plural += text
                else:
                    cur.forms[n] += text
    close()
    header = {}
    body = [e for e in entries if e.id != ""]
    for e in entries:
        if e.id == "":
            for hl in e.forms.get(0, "").split("\n"):
                if ":" in hl:
                    k, v = hl.split(":", 1)
                    header[k.strip()] = v.strip()
    return header, body


PLACEHOLDER = re.compile(r"(?<!\{)\{([A-Za-z][A-Za-z0-9_]*)\}")


def placeholders(text):
    return set(PLACEHOLDER.findall(text))
