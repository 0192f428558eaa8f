#!/usr/bin/env python3
"""Checks that an installed threadmere documents its command line the way its
--help does: the manual page (compressed where man looks for it) renders
without a warning, carries the program's version and lists exactly the
options of --help with their arguments; bash-completion finds the completion
where it looks, offers exactly those options and completes paths for an
archive. Either installs the build into a temporary prefix with
`cmake --install`, or checks a prefix already installed (the Debian package's
/usr)."""
import argparse
import gzip
import os
import pathlib
import re
import subprocess
import sys
import tempfile

BASH_COMPLETION = pathlib.Path("/usr/share/bash-completion/bash_completion")
HELP_OPTION = re.compile(r"^  (--[a-z][a-z-]*)(?: (\S+))?(?:\s\s|$)")


def help_options(program):
    """{option: argument or None} from the option list of --help."""
    text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    options = {}
    for line in text.splitlines():
        match = HELP_OPTION.match(line)
        if match:
            options[match.group(1)] = match.group(2)
    assert options, f"no option list in --help:\n{text}"
    return options


def roff_arguments(line):
    """The arguments of a macro line, roff-quoted words as one."""
    return [quoted if quoted else bare for quoted, bare in re.findall(r'"((?:[^"]|"")*)"|(\S+)', line)]


def roff_text(line):
    """A request line (.B, .BI, ...) or a text line as the words it prints."""
    if line.startswith("."):
        macro, _, rest = line.partition(" ")
        words = roff_arguments(rest)
        # The alternating-font macros join their arguments; .B and .I space them.
        line = "".join(words) if len(macro) == 3 else " ".join(words)
    line = re.sub(r"\\f(\[[^]]*\]|.)", "", line)
    return line.replace("\\-", "-").replace("\\&", "").replace("\\c", "").strip()


def manual_options(page):
    """{option: argument or None} from the tags of the page's OPTIONS section."""
    lines = page.splitlines()
    start = lines.index(".SH OPTIONS")
    options = {}
    for index in range(start + 1, len(lines)):
        if lines[index].startswith(".SH "):
            break
        if lines[index] == ".TP":
            tag = roff_text(lines[index + 1]).split()
            assert tag[0].startswith("--") and len(tag) <= 2, f"unexpected option tag: {lines[index + 1]}"
            assert tag[0] not in options, f"{tag[0]} is listed twice"
            options[tag[0]] = tag[1] if len(tag) == 2 else None
    return options


def check_manual_page(prefix, program):
    path = prefix / "share" / "man" / "man1" / "threadmere.1.gz"
    assert path.is_file(), f"{path} was not installed"
    compressed = path.read_bytes()
    # gzip -n: no file name (flag bit 3) and no time, so a rebuild gives the same bytes.
    assert compressed[3] & 0x08 == 0 and compressed[4:8] == b"\0\0\0\0", f"{path} carries a name or a time"
    page = gzip.decompress(compressed).decode("utf-8")

    # As lintian renders it: any line on standard error is a fault in the page.
    render = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(path)],
                            capture_output=True, text=True,
                            env={**os.environ, "LC_ALL": "C.UTF-8", "MANROFFSEQ": "", "MANWIDTH": "80"})
    assert render.returncode == 0 and not render.stderr.strip(), f"man reports:\n{render.stderr}"

    version = subprocess.run([program, "--version"], check=True, capture_output=True, text=True).stdout.strip()
    header = next(line for line in page.splitlines() if line.startswith(".TH "))
    assert f'"{version}"' in header, f"the page is of another version than `{version}`: {header}"

    from_help = help_options(program)
    from_page = manual_options(page)
    assert from_page == from_help, (
        "--help and the manual page list different options\n"
        f"  only in --help: {sorted(set(from_help.items()) - set(from_page.items()), key=str)}\n"
        f"  only in the page: {sorted(set(from_page.items()) - set(from_help.items()), key=str)}")
    return from_help


def comp_words(line):
    """The words bash hands a completion function for a typed line: split at
    blanks and around '=' (in COMP_WORDBREAKS), the word being typed last."""
    words = []
    for token in line.split(" "):
        if token:
            words.extend(part for part in re.split(r"(=)", token) if part)
    if line.endswith(" "):
        words.append("")
    return words


def complete(prefix, scratch, line):
    """What bash-completion offers at the end of the typed line, loading the
    completion the way it does for a command seen the first time."""
    script = r"""
source "$1"
__load_completion threadmere || { echo "no completion found for threadmere" >&2; exit 3; }
registered="$(complete -p threadmere)" || exit 3
function="${registered#*-F }"
function="${function%% *}"
shift
COMP_LINE="$1"
COMP_POINT=${#COMP_LINE}
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
prev=""
((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
COMPREPLY=()
"$function" threadmere "${COMP_WORDS[COMP_CWORD]}" "$prev"
for reply in "${COMPREPLY[@]}"; do echo "$reply"; done
"""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(scratch / "home"),
           "XDG_DATA_DIRS": str(prefix / "share"), "LC_ALL": "C.UTF-8"}
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", str(BASH_COMPLETION),
                             line, *comp_words(line)], capture_output=True, text=True, env=env, cwd=scratch)
    assert result.returncode == 0, f"completing {line!r} failed:\n{result.stderr}"
    return set(result.stdout.splitlines())


def check_completion(prefix, scratch, options):
    assert BASH_COMPLETION.is_file(), f"{BASH_COMPLETION} is missing: run tools/setup.sh (package bash-completion)"
    path = prefix / "share" / "bash-completion" / "completions" / "threadmere"
    assert path.is_file(), f"{path} was not installed"
    (scratch / "home").mkdir()
    files = scratch / "files"
    (files / "Messages").mkdir(parents=True)
    (files / "chat.db").write_bytes(b"")
    (files / "chat.db-wal").write_bytes(b"")

    offered = complete(prefix, scratch, "threadmere --")
    assert offered == set(options), (
        f"the completion offers {sorted(offered)}, --help lists {sorted(options)}")
    cases = [
        # typed line, what must be offered
        ("threadmere --search-index --ar", {"--archive"}),
        (f"threadmere --archive {files}/ch", {f"{files}/chat.db", f"{files}/chat.db-wal"}),
        (f"threadmere --archive={files}/Mes", {f"{files}/Messages"}),
        (f"threadmere --password-file {files}/ch", {f"{files}/chat.db", f"{files}/chat.db-wal"}),
        (f"threadmere {files}/Mes", {f"{files}/Messages"}),
        ("threadmere --window-geometry ", set()),
        ("threadmere --help ", set()),
    ]
    for line, expected in cases:
        got = complete(prefix, scratch, line)
        assert got == expected, f"completing {line!r} offers {sorted(got)}, expected {sorted(expected)}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", help="an installed tree to check")
    parser.add_argument("--cmake", help="with --build-dir: install this build into a temporary prefix")
    parser.add_argument("--build-dir")
    args = parser.parse_args()
    if not args.prefix and not (args.cmake and args.build_dir):
        parser.error("give --prefix, or --cmake and --build-dir")

    with tempfile.TemporaryDirectory(prefix="threadmere-documentation-") as scratch:
        scratch = pathlib.Path(scratch)
        if args.prefix:
            prefix = pathlib.Path(args.prefix)
        else:
            prefix = scratch / "prefix"
            subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", str(prefix)],
                           check=True, stdout=subprocess.DEVNULL)
        program = prefix / "bin" / "threadmere"
        options = check_manual_page(prefix, program)
        check_completion(prefix, scratch, options)
    print(f"--help, the manual page and the completion agree on {', '.join(options)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
