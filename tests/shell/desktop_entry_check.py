#!/usr/bin/env python3
"""Installs the build into a temporary prefix with `cmake --install` and checks
the desktop integration there: the entry, the icon and the AppStream file are
where desktops look for them, desktop-file-validate and `appstreamcli validate
--no-net` accept them, and the entry's Exec line, given a Messages database as
a file manager would give it, starts the installed program on that file."""
import argparse
import configparser
import json
import os
import pathlib
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ElementTree

METAINFO = "io.github.threadmere.Threadmere.metainfo.xml"


def validate(command):
    tool = shutil.which(command[0])
    assert tool, f"{command[0]} is missing: run tools/setup.sh (packages desktop-file-utils, appstream)"
    result = subprocess.run([tool, *command[1:]], capture_output=True, text=True)
    report = result.stdout + result.stderr
    assert result.returncode == 0, f"{' '.join(command)} failed:\n{report}"
    assert not re.search(r"^(E|W): |error: ", report, re.MULTILINE), f"{' '.join(command)}:\n{report}"


def read_banner(process, timeout):
    deadline = time.monotonic() + timeout
    seen = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.2)
        if ready:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
            match = re.search(rb"Threadmere is running at (http://127\.0\.0\.1:\d+)/", seen)
            if match:
                return match.group(1).decode()
    raise RuntimeError(f"no start line from the installed program: {seen!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--demo-tool", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="threadmere-desktop-") as scratch:
        scratch = pathlib.Path(scratch)
        prefix = scratch / "prefix"
        subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        entry = prefix / "share" / "applications" / "threadmere.desktop"
        icon = prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "threadmere.svg"
        metainfo = prefix / "share" / "metainfo" / METAINFO
        for path in (entry, icon, metainfo):
            assert path.is_file(), f"{path} was not installed"

        validate(["desktop-file-validate", str(entry)])
        validate(["appstreamcli", "validate", "--no-net", str(metainfo)])
        # The tree as a whole: the AppStream file finds the entry it names.
        validate(["appstreamcli", "validate-tree", "--no-net", str(prefix)])
        assert ElementTree.parse(icon).getroot().tag == "{http://www.w3.org/2000/svg}svg", "the icon is no SVG"

        desktop = configparser.ConfigParser(interpolation=None)
        desktop.optionxform = str
        desktop.read(entry)
        fields = desktop["Desktop Entry"]
        assert fields["Icon"] == "threadmere"
        assert set(fields["Categories"].rstrip(";").split(";")) == {"Office", "Utility"}
        assert "application/vnd.sqlite3" in fields["MimeType"].split(";")
        component = ElementTree.parse(metainfo).getroot()
        assert component.findtext("launchable") == entry.name, "the AppStream file names another entry"

        # The entry's command line with %f replaced, as a file manager runs it.
        archive = scratch / "Copied Messages" / "chat.db"
        archive.parent.mkdir()
        subprocess.run([args.demo_tool, "--messages", "500", "--seed", "2", "--output", str(archive)],
                       check=True, stdout=subprocess.DEVNULL)
        command = [str(archive) if word == "%f" else word for word in shlex.split(fields["Exec"])]
        assert command[0] == "threadmere", fields["Exec"]
        home = scratch / "home"
        fake_bin = scratch / "fake-bin"
        home.mkdir()
        fake_bin.mkdir()
        (fake_bin / "xdg-open").write_text("#!/bin/sh\nexit 0\n")
        (fake_bin / "xdg-open").chmod(0o755)
        env = {"HOME": str(home), "PATH": f"{prefix / 'bin'}:{fake_bin}:/usr/bin:/bin", "TZ": "UTC",
               "TMPDIR": str(scratch)}
        process = subprocess.Popen(command, cwd=str(scratch), env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            base = read_banner(process, 30)
            with urllib.request.urlopen(base + "/api/archive", timeout=30) as response:
                archive_answer = json.load(response)["archive"]
            assert archive_answer["source"] == "database_file", archive_answer
            assert archive_answer["path"] == str(archive), archive_answer
        finally:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    print("desktop entry, icon and AppStream file installed and valid; the entry opens a database")
    return 0


if __name__ == "__main__":
    sys.exit(main())
