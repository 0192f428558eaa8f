#!/usr/bin/env python3
"""Installs the build into a temporary prefix with `cmake --install`, starts
the installed program there (no display, a stand-in xdg-open, no Messages
database) and checks that it serves the page and the chart library from the
installed files, byte for byte."""
import argparse
import os
import pathlib
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request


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


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as response:
        return response.status, response.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    source = pathlib.Path(args.source_dir)

    with tempfile.TemporaryDirectory(prefix="threadmere-install-") as scratch:
        scratch = pathlib.Path(scratch)
        prefix = scratch / "prefix"
        subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        program = prefix / "bin" / "threadmere"
        assert program.is_file(), f"{program} was not installed"
        assert not (prefix / "bin" / "templates").exists(), "the page belongs under share/, not bin/"

        home = scratch / "home"
        fake_bin = scratch / "fake-bin"
        home.mkdir()
        fake_bin.mkdir()
        (fake_bin / "xdg-open").write_text("#!/bin/sh\nexit 0\n")
        (fake_bin / "xdg-open").chmod(0o755)
        env = {"HOME": str(home), "PATH": f"{fake_bin}:/usr/bin:/bin", "TZ": "UTC"}
        # Started from elsewhere, so nothing is found through the working directory.
        process = subprocess.Popen([str(program)], cwd=str(scratch), env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            base = read_banner(process, 30)
            expected = {
                "/": source / "templates" / "index.html",
                "/static/app.js": source / "templates" / "app.js",
                "/static/vendor/chart.umd.min.js": source / "assets" / "vendor" / "chart.umd.min.js",
            }
            for route, file in expected.items():
                status, body = fetch(base + route)
                assert status == 200, f"{route}: status {status}"
                assert body == file.read_bytes(), f"{route}: served {len(body)} bytes, not {file}"
            log = (home / "corvalune_app.log").read_text()
            assert f"Base dir: {prefix / 'share' / 'threadmere'}" in log, log
        finally:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    print("installed program serves the page and the chart library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
