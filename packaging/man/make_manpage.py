#!/usr/bin/env python3
"""Makes a man page from a program's own --help, so that the two cannot differ.

    make_manpage.py --name osctool-send --summary "send ..." --version 1.0.0 \
        --extra osctool-send.roff --output osctool-send.1.gz -- osctool send

runs "osctool send --help" and writes the page, gzip-compressed as Debian
installs man pages (no time or name in the gzip header, so that the same help
gives the same bytes).

The help is read in the shape both programs print it: a "Usage:" line; option
sections ("Options:", "Positionals:", "Subcommands:") whose items start at
column 2 and whose descriptions may go on in lines indented further; other
sections headed "Name:" on a line of their own ("Examples:", "Files:", ...);
and free text. Free text lines that start at column 0 are filled as
paragraphs, indented lines are kept as they stand (tables, syntax, examples).
Text before the first section and free text after the options go to
DESCRIPTION. The --extra file adds sections the help does not have, as roff:
a line "[SEE ALSO]" starts a section.
"""
import argparse
import gzip
import os
import re
import subprocess
import sys
import time

OPTION_SECTIONS = {"Options": "OPTIONS", "Positionals": "ARGUMENTS", "Subcommands": "COMMANDS"}
HEADER = re.compile(r"^([A-Z][A-Za-z ]*):$")


def escape(text):
    """Text as roff shows it literally."""
    text = text.replace("\\", "\\e")
    text = text.replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def paragraphs(lines):
    """Free text as roff: filled paragraphs, indented lines kept as they stand."""
    out = []
    kept = False
    for line in lines:
        if not line.strip():
            if kept:
                out.append(".fi")
                kept = False
            out.append(".PP")
            continue
        if line.startswith(" "):
            if not kept:
                out.append(".nf")
                kept = True
            out.append(escape(line))
        else:
            if kept:
                out.append(".fi")
                kept = False
            out.append(escape(line))
    if kept:
        out.append(".fi")
    # No empty paragraphs at the ends or twice in a row.
    cleaned = []
    for item in out:
        if item == ".PP" and (not cleaned or cleaned[-1] == ".PP"):
            continue
        cleaned.append(item)
    while cleaned and cleaned[-1] == ".PP":
        cleaned.pop()
    return cleaned


def option_items(lines):
    """An option section's items as .TP entries; lines at column 0 as text."""
    out = []
    label = None
    words = []

    def flush():
        nonlocal label, words
        if label is not None:
            out.append(".TP")
            out.append("\\fB" + escape(label) + "\\fR")
            out.append(escape(" ".join(words)) if words else "\\&")
        label, words = None, []

    for line in lines:
        if not line.strip():
            continue
        indent = len(line) - len(line.lstrip(" "))
        if indent == 0:
            flush()
            out.append(".PP")
            out.append(escape(line))
        elif indent <= 8:
            flush()
            parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            label = parts[0]
            words = [parts[1]] if len(parts) > 1 else []
        else:
            words.append(line.strip())
    flush()
    return out


def parse_help(text):
    usage = []
    description = []
    sections = []  # (title, roff lines)
    current = None  # (name, lines)
    free_after = []
    for line in text.splitlines():
        line = line.rstrip()
        if line.startswith("Usage: "):
            usage.append(line[len("Usage: "):])
            continue
        match = HEADER.match(line)
        if match:
            if current:
                sections.append(current)
            current = (match.group(1), [])
            continue
        if current is None:
            description.append(line)
            continue
        current[1].append(line)
    if current:
        sections.append(current)

    # CLI11 prints its footer right after the last option section, without a
    # header: the first blank line ends that section.
    result = []
    for name, lines in sections:
        if name in OPTION_SECTIONS:
            body = []
            rest = []
            ended = False
            for line in lines:
                if ended:
                    rest.append(line)
                elif not line.strip() and body:
                    ended = True
                else:
                    body.append(line)
            result.append((name, body))
            free_after.extend(rest)
        else:
            result.append((name, lines))
    return usage, description, result, free_after


def build(args, help_text):
    usage, description, sections, free_after = parse_help(help_text)
    date = time.strftime("%B %Y", time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))))
    program = os.path.basename(args.command[0])
    out = [
        '.\\" Made from "%s --help" by packaging/man/make_manpage.py.' % " ".join(args.command),
        '.TH %s 1 "%s" "%s %s" "User Commands"' % (args.name.upper(), date, program, args.version),
        ".SH NAME",
        "%s \\- %s" % (escape(args.name), escape(args.summary)),
        ".SH SYNOPSIS",
    ]
    # The synopsis: the usage lines the help writes out itself (indented
    # lines that begin with the command, e.g. "  osctool send [options] HOST
    # PORT ..."), which say more than the parser's generic "Usage:" line;
    # that line where there are none. Each: the command in bold (the
    # program's name, not the path it was run by), then its arguments.
    command_words = [program] + args.command[1:]
    # (A note after two blanks, "   (multicast)", is no part of it.)
    own = [re.split(r"\s{2,}", l.strip())[0] for l in description + free_after
           if l.startswith(" ") and l.strip().split(" ")[:len(command_words)] == command_words
           and len(l.strip().split(" ")) > len(command_words)]
    synopsis = []
    for line in own or usage:
        words = line.split(" ")
        command = " ".join([program] + words[1:len(args.command)])
        synopsis.append(" ".join(["\\fB%s\\fR" % escape(command)] + [escape(w) for w in words[len(args.command):]]))
    out.append("\n.br\n".join(synopsis))
    out.append(".SH DESCRIPTION")
    out.extend(paragraphs(description + [""] + free_after))
    for name, lines in sections:
        if name in OPTION_SECTIONS:
            out.append(".SH " + OPTION_SECTIONS[name])
            out.extend(option_items(lines))
        else:
            out.append(".SH " + escape(name.upper()))
            if name != "Examples":
                # Prose indented under its header is filled like other prose;
                # examples stay line by line.
                indent = min((len(l) - len(l.lstrip(" ")) for l in lines if l.strip()), default=0)
                lines = [l[indent:] for l in lines]
            out.extend(paragraphs(lines))
    if args.extra:
        with open(args.extra, encoding="utf-8") as extra:
            for line in extra.read().splitlines():
                match = re.match(r"^\[(.+)\]$", line)
                out.append(".SH " + match.group(1) if match else line)
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--name", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--extra")
    parser.add_argument("--output", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    env = dict(os.environ, LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen")
    run = subprocess.run(args.command + ["--help"], capture_output=True, text=True, env=env)
    if run.returncode != 0 or not run.stdout.strip():
        sys.exit("%s --help failed (%d): %s" % (" ".join(args.command), run.returncode, run.stderr))
    page = build(args, run.stdout).encode("utf-8")
    with open(args.output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as packed:
            packed.write(page)


if __name__ == "__main__":
    main()
