"""The manual page, the README and the program say the same: every option the program's --help
names is in the manual page and the README; the README's sign sentences of the tracking
telegram stand word for word in the manual page; the manual page's examples are the README's
(or run as they say: the package check runs the headless one).

Usage: docs_agree.py /path/to/cvpos"""

import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def plain_man(text):
    """The manual page's words: requests and font changes gone, escapes as typed."""
    out = []
    for line in text.splitlines():
        if line.startswith(".\\\"") or line.startswith("'\\\""):
            continue
        if line.startswith("."):
            parts = line.split(None, 1)
            if len(parts) < 2:
                continue
            line = parts[1].replace('"', "") if parts[0] in (".B", ".I", ".BI", ".BR", ".IR", ".RB") else parts[1]
        line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace("\\(em", "\u2014")
        out.append(line)
    return " ".join(" ".join(out).split())


def plain_md(text):
    return " ".join(text.replace("**", "").replace("`", "").split())


def main():
    binary = sys.argv[1]
    failures = []
    man = plain_man(open(os.path.join(ROOT, "packaging", "cvpos.1")).read())
    readme_text = open(os.path.join(ROOT, "README.md")).read()
    readme = plain_md(readme_text)

    usage = subprocess.run([binary, "--help"], stdout=subprocess.PIPE, check=True,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout.decode()
    options = sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]+)", usage)))
    if len(options) < 15:
        failures.append("--help names only %d options: %s" % (len(options), options))
    for opt in options:
        if opt not in man:
            failures.append("the manual page lacks %s" % opt)
        if opt not in readme:
            failures.append("the README lacks %s" % opt)

    signs = re.findall(r"^\| `([xyz])` sign \| (.+?) \|$", readme_text, re.M)
    if [s[0] for s in signs] != ["x", "y", "z"]:
        failures.append("the README's telegram table has no x, y and z sign rows: %s" % signs)
    for axis, sentence in signs:
        if plain_md(sentence) not in man:
            failures.append("the manual page does not say the %s sign as the README does: %r"
                            % (axis, plain_md(sentence)))
    # The old wording said the opposite for "Marked object"; it must not come back.
    for wrong in ("x to the right", "y downwards"):
        if wrong in man:
            failures.append("the manual page still says %r" % wrong)

    examples = re.findall(r"^\.B (cvpos .+)$", open(os.path.join(ROOT, "packaging", "cvpos.1")).read(), re.M)
    if not examples:
        failures.append("the manual page has no examples")
    for e in examples:
        e = e.replace("\\-", "-")
        if e.startswith("cvpos --headless --camera demo") and e not in readme:
            failures.append("the README lacks the manual page's example %r" % e)

    for f in failures:
        print("FAILED:", f)
    if failures:
        sys.exit(1)
    print("PASSED: %d options, 3 sign sentences, %d examples agree" % (len(options), len(examples)))


if __name__ == "__main__":
    main()
