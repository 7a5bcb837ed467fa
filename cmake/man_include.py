#!/usr/bin/env python3
"""man_include.py PROGRAM DIR

Prepares help2man's input for PROGRAM from its own --help text, so the manual
page says what the program prints:
  DIR/NAME.h2m   the include file: SYNOPSIS from the whole usage block
                 (help2man takes only its first line, and only when it reads
                 "Usage:"), and, when --help lists commands, a COMMANDS
                 section with each command's --help as filled text (options
                 as tagged paragraphs), which any width can show;
  DIR/bin/NAME   a stand-in for help2man to run: prints the --help text
                 without the usage block, which SYNOPSIS now holds.
"""
import os
import re
import subprocess
import sys


def run_help(*args):
    done = subprocess.run(list(args) + ["--help"], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} --help failed ({done.returncode}): {done.stderr}")
    return done.stdout


def roff(text):
    # A backslash is \e, a hyphen \- (a minus sign, as in options); a line
    # starting with '.' or '\'' would be a request.
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"(?m)^([.'])", r"\\&\1", text)


ITEM = re.compile(r"^ {1,4}(\S.*?)(?: {2,}(\S.*))?$")


def help_to_roff(help_text):
    """A command's --help as filled roff, so that the page fits any width:
    the usage alternatives one per line, an indented "TERM  text" line (an
    option or a subcommand) and the deeper-indented lines under it as a
    tagged paragraph, everything else as running text."""
    out = []
    lines = help_text.rstrip("\n").split("\n")
    i = 0
    while i < len(lines) and lines[i].strip() and (i == 0 or re.match(r"^\s+\S*qzisp", lines[i])):
        line = re.sub(r"(?i)^usage:\s*", "", lines[i].strip())
        out.append(".br" if i else ".PP")
        out.append(f"\\fB{roff(line)}\\fR")
        i += 1
    in_item = False
    for line in lines[i:]:
        if not line.strip():
            out.append(".PP")
            in_item = False
            continue
        depth = len(line) - len(line.lstrip(" "))
        m = ITEM.match(line)
        if m and depth <= 4 and (m.group(2) or m.group(1).startswith("-")):
            # Two short options may share a line: "--a X  text   --b Y  text".
            items = [(m.group(1), m.group(2))]
            pair = re.match(r"^(.*?) {3,}(-\S.*?) {2,}(\S.*)$", m.group(2) or "")
            if pair:
                items = [(m.group(1), pair.group(1)), (pair.group(2), pair.group(3))]
            for term, desc in items:
                out.append(".TP")
                out.append(f"\\fB{roff(term)}\\fR")
                if desc:
                    out.append(roff(desc))
            in_item = True
        elif in_item and depth > 4:
            out.append(roff(line.strip()))
        else:
            if in_item:
                out.append(".PP")
                in_item = False
            out.append(roff(line.strip()))
    return "\n".join(out) + "\n"


def main():
    program, out_dir = sys.argv[1], sys.argv[2]
    name = os.path.basename(program)
    top = run_help(program)

    block = re.search(r"(?im)^usage: .*(?:\n[ \t]+\S.*)*", top)
    if not block:
        sys.exit(f"{program} --help shows no usage line")
    lines = [line.strip() for line in block.group(0).split("\n")]
    lines[0] = re.sub(r"(?i)^usage:\s*", "", lines[0])
    synopsis = []
    for line in lines:
        if synopsis and not line.startswith(name + " ") and line != name:
            synopsis[-1] += " " + line  # continues the alternative above
        else:
            synopsis.append(line)
    text = "[SYNOPSIS]\n" + "\n.br\n".join(roff(s) for s in synopsis) + "\n"

    commands = []
    listing = re.search(r"(?m)^commands:\n((?:  \S.*\n)+)", top)
    if listing:
        commands = re.findall(r"(?m)^  ([a-z][a-z-]*)  ", listing.group(1))
    if commands:
        text += "[COMMANDS]\n"
        for cmd in commands:
            text += f'.SS "{cmd}"\n{help_to_roff(run_help(program, cmd))}'

    os.makedirs(os.path.join(out_dir, "bin"), exist_ok=True)
    with open(os.path.join(out_dir, name + ".h2m"), "w", encoding="utf-8") as f:
        f.write(text)
    body = top[: block.start()] + top[block.end():].lstrip("\n")
    help_file = os.path.join(out_dir, name + ".help")
    with open(help_file, "w", encoding="utf-8") as f:
        f.write(body)
    stand_in = os.path.join(out_dir, "bin", name)
    with open(stand_in, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nexec cat '{help_file}'\n")
    os.chmod(stand_in, 0o755)


if __name__ == "__main__":
    main()
