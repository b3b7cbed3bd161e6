#!/usr/bin/env python3
"""kyfetch's man page and `kyfetch --help` agree: every option --help names
appears in the man page, and the man page's EXIT STATUS lists exactly the
statuses of --help's table (which the tools' tests hold to kyfetch's own
exit table), each with the same text, in the same order.

usage: check_man_page.py KYFETCH MANPAGE
"""
import re
import subprocess
import sys


def roff_escaped(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def plain(roff):
    text = re.sub(r"\\f[BIRP]", "", roff)
    return text.replace("\\-", "-").replace("\\e", "\\")


def help_options(lines):
    """Every option name on --help's option lines (before the description)."""
    names = []
    for line in lines:
        if line.startswith("Exit status"):
            break
        match = re.match(r"^ {2,6}(-\S.*)$", line)
        if not match:
            continue
        head = match.group(1).split("  ")[0]
        names += re.findall(r"(?<![\w-])--?[A-Za-z0-9#][-A-Za-z0-9]*", head)
    return names


def help_exit_table(lines):
    start = next(i for i, line in enumerate(lines) if line.startswith("Exit status"))
    rows = []
    for line in lines[start + 1:]:
        match = re.match(r"^ +(\d+) (.*)$", line)
        if match:
            rows.append([match.group(1), match.group(2).strip()])
        elif line.strip():
            rows[-1][1] += " " + line.strip()
    return rows


def man_exit_table(roff):
    section = roff.split(".SH EXIT STATUS", 1)[1].split("\n.SH ", 1)[0]
    return [list(row) for row in re.findall(r"^\.TP\n\.B (\d+)\n(.*)$", section, re.M)]


def main():
    kyfetch, man_path = sys.argv[1], sys.argv[2]
    helped = subprocess.run([kyfetch, "--help"], capture_output=True, text=True)
    if helped.returncode != 0:
        sys.exit("kyfetch --help exited %d" % helped.returncode)
    lines = helped.stdout.split("\n")
    with open(man_path, encoding="utf-8") as file:
        roff = file.read()
    text = plain(roff)
    faults = []

    options = help_options(lines)
    if len(options) < 40:
        faults.append("only %d options read from --help" % len(options))
    for name in options:
        if not re.search(r"(?<![\w-])" + re.escape(name) + r"(?![\w-])", text):
            faults.append("option %s of --help is not in the man page" % name)

    helped_rows = help_exit_table(lines)
    man_rows = [[code, plain(words)] for code, words in man_exit_table(roff)]
    if len(helped_rows) < 20:
        faults.append("only %d exit statuses read from --help" % len(helped_rows))
    if helped_rows != man_rows:
        faults.append("EXIT STATUS differs from --help:\n  --help: %s\n  man:    %s"
                      % (helped_rows, man_rows))
    for code, words in helped_rows:
        if ".TP\n.B %s\n%s\n" % (code, roff_escaped(words)) not in roff:
            faults.append("exit status %s is not written as .TP/.B %s/%s" % (code, code, words))

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
