#!/usr/bin/env python3
"""man_include.py PROGRAM DIR

Prepares help2man's input for PROGRAM from its own --help text, so the manual
page says what the program prints:
  DIR/NAME.h2m   the include file: SYNOPSIS from the whole usage block
                 (help2man takes only its first line, and only when it reads
                 "Usage:"), and, when --help lists commands, a COMMANDS
                 section with each command's --help;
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
            text += f'.SS "{cmd}"\n.nf\n{roff(run_help(program, cmd))}.fi\n'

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
