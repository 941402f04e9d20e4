#!/usr/bin/env python3
"""A wine prefix and an Xvfb display that several tests share, for the Windows test programs
that ctest runs case by case (the window's conformance cases):

  wine_session.py start DIR --wine WINE64 --keeper PWDRIVE
                                            makes the prefix under DIR, starts the display, a
                                            wineserver that stays and a program that sleeps (so
                                            that wine keeps its own processes and each test
                                            program starts at once); writes DIR/session.json
  wine_session.py run DIR -- PROGRAM ARGS   runs a Windows program there; its exit status
      --cases-must-be FILE                  with a GoogleTest program given --gtest_list_tests:
                                            fails unless it lists exactly the parameter names in
                                            FILE (one a line)
  wine_session.py stop DIR                  ends the wineserver and the display, removes DIR

ctest runs start and stop as the fixture's set-up and clean-up. Everything started here is
detached from the caller's output, so that ctest does not wait for it.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time


def environment(session):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": session["prefix"],
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "DISPLAY": session["display"],
    })
    return env


def quiet(argv, env, timeout):
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode


def start(args):
    os.makedirs(args.dir, exist_ok=True)
    # Xvfb picks a free display itself and tells its number on the pipe.
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    session = {"prefix": os.path.join(os.path.abspath(args.dir), "prefix"),
               "display": ":" + number.decode().strip(), "xvfb": xvfb.pid, "wine": args.wine}
    with open(os.path.join(args.dir, "session.json"), "w") as f:
        json.dump(session, f)
    env = environment(session)
    wineserver = os.path.join(os.path.dirname(args.wine), "wineserver")
    # One server for the whole session, started before any program (two programs that start one
    # together now and then hang).
    quiet([wineserver, "-p"], env, 30)
    started = time.time()
    for attempt in range(3):
        try:
            if quiet([args.wine, "wineboot", "-i"], env, 300) == 0:
                break
        except subprocess.TimeoutExpired:
            pass
    quiet([args.wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N",
           "/f"], env, 60)
    # Asleep for longer than any run of the tests; the session's end stops it.
    subprocess.Popen([args.wine, args.keeper, "sleep", "7200"], env=env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    print(f"wine session on {session['display']}, prefix {session['prefix']} "
          f"({time.time() - started:.1f} s)")
    return 0


def run(args):
    with open(os.path.join(args.dir, "session.json")) as f:
        session = json.load(f)
    command = args.command
    try:
        result = subprocess.run([session["wine"]] + command, env=environment(session),
                                stdin=subprocess.DEVNULL, timeout=args.timeout,
                                capture_output=bool(args.cases_must_be), text=True)
    except subprocess.TimeoutExpired:
        print(f"{command[0]} did not end within {args.timeout} s")
        return 1
    if not args.cases_must_be:
        return result.returncode
    # "  Holds/CaseName  # GetParam() = ..." under the suite's line.
    listed = [line.split()[0].split("/", 1)[1] for line in result.stdout.splitlines()
              if line.startswith("  ") and line.split() and "/" in line.split()[0]]
    with open(args.cases_must_be) as f:
        expected = [line.strip() for line in f if line.strip()]
    print(f"listed: {' '.join(listed)}")
    if result.returncode != 0 or listed != expected:
        print(f"expected: {' '.join(expected)}")
        return 1
    return 0


def stop(args):
    path = os.path.join(args.dir, "session.json")
    if os.path.exists(path):
        with open(path) as f:
            session = json.load(f)
        wineserver = os.path.join(os.path.dirname(session["wine"]), "wineserver")
        quiet([wineserver, "-k"], environment(session), 30)
        try:
            os.kill(session["xvfb"], signal.SIGTERM)
        except ProcessLookupError:
            pass
    shutil.rmtree(args.dir, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="action", required=True)
    p = sub.add_parser("start")
    p.add_argument("dir")
    p.add_argument("--wine", required=True)
    p.add_argument("--keeper", required=True, help="pwdrive.exe")
    p = sub.add_parser("run")
    p.add_argument("dir")
    p.add_argument("--timeout", type=int, default=120)
    p.add_argument("--cases-must-be")
    p = sub.add_parser("stop")
    p.add_argument("dir")
    # The program and its arguments follow "--", whatever they look like.
    argv = sys.argv[1:]
    command = []
    if "--" in argv:
        command = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    args = parser.parse_args(argv)
    args.command = command
    if args.action == "run" and not command:
        parser.error("run needs a program after --")
    return {"start": start, "run": run, "stop": stop}[args.action](args)


if __name__ == "__main__":
    sys.exit(main())
