#!/usr/bin/env python3
"""Runs the Windows program on the simulated pad under wine and Xvfb and walks it through user
stories, checking each screen from outside: the automation helper (pwdrive.exe) reports the
window's controls, screenshots of the client area tell which picture and strip are shown.

One wine prefix and one Xvfb display per run, both private to it; screenshots are kept under
--out. Exit status 0 when every story passed.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CREAM = (0xFF, 0xFB, 0xF0)
WIDTH, HEIGHT = 640, 480
BIG_PICTURES = [10, 11, 12, 13, 14, 15, 16, 17, 18]
STRIPS = [20, 21, 22, 23, 24, 25]
PROGRESS, UPDATE, FINISHED, DONE = 30, 31, 32, 33
# Rows the controls (progress bar, buttons) cover; pictures are judged outside them.
CONTROL_ROWS = range(385, 426)
STEP = 3  # sample every third pixel each way
CAPTIONS = {
    "second": "Halvern 2nd Edition_V14_20160722",
    "third": "Halvern 3rd Edition_V14_20160722",
}


QUESTION = ("An update is in progress. Closing now leaves the pad without working firmware until "
            "it is updated again. Close anyway?")
STRIP_TEXTS = {
    21: "DO NOT disconnect the USB during update",
    22: "Updating... Do NOT remove the controller",
    23: "Update successful!",
    24: "Update unsuccessful! Try to restart the process.",
}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class References:
    """The pictures composited over the window's cream, sampled as the screenshots are."""

    def __init__(self, assets):
        self.samples = {}
        for n in BIG_PICTURES + STRIPS:
            raw = subprocess.run(
                ["convert", os.path.join(assets, f"Image{n}.png"), "-depth", "8", "rgba:-"],
                check=True, capture_output=True).stdout
            w = WIDTH
            h = len(raw) // (4 * w)
            top = 407 if n in STRIPS else 0
            pixels = {}
            for y in range(0, h, STEP):
                if top + y in CONTROL_ROWS:
                    continue
                for x in range(0, w, STEP):
                    i = 4 * (y * w + x)
                    r, g, b, a = raw[i:i + 4]
                    pixels[(x, top + y)] = tuple(
                        (c * a + k * (255 - a) + 127) // 255 for c, k in zip((r, g, b), CREAM))
            self.samples[n] = pixels

    def best(self, shot, candidates, rows):
        """(picture, mean difference) of the candidate that matches the screenshot best, None
        standing for no picture at all (plain cream)."""
        scores = []
        for n in candidates:
            keys = [k for k in self.samples[n] if k[1] in rows]
            expected = [self.samples[n][k] for k in keys]
            scores.append((Difference(shot, keys, expected), n))
        keys = [k for k in self.samples[candidates[0]] if k[1] in rows]
        scores.append((Difference(shot, keys, [CREAM] * len(keys)), None))
        scores.sort(key=lambda s: s[0])
        return scores[0][1], scores[0][0]


def Difference(shot, keys, expected):
    total = 0
    for (x, y), e in zip(keys, expected):
        i = 3 * (y * WIDTH + x)
        total += abs(shot[i] - e[0]) + abs(shot[i + 1] - e[1]) + abs(shot[i + 2] - e[2])
    return total / max(1, 3 * len(keys))


class Session:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": os.path.join(work, "prefix"),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })
        self.xvfb = None
        self.wineserver = os.path.join(os.path.dirname(args.wine), "wineserver")

    def start_display(self, size):
        # Xvfb picks a free display itself and tells its number on the pipe.
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{size}x24", "-nolisten",
             "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise Failure("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.size = size

    def start(self):
        self.start_display("1280x1024")
        log(f"Xvfb on {self.env['DISPLAY']}, prefix {self.env['WINEPREFIX']}")
        started = time.time()
        self.wine(["wineboot", "-i"], timeout=300)
        self.wine(["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N",
                   "/f"], attempts=3)
        # The first program of a new prefix may hang on its way up: let the helper take that.
        self.drive("state", check_rc=False)
        self.keep_wine_up()
        log(f"prefix ready in {time.time() - started:.1f} s")

    def keep_wine_up(self):
        # While one Windows program runs, wine keeps its own processes, and each program after it
        # starts at once instead of bringing them up again. This one sleeps until the server is
        # ended.
        subprocess.Popen([self.args.wine, self.args.driver, "sleep", "7200"], env=self.env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)

    def restart(self, size, log_pixels=None):
        """A new screen of `size` for the same prefix, at `log_pixels` dots per inch (wine takes
        the scale from HKCU\\Control Panel\\Desktop LogPixels) or the default 96."""
        if size == self.size and log_pixels == getattr(self, "log_pixels", None):
            return
        subprocess.run([self.wineserver, "-k"], env=self.env, capture_output=True)
        subprocess.run([self.wineserver, "-w"], env=self.env, capture_output=True, timeout=30)
        self.xvfb.send_signal(signal.SIGTERM)
        self.xvfb.wait(timeout=10)
        self.start_display(size)
        # A server of its own that outlives every program, started before any of them: two wine
        # programs that start one together (the program and the helper) now and then hang.
        # (It keeps the descriptors it was given: none of ours.)
        subprocess.run([self.wineserver, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        # The first program on the new screen now and then hangs on its way up: the helper takes
        # that, with a short leash. (A registry change takes a second or two.)
        self.drive("state", check_rc=False, timeout=15, attempts=4)
        if log_pixels:
            self.wine(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                       "REG_DWORD", "/d", str(log_pixels), "/f"], timeout=20, attempts=3)
        else:
            self.wine(["reg", "delete", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/f"],
                      check_rc=False, timeout=20, attempts=3)
        self.log_pixels = log_pixels
        self.keep_wine_up()
        log(f"  screen {size} on {self.env['DISPLAY']}, LogPixels {log_pixels or 96}")

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, capture_output=True)
        if self.xvfb:
            self.xvfb.send_signal(signal.SIGTERM)
            self.xvfb.wait(timeout=10)

    def wine(self, argv, timeout=60, check_rc=True, attempts=1):
        # A wine program now and then hangs on its way up on a loaded machine; setting-up steps
        # that are safe to repeat ask for more than one attempt.
        for attempt in range(1, attempts + 1):
            try:
                result = subprocess.run([self.args.wine] + argv, env=self.env,
                                        capture_output=True, encoding="utf-8",
                                        errors="replace", timeout=timeout)
                break
            except subprocess.TimeoutExpired:
                if attempt == attempts:
                    raise
                log(f"  {' '.join(argv)} got stuck after {timeout} s; again")
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({result.returncode}): {result.stdout}"
                          f"{result.stderr}")
        return result

    def drive(self, *argv, check_rc=True, timeout=20, attempts=2):
        # A helper that gets stuck is given up and asked again. A click waits for its button and
        # for the click to be taken: it has longer.
        if argv and argv[0] == "click":
            timeout = max(timeout, 45)
        for attempt in range(1, attempts + 1):
            try:
                out = self.wine([self.args.driver] + [str(a) for a in argv], timeout=timeout,
                                check_rc=check_rc).stdout
                break
            except subprocess.TimeoutExpired:
                if attempt == attempts:
                    raise
                log(f"  pwdrive {' '.join(str(a) for a in argv)} got stuck; again")
        state = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(" ")
            state[key] = value
        return state

    def whole_screen(self, name):
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root",
                        os.path.join(self.args.out, name + ".png")], capture_output=True)

    def screenshot(self, state, name):
        x, y = (int(v) for v in state["origin"].split())
        geometry = f"{WIDTH}x{HEIGHT}+{x}+{y}"
        png = os.path.join(self.args.out, name + ".png")
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", "-crop",
                        geometry, "+repage", png], check=True, capture_output=True)
        raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True,
                             capture_output=True).stdout
        check(len(raw) == WIDTH * HEIGHT * 3, f"screenshot {png} has the wrong size")
        return raw


STARTED = time.monotonic()


def log(text):
    print(f"{time.monotonic() - STARTED:7.2f} {text}", flush=True)


class Story:
    def __init__(self, session, refs, edition, name):
        self.s = session
        self.refs = refs
        self.edition = edition
        self.name = name
        self.program = None

    def launch(self, scenario, arrival_ms, program=None, scale=1, hook=None):
        exe = (program or self.s.args.program).replace("@EDITION@", self.edition)
        self.log = open(os.path.join(self.s.args.out, f"{self.edition}-{self.name}.log"), "w")
        # The shipped program takes no scenario: it is started as a user starts it.
        argv = [self.s.args.wine, exe] + ([] if scenario is None else [scenario, str(arrival_ms)])
        if hook:
            argv.append(hook)
        self.program = subprocess.Popen(argv, env=self.s.env, stdout=self.log, stderr=self.log)
        state = self.s.drive("wait", 15)
        check(state.get("caption") == CAPTIONS[self.edition],
              f"caption {state.get('caption')!r}")
        check(state.get("client") == f"{WIDTH * scale} {HEIGHT * scale}",
              f"client area {state.get('client')}")
        check(state.get("resizable") == "0" and state.get("maximizebox") == "0",
              "the window can be resized")
        # Topmost first: Done, Finished, Update, then the progress bar beneath them, the hint and
        # the reason, the strips and the pictures.
        check(state.get("stack") ==
              "33 32 31 30 41 40 25 24 23 22 21 20 18 17 16 15 14 13 12 11 10",
              f"control stacking {state.get('stack')}")
        check(state.get("maximum") == "550", f"progress maximum {state.get('maximum')}")
        time.sleep(0.5)
        comctl = self.s.drive("modules").get("comctl32", "").lower()
        check("winsxs" in comctl and "common-controls" in comctl and "_6.0." in comctl,
              f"common controls 6 not loaded: {comctl}")
        return state

    def screen(self, state, label):
        shot = self.s.screenshot(state, f"{self.edition}-{self.name}-{label}")
        big, big_diff = self.refs.best(
            shot, BIG_PICTURES, range(0, 385))
        strip, strip_diff = self.refs.best(shot, STRIPS, range(426, HEIGHT))
        return big, strip, big_diff, strip_diff

    def wait_for(self, predicate, what, timeout):
        deadline = time.time() + timeout
        while True:
            state = self.s.drive("state", check_rc=False)
            if predicate(state):
                return state
            if time.time() > deadline:
                raise Failure(f"{what} did not come within {timeout} s; last state {state}")
            time.sleep(0.25)

    def expect_screen(self, state, label, pictures, strip, buttons):
        big, shown_strip, big_diff, strip_diff = self.screen(state, label)
        log(f"  {label}: Image{big} ({big_diff:.1f}), strip Image{shown_strip} "
            f"({strip_diff:.1f}), visible {[k for k in state if k.startswith('visible') and state[k] == '1']}")
        check(big in pictures and big_diff < 8, f"{label}: picture Image{big}, expected {pictures}")
        check(shown_strip == strip and strip_diff < 8,
              f"{label}: strip Image{shown_strip}, expected Image{strip}")
        for control, visible in buttons.items():
            check(state.get(f"visible{control}") == ("1" if visible else "0"),
                  f"{label}: control {control} should be {'shown' if visible else 'hidden'}")

    def finish(self, button):
        self.s.drive("click", button)
        self.s.drive("gone", 10)
        rc = self.program.wait(timeout=20)
        check(rc == 0, f"the program ended with {rc}")

    @staticmethod
    def result_screen(st):
        # A result screen, whole: the form shows its button before it hides the bar, and a look
        # from outside can fall in between.
        return (st.get("visible32") == "1" or st.get("visible33") == "1") and \
            st.get("visible30") == "0"

    def run_success(self):
        # The loader arrives 8 s after the start (time enough to look at the waiting screen on a
        # busy machine): first the waiting screen, then the ready one.
        state = self.launch("success", 8000)
        time.sleep(0.5)
        self.expect_screen(state, "waiting", [10, 11, 12], 20, {UPDATE: False, PROGRESS: False})

        state = self.wait_for(lambda st: st.get("visible31") == "1", "the ready screen", 20)
        time.sleep(0.3)
        self.expect_screen(state, "ready", [13, 14], 21, {UPDATE: True, PROGRESS: False})

        self.s.drive("click", UPDATE)
        state = self.wait_for(lambda st: st.get("visible30") == "1" and
                              int(st.get("position", "-1")) > 15, "the updating screen", 15)
        self.expect_screen(state, "updating", [13, 14, 15, 16], 22,
                           {UPDATE: False, PROGRESS: True, FINISHED: False})
        first = int(state["position"])
        state = self.wait_for(lambda st: int(st.get("position", "-1")) > first + 50 or
                              st.get("visible32") == "1", "progress", 30)

        state = self.wait_for(lambda st: st.get("visible32") == "1" and
                              st.get("visible30") == "0", "the success screen", 40)
        time.sleep(0.3)
        self.expect_screen(state, "success", [17], 23,
                           {FINISHED: True, DONE: False, PROGRESS: False})
        check(int(state["position"]) >= 500, f"final progress {state['position']}")
        # For four seconds after the result the window takes no close request.
        self.s.drive("close")
        time.sleep(1.0)
        check("caption" in self.s.drive("state", check_rc=False), "closed during the pause")
        time.sleep(3.5)
        self.finish(FINISHED)

    def run_failure(self):
        # The loader is pulled halfway through programming.
        state = self.launch("unplug", 0)
        state = self.wait_for(lambda st: st.get("visible31") == "1", "the ready screen", 15)
        self.expect_screen(state, "ready", [13, 14], 21, {UPDATE: True, PROGRESS: False})
        self.s.drive("click", UPDATE)
        state = self.wait_for(lambda st: st.get("visible30") == "1", "the updating screen", 15)
        # The removal brings the waiting screen back in the middle of the run; the run then
        # times out and the judgement shows the failure screen.
        state = self.wait_for(lambda st: st.get("visible33") == "1" and
                              st.get("visible30") == "0", "the failure screen", 90)
        time.sleep(0.3)
        self.expect_screen(state, "failure", [18], 24, {DONE: True, FINISHED: False,
                                                         PROGRESS: False})
        # The failure screen says why, on a line of its own a screen reader reads too.
        visible = self.names("failure", [STRIP_TEXTS[24], "Done"])
        reasons = [t for t in visible if t and t not in STRIP_TEXTS.values() and
                   not t.startswith("Firmware Update") and t != "Done"]
        check(len(reasons) == 1, f"failure: no single line with the reason: {visible}")
        time.sleep(4.5)
        self.finish(DONE)

    def run_real(self):
        # The shipped program on wine's own (empty) HID bus: it registers for notifications,
        # finds no loader, animates the waiting screen and closes from the close box.
        state = self.launch(None, None, program=self.s.args.real_program)
        time.sleep(0.3)
        seen = set()
        # Each look takes a while on a busy machine: time for several rounds of the 2.4 s cycle.
        deadline = time.time() + 15
        while time.time() < deadline and len(seen) < 3:
            state = self.s.drive("state")
            big, strip, big_diff, strip_diff = self.screen(state, f"waiting{len(seen)}")
            check(big in (10, 11, 12) and big_diff < 8, f"waiting: picture Image{big}")
            check(strip in (20, None) and strip_diff < 8, f"waiting: strip Image{strip}")
            check(state.get("visible31") == "0" and state.get("visible30") == "0",
                  "waiting: Update or the progress bar shown")
            seen.add(big)
            time.sleep(0.35)
        log(f"  waiting animation showed {sorted(seen)}")
        check(seen == {10, 11, 12}, f"the waiting animation showed only {sorted(seen)}")
        self.s.drive("close")
        self.s.drive("gone", 10)
        rc = self.program.wait(timeout=20)
        check(rc == 0, f"the program ended with {rc}")

    def names(self, label, expected):
        """What a screen reader is given, from an MSAA walk of the window (oleacc's
        AccessibleObjectFromWindow and AccessibleChildren): the names of the visible children.
        The strip's and the picture's text and the button's caption must be among them, and each
        must be the text of one of the window's controls."""
        # An animation frame hides the strip before it shows it again: a look that falls between
        # the two is taken again.
        for _ in range(3):
            accessible = self.accessible_names(label)
            if all(text in accessible for text in expected):
                break
        for text in expected:
            check(text in accessible, f"{label}: no visible control is named {text!r}")
        return accessible

    def accessible_names(self, label):
        out = self.s.wine([self.s.args.driver, "names"], timeout=20).stdout
        texts = []
        accessible = []
        values = []
        for line in out.splitlines():
            parts = line.split(" ", 4)
            if parts[0] == "child" and len(parts) >= 4:
                texts.append(parts[4] if len(parts) > 4 else "")
            elif parts[0] == "msaa" and len(parts) >= 4 and parts[3] == "visible":
                accessible.append(parts[4] if len(parts) > 4 else "")
            elif parts[0] == "msaa-value":
                values.append(line)
        unavailable = [line for line in out.splitlines() if line.startswith("msaa-unavailable")]
        check(not unavailable, f"{label}: no MSAA walk: {unavailable}")
        log(f"  {label}: MSAA names of the visible controls {accessible}; values {values}")
        # The listing and the walk are two looks a moment apart (the program may be between the
        # hiding and the showing of an animation frame): each name is checked against every
        # control's text, not against the visible ones of the other look.
        strangers = [name for name in accessible if name not in texts]
        check(not strangers, f"{label}: MSAA names no control has: {strangers}")
        return accessible

    def wait_dialog(self, timeout=10):
        deadline = time.time() + timeout
        while True:
            dialog = self.s.drive("dialog", check_rc=False)
            if dialog.get("dialog") == "1":
                return dialog
            if time.time() > deadline:
                raise Failure("no question came")
            time.sleep(0.25)

    def start_update(self, hook=None):
        state = self.launch("success", 0, hook=hook)
        self.wait_for(lambda st: st.get("visible31") == "1", "the ready screen", 15)
        self.s.drive("click", UPDATE)
        return self.wait_for(lambda st: st.get("visible30") == "1" and
                             int(st.get("position", "-1")) > 15, "programming", 15)

    def run_closeask(self):
        # Closing while the pad is written asks first, No being the default; No lets the run
        # finish with the success screen.
        self.start_update()
        self.s.drive("close")
        dialog = self.wait_dialog()
        log(f"  question: {dialog.get('message')!r}, buttons {dialog.get('button6')} "
            f"{dialog.get('button7')}, focus {dialog.get('focus')}")
        check(dialog.get("message") == QUESTION, f"the question is {dialog.get('message')!r}")
        check(dialog.get("focus") == "7", "No is not the default answer")
        held = int(self.s.drive("state")["position"])
        time.sleep(1.0)
        check(int(self.s.drive("state")["position"]) == held, "the run went on while asking")
        self.s.drive("key", "return")  # the default answer: No
        time.sleep(0.5)
        check(self.s.drive("dialog").get("dialog") == "0", "the question stayed")
        state = self.wait_for(lambda st: st.get("visible32") == "1" and
                              st.get("visible30") == "0", "the success screen", 40)
        time.sleep(0.3)
        self.expect_screen(state, "success-after-no", [17], 23, {FINISHED: True, DONE: False})
        time.sleep(4.5)
        self.finish(FINISHED)

        # Yes ends it: the window stays until the run has stopped, then goes.
        self.kill()
        self.start_update()
        self.s.drive("close")
        self.wait_dialog()
        self.s.drive("key", "y")
        self.s.drive("gone", 15)
        rc = self.program.wait(timeout=20)
        check(rc == 0, f"the program ended with {rc}")

    def run_keyboard(self):
        # Keyboard only: Return on the ready screen starts the update, Return on the result
        # screen closes the window; keys in the result pause are ignored.
        state = self.launch("success", 0)
        state = self.wait_for(lambda st: st.get("visible31") == "1", "the ready screen", 15)
        check(state.get("focus") == "31" and state.get("defid") == "31",
              f"ready: focus {state.get('focus')}, default {state.get('defid')}")
        self.names("ready", [STRIP_TEXTS[21], "Update"])
        time.sleep(0.3)
        self.s.screenshot(state, f"{self.edition}-{self.name}-ready-focus")
        self.s.drive("key", "return")
        state = self.wait_for(lambda st: st.get("visible30") == "1", "the updating screen", 15)
        self.names("updating", [STRIP_TEXTS[22]])
        state = self.wait_for(lambda st: st.get("visible32") == "1" and
                              st.get("visible30") == "0", "the success screen", 40)
        self.s.drive("key", "return")  # in the result pause: ignored
        time.sleep(0.5)
        check("caption" in self.s.drive("state", check_rc=False), "Return closed in the pause")
        state = self.s.drive("state")
        check(state.get("focus") == "32" and state.get("defid") == "32",
              f"success: focus {state.get('focus')}, default {state.get('defid')}")
        self.names("success", [STRIP_TEXTS[23], "Finished"])
        time.sleep(4.0)
        self.s.drive("key", "return")
        self.s.drive("gone", 10)
        rc = self.program.wait(timeout=20)
        check(rc == 0, f"the program ended with {rc}")

    def placement(self, size, keep_design_place):
        self.s.restart(size)
        state = self.launch("success", 0)
        left, top, right, bottom = (int(v) for v in state["frame"].split())
        wl, wt, wr, wb = (int(v) for v in state["work"].split())
        log(f"  frame {left},{top}-{right},{bottom} on work area {wl},{wt}-{wr},{wb}")
        check(left >= wl and top >= wt and right <= wr and bottom <= wb,
              "the window is not wholly on the screen")
        if keep_design_place:
            check((left, top) == (542, 315), f"moved from the design place to {left},{top}")
        time.sleep(0.3)
        self.s.whole_screen(f"{self.edition}-{self.name}-screen")
        self.s.drive("close")
        self.s.drive("gone", 10)
        check(self.program.wait(timeout=20) == 0, "the program failed")

    def run_place800(self):
        self.placement("800x600", False)

    def run_place1024(self):
        self.placement("1024x768", False)

    def run_place1920(self):
        self.placement("1920x1080", True)

    def run_scale200(self):
        # At 200 % the window is 1280 x 960 pixels and draws the pictures made for 2x: sharper
        # than the 1x picture enlarged.
        self.s.restart("2560x1600", 192)
        state = self.launch("success", 0, scale=2)
        self.wait_for(lambda st: st.get("visible31") == "1", "the ready screen", 15)
        time.sleep(0.5)
        x, y = (int(v) for v in state["origin"].split())
        full = os.path.join(self.s.args.out, f"{self.edition}-{self.name}-ready.png")
        picture = os.path.join(self.s.args.out, f"{self.edition}-{self.name}-picture.png")
        subprocess.run(["import", "-display", self.s.env["DISPLAY"], "-window", "root", "-crop",
                        f"{2 * WIDTH}x{2 * HEIGHT}+{x}+{y}", "+repage", full], check=True)
        subprocess.run(["convert", full, "-crop", f"{2 * WIDTH}x814+0+0", "+repage", picture],
                       check=True)
        result = subprocess.run(
            [sys.executable, os.path.join(self.s.args.assets, "tools", "sharpness.py"), "compare",
             picture, os.path.join(self.s.args.assets, "Image13.png")],
            capture_output=True, text=True)
        log("  " + " / ".join(result.stdout.split("\n")[:4]))
        check(result.returncode == 0, "the picture at 200 % is not sharper than 1x enlarged")
        self.s.drive("close")
        self.s.drive("gone", 10)
        check(self.program.wait(timeout=20) == 0, "the program failed")

    # What Windows sends every top-level window when other devices come and go: a USB stick or an
    # SD card pulled (a volume), a serial adapter (a port), another HID interface (the window is
    # registered for the whole HID class), and an arrival.
    OTHER_HID = (r"\\?\HID#VID_046D&PID_C52B&MI_01#8&2b1e7f&0&0000"
                 r"#{4d1e55b2-f16f-11cf-88cb-001111000030}")
    OTHERS = ["removal:volume", "removal:port", f"removal:iface:{OTHER_HID}",
              f"arrival:iface:{OTHER_HID}", "arrival:volume", "nodes"]
    REMOVALS = ["removal:volume", "removal:port", f"removal:iface:{OTHER_HID}", "nodes"]

    def run_devices(self):
        # Mid-transfer (the first packets answered late, so that the messages arrive while a
        # transfer waits): the update goes on and succeeds.
        self.start_update(hook="slow-replies")
        sent = self.s.drive("--mid-update", "devchange", *self.OTHERS)
        log(f"  mid-transfer: position {sent.get('before')} -> {sent.get('after')}")
        check(int(sent.get("before", "-1")) < 450, "the events came too late to be mid-transfer")
        state = self.wait_for(self.result_screen,
                              "the result screen", 40)
        time.sleep(0.3)
        self.expect_screen(state, "success", [17], 23, {FINISHED: True, DONE: False,
                                                         PROGRESS: False})
        # Removals in the result pause: the success screen stays. (An arrival after the result
        # looks for the loader again and, finding none, brings the waiting screen back, as it
        # does at any time after the judgement.)
        self.s.drive("devchange", *self.REMOVALS)
        time.sleep(4.5)
        state = self.s.drive("state")
        self.expect_screen(state, "success-after-pause", [17], 23,
                           {FINISHED: True, DONE: False, UPDATE: False})
        self.finish(FINISHED)

    def run_sessionend(self):
        # Logging off while the pad is written is refused; the update goes on and succeeds.
        self.start_update(hook="slow-replies")
        asked = self.s.drive("--mid-update", "queryend", "logoff")
        log(f"  session end asked mid-update: answer {asked.get('answer')}, "
            f"position {asked.get('position')}")
        check(asked.get("answer") == "0", f"the session end was not refused: {asked}")
        state = self.wait_for(self.result_screen,
                              "the result screen", 40)
        time.sleep(0.3)
        self.expect_screen(state, "success", [17], 23, {FINISHED: True, DONE: False})
        # Outside programming the session may end.
        time.sleep(4.5)
        asked = self.s.drive("queryend")
        check(asked.get("answer") == "1", f"the session end was refused after the update: {asked}")
        self.finish(FINISHED)

    def run_dragging(self):
        # Holding the title bar, or keeping the system menu open, does not stop the update.
        self.start_update()
        held = self.s.drive("--mid-update", "drag", 2)
        log(f"  title bar held: {held}")
        start, end = int(held["start"].split()[0]), int(held["end"].split()[0])
        check(end > start or end >= 500, f"the update stood still while the title bar was held: "
              f"{start} -> {end}")
        moved = held["released"].split()[1:] != held["start"].split()[1:] or \
            held["start"].split()[1:] != ["542", "315"]
        log(f"  the window followed the mouse: {moved}")
        state = self.wait_for(self.result_screen,
                              "the result screen", 40)
        time.sleep(0.3)
        self.expect_screen(state, "success", [17], 23, {FINISHED: True, DONE: False})
        time.sleep(4.5)
        self.finish(FINISHED)

        self.kill()
        self.start_update()
        menu = self.s.drive("--mid-update", "sysmenu", 2)
        log(f"  system menu asked for: {menu}")
        start, end = int(menu["start"].split()[0]), int(menu["end"].split()[0])
        check(end > start or end >= 500, f"the update stood still with the system menu: "
              f"{start} -> {end}")
        state = self.wait_for(self.result_screen,
                              "the result screen", 40)
        self.expect_screen(state, "success-menu", [17], 23, {FINISHED: True, DONE: False})
        time.sleep(4.5)
        self.finish(FINISHED)

    def run_throw(self):
        # A handler that throws inside the window's message handling: the error box says what
        # happened and the program ends with 1.
        self.launch("success", 0, hook="throw-on-click")
        self.wait_for(lambda st: st.get("visible31") == "1", "the ready screen", 15)
        self.s.drive("click", UPDATE, "once")
        box = self.s.drive("errorbox", 15, check_rc=False)
        log(f"  error box: {box}")
        check(box.get("errorbox") == "1", "no error box came")
        check("test hook" in box.get("message", ""), f"the error box says {box.get('message')!r}")
        rc = self.program.wait(timeout=20)
        check(rc == 1, f"the program ended with {rc}")

    def run_options(self):
        # A command line the program does not understand: the usage on standard error, exit 2,
        # and no window.
        exe = self.s.args.real_program.replace("@EDITION@", self.edition)
        result = self.s.wine([exe, "--bogus"], timeout=30, check_rc=False)
        log(f"  --bogus: exit {result.returncode}, {result.stderr.splitlines()[:1]}")
        check(result.returncode == 2, f"--bogus ended with {result.returncode}")
        check("Usage: Padwright.exe" in result.stderr and "--bogus" in result.stderr,
              f"--bogus printed {result.stdout!r} {result.stderr!r}")
        check(self.s.drive("state", check_rc=False).get("no") == "window",
              "a window opened")
        result = self.s.wine([exe, "--help"], timeout=30, check_rc=False)
        check(result.returncode == 0 and "Usage: Padwright.exe" in result.stdout,
              f"--help: {result.returncode} {result.stdout!r}")

    def kill(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        if self.program:
            self.log.close()


def as_text(output):
    if output is None:
        return ""
    return output.decode(errors="replace") if isinstance(output, bytes) else output


def run_unit_tests(session, program, log_path):
    """Runs the unit tests (about ten seconds; a minute at most). A wine program now and then hangs on its way up
    or out on a loaded machine: one that got stuck before its first test starts again; one that
    printed its summary is judged by it; one stuck inside a test fails, naming it."""
    for attempt in (1, 2):
        try:
            result = session.wine([program], timeout=60, check_rc=False)
            with open(log_path, "w") as f:
                f.write(result.stdout + result.stderr)
            return result
        except subprocess.TimeoutExpired as e:
            output = as_text(e.stdout) + as_text(e.stderr)
            with open(log_path, "w") as f:
                f.write(output)
            lines = output.splitlines()
            started = [line for line in lines if line.startswith("[ RUN")]
            if any(line.startswith("[  PASSED  ]") for line in lines):
                # Every test ran and the summary is out; wine did not let the process end. The
                # tests' own verdict stands (a failure would be listed as FAILED).
                log("  the unit tests finished, but wine kept their process from ending")
                return subprocess.CompletedProcess(
                    e.cmd, 1 if any(line.startswith("[  FAILED  ]") for line in lines) else 0,
                    as_text(e.stdout), as_text(e.stderr))
            if started:
                raise Failure(f"the unit tests got stuck in {started[-1][12:].strip()}; "
                              f"see {log_path}")
            if attempt == 2:
                raise Failure("the unit tests got stuck twice before their first test")
            log("  the unit tests got stuck before their first test; again")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--program", default="",
                        help="PadwrightSim.exe path, @EDITION@ standing for the edition")
    parser.add_argument("--real-program", default="",
                        help="Padwright.exe path (the Windows device services), @EDITION@ "
                             "standing for the edition")
    parser.add_argument("--driver", required=True, help="pwdrive.exe")
    parser.add_argument("--unit-tests", default="",
                        help="a GoogleTest program for Windows to run first in the same prefix")
    parser.add_argument("--assets", required=True)
    parser.add_argument("--out", required=True, help="screenshots and the run's prefix go here")
    parser.add_argument("--story", action="append",
                        help="edition:story, e.g. second:success (default: all)")
    parser.add_argument("--only-unit-tests", action="store_true",
                        help="run the unit tests and no story")
    parser.add_argument("--keep-prefix", action="store_true")
    args = parser.parse_args()
    if not args.only_unit_tests and not (args.program and args.real_program):
        parser.error("the stories need --program and --real-program")
    for name in ("out", "program", "real_program", "driver", "assets"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    # The stories on other screens come last: each restarts the display.
    stories = args.story or ["second:real", "second:options", "second:success", "second:failure",
                             "third:success", "second:keyboard", "second:closeask",
                             "second:devices", "second:sessionend", "second:dragging",
                             "second:throw", "second:place800",
                             "second:place1024", "second:place1920", "second:scale200"]
    if args.only_unit_tests:
        stories = []

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="wine-run-", dir=args.out)
    refs = References(args.assets)
    session = Session(args, work)
    failures = 0
    try:
        session.start()
        if args.unit_tests:
            log("unit tests")
            try:
                result = run_unit_tests(session, os.path.abspath(args.unit_tests),
                                        os.path.join(args.out, "unit-tests.log"))
                for line in result.stdout.splitlines():
                    if (line.startswith(("[  FAILED", "[  PASSED", "[==========]"))
                            or "Failure" in line):
                        log("  " + line)
                if result.returncode != 0:
                    failures += 1
                    log(f"FAIL unit tests ({result.returncode}); see unit-tests.log")
                else:
                    log("PASS unit tests")
            except Failure as e:
                failures += 1
                log(f"FAIL unit tests: {e}")
        for story_name in stories:
            edition, name = story_name.split(":")
            story = Story(session, refs, edition, name)
            log(f"{edition} edition, {name} story")
            try:
                getattr(story, "run_" + name)()
                log(f"PASS {story_name}")
            except (Failure, subprocess.TimeoutExpired) as e:
                failures += 1
                log(f"FAIL {story_name}: {e}")
                session.whole_screen(f"{edition}-{name}-at-failure")
            finally:
                story.kill()
    except Failure as e:
        failures += 1
        log(f"FAIL setting up: {e}")
    finally:
        session.stop()
        if not args.keep_prefix:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
