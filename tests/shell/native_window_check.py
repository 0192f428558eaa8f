#!/usr/bin/python3
"""Starts the real program on a private X server and checks its native window.

It finds the top-level window titled "Threadmere", takes screenshots of it
(the page inside, then the application menu open), reads the menu bar through
the accessibility bus (titles, order, separators, keyboard accelerators),
exports a conversation through the save panel, opens archives through File >
Open Archive… (a folder that holds none is refused in an alert; a phone
backup restarts the program on it, in the same place, under a new title), and
presses Ctrl+Q to check that Quit ends the program from its event loop.

Exit status 0 when every check passes, 1 on a failure, 77 when no X server
can be started here (the caller reports that as a skip).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77

WANT_MENUS = [
    ("Threadmere", [("About Threadmere", ""), None, ("Quit Threadmere", "<Primary>q")]),
    ("File", [("Open Archive…", "<Primary>o")]),
    ("Edit", [("Select All", "<Primary>a"), ("Copy", "<Primary>c"), ("Paste", "<Primary>v"), ("Cut", "<Primary>x")]),
    ("Window", [("Minimize", "<Primary>m"), ("Zoom", "")]),
]


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


# The program's log, shown with a failure.
LOG_FILE = None


def fail(reason):
    print(f"FAILED: {reason}")
    if LOG_FILE and os.path.exists(LOG_FILE):
        with open(LOG_FILE) as log:
            print("last lines of the program's log:\n" + "".join(log.readlines()[-15:]))
    sys.exit(1)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    fail(f"timed out after {timeout} s waiting for {what}")


def start_x_server():
    if shutil.which("Xvfb") is None:
        skip("Xvfb is not installed (tools/setup.sh installs it)")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        server.kill()
        skip("Xvfb could not start an X server")
    return server, ":" + number.decode().strip()


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def find_application(pyatspi):
    desktop = pyatspi.Registry.getDesktop(0)
    for application in desktop:
        if application is not None and application.name == "threadmere":
            return application
    return None


def find_role(node, role):
    return find_node(node, lambda n: n.getRole() == role)


def accelerator(item):
    try:
        action = item.queryAction()
    except NotImplementedError:
        return ""
    for index in range(action.nActions):
        binding = action.getKeyBinding(index)
        if binding:
            return binding.split(";")[-1]
    return ""


def read_menus(pyatspi):
    application = wait_for(lambda: find_application(pyatspi), 30, "the program on the accessibility bus")
    menu_bar = wait_for(lambda: find_role(application, pyatspi.ROLE_MENU_BAR), 30, "the menu bar")
    menus = []
    for top in menu_bar:
        items = []
        for item in top:
            if item.getRole() == pyatspi.ROLE_SEPARATOR:
                items.append(None)
            else:
                items.append((item.name, accelerator(item)))
        menus.append((top.name, items))
    return application, menus


def document_names(application, pyatspi):
    document = find_role(application, pyatspi.ROLE_DOCUMENT_WEB)
    return document.name if document is not None else None


def find_node(node, predicate, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if predicate(node):
            return node
        children = list(node)
    except Exception:  # nodes vanish while the page changes
        return None
    for child in children:
        found = find_node(child, predicate, depth + 1)
        if found is not None:
            return found
    return None


def click(node, pyatspi, env):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    run(["xdotool", "mousemove", str(extents.x + min(extents.width // 2, 40)), str(extents.y + extents.height // 2),
         "click", "1"], env=env)


def export_through_the_save_panel(application, pyatspi, folder, env):
    """Selects the first conversation, exports it, answers the save panel with a
    path holding a double quote and non-ASCII letters, and checks the file is
    the export route's body and the page shows where it went."""
    import urllib.request
    listbox = wait_for(lambda: find_node(application, lambda n: n.getRole() == pyatspi.ROLE_LIST_BOX
                                         and n.childCount > 0), 30, "the conversation list")
    first = listbox[0]
    click(first, pyatspi, env)
    link = wait_for(lambda: find_node(application, lambda n: n.name == "Export transcript (CSV)"
                                      and n.getRole() == pyatspi.ROLE_LINK), 30, "the export link")
    href = wait_for(lambda: link.queryHyperlink().getURI(0) if "conversation" in link.queryHyperlink().getURI(0)
                    else None, 30, "the export link's address")
    with urllib.request.urlopen(href) as response:
        want = response.read()
        disposition = response.headers.get("Content-Disposition", "")
    suggested = re.search(r'filename="?([^";]+)"?', disposition).group(1)
    click(link, pyatspi, env)
    panel = wait_for(lambda: find_node(application, lambda n: n.getRole() == pyatspi.ROLE_FILE_CHOOSER), 30,
                     "the save panel")

    def name_field():
        return find_node(panel, lambda n: n.getRole() == pyatspi.ROLE_TEXT
                         and n.getState().contains(pyatspi.STATE_EDITABLE)
                         and n.getState().contains(pyatspi.STATE_SHOWING))

    field = wait_for(name_field, 30, "the save panel's name field")
    proposed = wait_for(lambda: field.queryText().getText(0, -1), 30, "the proposed file name")
    if proposed != suggested:
        fail(f"the save panel proposes {proposed!r}, want the server's {suggested!r}")
    target = os.path.join(folder, 'Åsa "export".csv')
    field.queryEditableText().setTextContents(target)
    save = wait_for(lambda: find_node(application, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                      and n.name == "Save"), 30, "the save button")
    save.queryAction().doAction(0)
    wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == len(want), 60, "the exported file")
    with open(target, "rb") as saved:
        if saved.read() != want:
            fail(f"the saved file differs from {href}")
    if [name for name in os.listdir(folder) if name.endswith(".download")]:
        fail("a temporary download file was left behind")
    status = wait_for(lambda: find_node(application, lambda n: n.getRole() == pyatspi.ROLE_STATUS_BAR
                                        and shown_text(n).startswith("Saved to ")), 30, "the page's export status")
    if shown_text(status) != "Saved to " + target:
        fail(f"the page shows {shown_text(status)!r}, want 'Saved to {target}'")
    return target


def shown_text(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return node.name or ""


def all_text(node, depth=0):
    """The text of a node and everything under it."""
    if node is None or depth > 20:
        return ""
    try:
        parts = [shown_text(node)] + [all_text(child, depth + 1) for child in node]
    except Exception:
        return ""
    return " ".join(part for part in parts if part)


def choose_in_open_chooser(application, pyatspi, window, folder, env):
    """Ctrl+O, then the folder typed in the location bar (Ctrl+L) and entered,
    then Open Folder."""
    run(["xdotool", "windowfocus", "--sync", window], env=env)
    run(["xdotool", "key", "ctrl+o"], env=env)
    chooser = wait_for(lambda: find_node(application, lambda n: n.getRole() == pyatspi.ROLE_FILE_CHOOSER), 30,
                       "the open chooser")
    run(["xdotool", "key", "ctrl+l"], env=env)
    time.sleep(0.5)
    run(["xdotool", "type", "--delay", "10", folder + "/"], env=env)
    time.sleep(0.5)
    run(["xdotool", "key", "Return"], env=env)
    time.sleep(1)
    button = wait_for(lambda: find_node(chooser, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                        and n.name == "Open Folder"), 30, "the Open Folder button")
    button.queryAction().doAction(0)


def open_archives_from_the_menu(application, pyatspi, window, home, demo_tool, log_lines, env):
    """A folder with no archive is refused in an alert and the program goes on;
    a phone backup restarts the program on it: same process, window in the
    same place, titled after the backup, its conversations in the list."""
    empty = os.path.join(home, "Nothing here")
    os.makedirs(empty)
    choose_in_open_chooser(application, pyatspi, window, empty, env)
    alert = wait_for(lambda: find_node(application, lambda n: n.getRole() == pyatspi.ROLE_ALERT), 30, "the alert")
    said = all_text(alert)
    for want in ("This archive cannot be opened.", empty + " is a folder without chat.db"):
        if want not in said:
            fail(f"the alert says {said!r}, want {want!r} in it")
    close = wait_for(lambda: find_node(alert, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON), 30, "its button")
    close.queryAction().doAction(0)
    wait_for(lambda: find_node(application, lambda n: n.getRole() == pyatspi.ROLE_ALERT) is None, 30,
             "the alert to close")

    backup = os.path.join(home, "Phone Backup")
    run([demo_tool, "--messages", "2000", "--seed", "9", "--ios-backup", backup])
    # Away from where a new window opens by default, so that keeping the place shows.
    run(["xdotool", "windowmove", "--sync", window, "160", "120"], env=env)
    run(["xdotool", "windowsize", "--sync", window, "1100", "720"], env=env)
    time.sleep(0.5)
    before = run(["xdotool", "getwindowgeometry", window], env=env)
    servers = [line for line in log_lines() if line.startswith("Starting server on ")]
    choose_in_open_chooser(application, pyatspi, window, backup, env)
    title = "Threadmere — Phone Backup"
    new_window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                                                 env=env, capture_output=True, text=True).stdout.split(), 60,
                          f"a window titled {title!r}")[0]
    after = run(["xdotool", "getwindowgeometry", new_window], env=env)
    if after.split("\n", 1)[1:] != before.split("\n", 1)[1:]:
        fail(f"the window moved on restart:\n before {before}\n after  {after}")
    if subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Threadmere$"], env=env,
                      capture_output=True).stdout:
        fail("the first window is still there")
    server = wait_for(lambda: [line for line in log_lines() if line.startswith("Starting server on ")][len(servers):],
                      60, "the new run's server")[0]
    import json
    import urllib.request
    with urllib.request.urlopen("http://" + server.split()[-1] + "/api/conversations") as response:
        conversations = json.load(response)["conversations"]

    def new_application():
        desktop = pyatspi.Registry.getDesktop(0)
        for candidate in desktop:
            if candidate is not None and candidate.name == "threadmere" and \
                    find_node(candidate, lambda n: n.getRole() == pyatspi.ROLE_FRAME and n.name == title):
                return candidate
        return None

    application = wait_for(new_application, 60, "the new run on the accessibility bus")
    listbox = wait_for(lambda: find_node(application, lambda n: n.getRole() == pyatspi.ROLE_LIST_BOX
                                         and n.childCount == len(conversations)), 60,
                       f"the list of the backup's {len(conversations)} conversations")
    print(f"opened {backup}: {title!r}, {listbox.childCount} conversations, {after.strip()}")
    return new_window


def colour_count(png):
    return int(run(["convert", png, "-format", "%k", "info:"]).strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--demo-tool", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()

    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        if shutil.which("dbus-run-session") is None:
            skip("dbus-run-session is not installed (tools/setup.sh installs it)")
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)
    for tool in ("xdotool", "import", "convert"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (tools/setup.sh installs it)")
    try:
        import pyatspi
    except ImportError:
        fail("python3-pyatspi is missing (tools/setup.sh installs it)")

    x_server, display = start_x_server()
    program = None
    with tempfile.TemporaryDirectory() as home:
        try:
            messages = os.path.join(home, "Library", "Messages")
            os.makedirs(messages)
            run([args.demo_tool, "--messages", "3000", "--seed", "5", "--output", os.path.join(messages, "chat.db")])
            bin_dir = os.path.join(home, "bin")
            os.makedirs(bin_dir)
            opened = os.path.join(home, "browser-opened")
            with open(os.path.join(bin_dir, "xdg-open"), "w") as stand_in:
                stand_in.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{opened}'\n")
            os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)

            temporary = os.path.join(home, "tmp")
            os.makedirs(temporary)
            env = dict(os.environ, HOME=home, DISPLAY=display, TZ="UTC", PATH=bin_dir + ":/usr/bin:/bin",
                       WEBKIT_DISABLE_COMPOSITING_MODE="1", TMPDIR=temporary)
            env.pop("WAYLAND_DISPLAY", None)
            env.pop("NO_AT_BRIDGE", None)
            program = subprocess.Popen([args.program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       text=True)
            log_file = os.path.join(home, "corvalune_app.log")
            global LOG_FILE
            LOG_FILE = log_file

            def log_lines():
                if not os.path.exists(log_file):
                    return []
                with open(log_file) as log:
                    return [line.split("] ", 1)[-1].rstrip("\n") for line in log]

            wait_for(lambda: "Starting Cocoa event loop..." in log_lines(), 60, "the event loop to start")
            lines = log_lines()
            for want in ("Creating native WebKit window...", "Native window created successfully - no browser required!",
                         "Importing Cocoa...", "Creating Cocoa application...", "Creating menu bar..."):
                if want not in lines:
                    fail(f"log lacks {want!r}: {lines}")
            if os.path.exists(opened):
                fail("the browser was opened although the native window exists")

            xdo_env = dict(os.environ, DISPLAY=display)
            window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Threadmere$"], env=xdo_env,
                                                     capture_output=True, text=True).stdout.split(), 30,
                              "a window titled Threadmere")[0]
            geometry = run(["xdotool", "getwindowgeometry", window], env=xdo_env)
            print(geometry.strip())
            if "1200x8" not in geometry.replace(" ", ""):
                fail(f"window is not 1200 wide: {geometry}")

            application, menus = read_menus(pyatspi)
            if menus != WANT_MENUS:
                fail(f"menus differ:\n got  {menus}\n want {WANT_MENUS}")
            print("menus:", menus)

            # The page is loaded once the web view's document has the page's title.
            wait_for(lambda: document_names(application, pyatspi) == "Threadmere", 60, "the page in the web view")
            time.sleep(2)  # let the list and charts paint
            os.makedirs(args.screenshots, exist_ok=True)
            page_shot = os.path.join(args.screenshots, "native-window.png")
            run(["import", "-window", window, page_shot], env=xdo_env)
            colours = colour_count(page_shot)
            print(f"screenshot {page_shot}: {colours} colours")
            if colours < 50:
                fail(f"the window looks blank ({colours} colours)")

            exported = export_through_the_save_panel(application, pyatspi, home, xdo_env)
            print("exported", exported)
            run(["import", "-window", window, os.path.join(args.screenshots, "native-window-exported.png")], env=xdo_env)

            # Open the application menu and photograph it.
            menu_bar = find_role(application, pyatspi.ROLE_MENU_BAR)
            extents = menu_bar[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            run(["xdotool", "mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2),
                 "click", "1"], env=xdo_env)
            time.sleep(1)
            run(["import", "-window", "root", os.path.join(args.screenshots, "native-window-menu.png")], env=xdo_env)
            run(["xdotool", "key", "Escape"], env=xdo_env)

            window = open_archives_from_the_menu(application, pyatspi, window, home, args.demo_tool, log_lines,
                                                 xdo_env)
            run(["import", "-window", window, os.path.join(args.screenshots, "native-window-backup.png")],
                env=xdo_env)

            # Quit's accelerator ends the program from inside the event loop.
            run(["xdotool", "windowfocus", "--sync", window], env=xdo_env)
            # xdotool may complain when the window is gone before the keys are released.
            subprocess.run(["xdotool", "key", "ctrl+q"], env=xdo_env, capture_output=True)
            try:
                status = program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                fail("Ctrl+Q did not end the program")
            if status != 0:
                fail(f"the program ended with status {status} after Ctrl+Q")
            if "App exiting normally" in log_lines():
                fail("Quit returned to the launcher")
            left = [name for name in os.listdir(temporary) if name.startswith(("threadmere_", "imessage_db_"))]
            if left:
                fail(f"copies left behind in the temporary folder: {left}")
            print("PASSED: window, page, menus, Open Archive and Quit")
        finally:
            if program is not None and program.poll() is None:
                program.kill()
                program.wait()
            x_server.send_signal(signal.SIGTERM)
            x_server.wait()


if __name__ == "__main__":
    main()
