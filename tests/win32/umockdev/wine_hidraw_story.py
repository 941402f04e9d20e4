#!/usr/bin/env python3
"""Runs the shipped 32-bit Padwright.exe (the Windows device services, not the simulated pad)
under wine and Xvfb against the pad's loader behind an emulated /dev/hidrawN (umockdev),
reached through wine's own HID stack: winebus reads hidraw through libudev, hidclass and hid.dll
hand the reports to the program.

pwhidbed plays the pad and runs under the umockdev preload library; wineserver and every wine
process of the run (winedevice.exe with winebus among them) run under the same preload with the
bed's UMOCKDEV_DIR, so the bed's nodes, sysfs entries and uevents are the only HID hardware wine
sees. Devices other than the loader and the pad change one at a time, each once wine lists the
change, and each story starts on a bus wine has emptied (see wait_listed). Stories:

  success       discovery, the full update, RunAprom, the pad's return under its normal
                identity and the success screen; the loader's flash is compared with the
                edition's image
  unplug        the loader is pulled in the middle of programming: the failure screen within
                2 s, saying the pad was disconnected; no RunAprom
  ready-unplug  the loader is pulled on the ready screen: the waiting screen within 1 s; plugged
                in again: the ready screen; nothing written
  sessionend    the session ends while the pad is written (a forced log-off): the program goes
                without telling the loader to run a half-written image
  second        a second Padwright started while the first has the loader: it says the loader
                is in use and writes nothing
  pad-on-desk   a second pad is on the desk from the start and the updated pad never comes
                back: failure (wine tells no USB ports: the pad that was there does not count)
  second-loader a second loader, left in update mode, comes while the first is written; the
                first one's pad comes back: success
  slow-pad      the pad comes back 12 s after the loader went: the updating screen says it waits
                for the pad, then success
  late-pad      the pad comes back 40 s after: failure, its deadline passed
  hidden-pad    the pad comes back refusing every open of this program, even one without
                access (what a filter driver such as HidHide does): its identity comes from its
                interface path, success
  hidden-loader the loader refuses every open: the waiting screen says another program hides it
  others        while the pad is written, a mouse and a keyboard are plugged in and pulled, a
                USB stick comes and goes, a removal without a path and a handle notice for
                another program's handle come: the update succeeds, flash = image

The window is driven and read as in ../wine_story.py (pwdrive.exe, screenshots); one wine
prefix and one Xvfb display per run. Exit status 0 when every story passed.
"""
import argparse
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from wine_story import (DONE, FINISHED, PROGRESS, UPDATE, Failure, References, Session,  # noqa: E402
                        Story, check, log)


class Bed:
    """pwhidbed as a child: commands on its input, answers and events from its output."""

    def __init__(self, program, preload, edition, pad, logfile):
        env = dict(os.environ)
        env["LD_PRELOAD"] = preload
        argv = [program, "--edition", edition] + (["--pad", pad] if pad else [])
        self.process = subprocess.Popen(argv, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=logfile, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.last_time = 0.0  # when the line `expect` returned last came
        self.root = self.expect("ready", 10).split(" ", 1)[1]

    def _read(self):
        for line in self.process.stdout:
            self.lines.put((time.time(), line.rstrip("\n")))
        self.lines.put((time.time(), None))

    def expect(self, prefix, timeout):
        """The next line starting with `prefix`; the lines before it are kept in `seen`."""
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise Failure(f"pwhidbed: no {prefix!r} within {timeout} s; saw {self.seen[-5:]}")
            try:
                when, line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise Failure(f"pwhidbed ended ({self.process.wait()}) while waiting for {prefix!r}")
            self.seen.append(line)
            log(f"  bed: {line}")
            if line.startswith(prefix):
                self.last_time = when
                return line

    def command(self, text, answer, timeout=10):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.expect(answer, timeout)

    def status(self):
        fields = self.command("status", "status").split()[1:]
        return {fields[i]: int(fields[i + 1]) for i in range(0, len(fields), 2)}

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def listed(session):
    """The emulated HID devices wine lists to programs, as "vid_XXXX&pid_XXXX", one per
    interface."""
    out = session.wine([session.args.driver, "interfaces"], timeout=20).stdout
    return [line.lower().split("#")[1][:17] for line in out.splitlines()
            if line.startswith("interface ") and "&emu" in line.lower()]


def wait_listed(session, identity, count, timeout=20):
    """Until wine lists `count` interfaces of `identity` (VID:PID, hexadecimal), or none of the
    emulated devices for identity None. wine's device host takes one change after the other: a
    device that comes or goes before it has finished with the last change can be lost (its
    plug-and-play manager then never announces a later device, or drops one still there)."""
    if identity is None:
        wanted = None
    else:
        vid, pid = (int(part, 16) for part in identity.split(":"))
        wanted = f"vid_{vid:04x}&pid_{pid:04x}"
    deadline = time.time() + timeout
    while True:
        now = listed(session)
        have = len(now) if wanted is None else now.count(wanted)
        if have == count:
            return
        if time.time() > deadline:
            raise Failure(f"wine lists {have} of {identity or 'the emulated devices'}, not "
                          f"{count}, after {timeout} s: {now}")
        time.sleep(0.1)


def unplug_all(session, bed):
    """Every emulated device out, one after the other, each once wine has let the last one go
    (several pulled at once, wine's device host now and then keeps one of them listed for good);
    then until wine lists none."""
    def unplug(command, answer):
        before = len(listed(session))
        if bed.command(command, answer).split()[-1] != "1":
            return False
        # A device wine had not listed yet (one plugged a moment ago) leaves the count as it
        # was: the wait for it is short.
        deadline = time.time() + 5
        while len(listed(session)) >= before and time.time() < deadline:
            time.sleep(0.1)
        return True

    unplug("unplug loader", "unplugged loader")
    unplug("unplug pad", "unplugged pad")
    while unplug("unplug-one other", "unplugged other"):
        pass
    wait_listed(session, None, 0)


class HidrawStory(Story):
    def __init__(self, session, refs, edition, name, bed):
        super().__init__(session, refs, edition, "hidraw-" + name)
        self.bed = bed

    def start_on_waiting_screen(self):
        env = self.s.env
        self.s.env = dict(env, WINEDEBUG=self.s.args.program_winedebug)
        try:
            state = self.launch(None, None, program=self.s.args.real_program)
        finally:
            self.s.env = env
        # The last story's devices were pulled a moment ago; on a busy machine wine may still
        # list one of them when the program starts (it then comes up on the ready screen, and
        # goes to the waiting screen once wine has let the device go).
        state = self.wait_for(lambda st: st.get("visible31") == "0",
                              "the waiting screen (wine still lists a device pulled before)", 20)
        time.sleep(0.5)
        self.expect_screen(state, "waiting", [10, 11, 12], 20, {UPDATE: False, PROGRESS: False})
        return state

    def plug_loader(self):
        # Discovery has to pass over another device of the loader's vendor, listed before it.
        self.bed.command("plug other 0416:1000", "plugged other")
        wait_listed(self.s, "0416:1000", 1)
        self.bed.command("plug loader", "plugged loader")
        # The arrival reaches the window through winebus, hidclass and the device notification.
        state = self.wait_for(lambda st: st.get("visible31") == "1", "the ready screen", 20)
        time.sleep(0.3)
        self.expect_screen(state, "ready", [13, 14], 21, {UPDATE: True, PROGRESS: False})

    def wait_for_result(self):
        """The result screen, whichever it is: Finished or Done shown, the progress bar gone."""
        state = self.wait_for(self.result_screen, "a result screen", 90)
        log(f"  result: reason {state.get('reason')!r}")
        return state

    def run_success(self):
        self.start_on_waiting_screen()
        self.plug_loader()
        # A pad that runs its new firmware comes back as a new device a moment later.
        self.bed.command("return-after-run 1500", "armed")
        self.s.drive("click", UPDATE)
        state = self.wait_for(lambda st: st.get("visible30") == "1" and
                              int(st.get("position", "-1")) > 15, "the updating screen", 20)
        self.expect_screen(state, "updating", [13, 14, 15, 16], 22,
                           {UPDATE: False, PROGRESS: True, FINISHED: False})
        programmed = self.bed.status()["programmed"]
        check(programmed > 0, "the updating screen shows, but nothing reached the loader's flash")

        self.bed.expect("runaprom", 180)
        check(self.bed.seen[-1] == "runaprom flash ok", f"after RunAprom: {self.bed.seen[-1]}")
        self.bed.expect("unplugged loader", 10)
        self.bed.expect("plugged pad", 10)
        check(self.bed.status()["other-writes"] == 0, "requests went to the other device")
        state = self.wait_for_result()
        time.sleep(0.3)
        self.expect_screen(state, "success", [17], 23,
                           {FINISHED: True, DONE: False, PROGRESS: False})
        check(int(state["position"]) >= 500, f"final progress {state['position']}")
        time.sleep(4.5)
        self.finish(FINISHED)

    def first_look(self, predicate, what, since, within):
        """The first state that satisfies `predicate`, looked at from `since` on, and an upper
        bound of the time it took to come: the end of the look that saw it, less the length of
        that look (the look itself takes a moment on a busy machine). Fails when that is more
        than `within` seconds."""
        deadline = since + within + 30
        while True:
            begun = time.time()
            state = self.s.drive("state", check_rc=False)
            ended = time.time()
            if predicate(state):
                took = max(0.0, ended - since - (ended - begun))
                log(f"  {what} {took:.2f} s after (the look took {ended - begun:.2f} s)")
                check(took <= within, f"{what} came {took:.2f} s after, not within {within} s")
                return state
            if ended > deadline:
                raise Failure(f"{what} did not come; last state {state}")
            time.sleep(0.05)

    def run_unplug(self):
        self.start_on_waiting_screen()
        self.plug_loader()
        # Pulled once half the image is in flash.
        image = self.bed.status()["image"]
        self.bed.command(f"unplug-loader-at {image // 2}", "armed")
        self.s.drive("click", UPDATE)
        self.wait_for(lambda st: st.get("visible30") == "1", "the updating screen", 20)
        line = self.bed.expect("unplugged loader at", 180)
        pulled = self.bed.last_time
        log(f"  the loader was pulled with {line.split()[-1]} of {image} bytes programmed")
        # The run fails at its next exchange; a run whose loader was pulled is judged a second
        # after it ended, not five.
        state = self.first_look(self.result_screen, "the failure screen", pulled, 2.0)
        check(self.bed.status()["runaprom"] == 0, "the loader was told to run")
        time.sleep(0.3)
        self.expect_screen(state, "failure", [18], 24, {DONE: True, FINISHED: False,
                                                         PROGRESS: False})
        reason = self.s.drive("state").get("reason", "")
        log(f"  reason: {reason!r}")
        check(reason.startswith("The pad was disconnected during the update."),
              f"the failure does not say the pad was disconnected: {reason!r}")
        # From the keyboard: Done has the focus and is the default; after the result pause
        # Return presses it, and the program ends as Done ends it.
        time.sleep(4.5)
        state = self.s.drive("state")
        check(state.get("focus") == str(DONE) and state.get("defid") == str(DONE),
              f"failure: focus {state.get('focus')}, default {state.get('defid')}")
        self.s.drive("key", "return")
        self.s.drive("gone", 10)
        rc = self.program.wait(timeout=20)
        check(rc == 0, f"Return on the failure screen: the program ended with {rc}")

    def run_ready_unplug(self):
        self.start_on_waiting_screen()
        self.plug_loader()
        self.bed.command("unplug loader", "unplugged loader")
        pulled = self.bed.last_time
        state = self.first_look(lambda st: st.get("visible31") == "0", "the waiting screen",
                                pulled, 1.0)
        # The strip comes back with the animation's next frame.
        time.sleep(1.2)
        self.expect_screen(self.s.drive("state"), "waiting-after-pull", [10, 11, 12], 20,
                           {UPDATE: False, PROGRESS: False})
        # Plugged in again: ready again.
        self.bed.command("plug loader", "plugged loader")
        state = self.wait_for(lambda st: st.get("visible31") == "1", "the ready screen again", 20)
        time.sleep(0.3)
        self.expect_screen(state, "ready-again", [13, 14], 21, {UPDATE: True, PROGRESS: False})
        self.close_untouched()

    def close_untouched(self):
        """Nothing was asked of the loader (no request, nothing written or started); the window
        closes from its close box and the program ends well."""
        status = self.bed.status()
        check(status["requests"] == 0 and status["programmed"] == 0 and status["runaprom"] == 0,
              f"the loader was asked without Update: {status}")
        self.s.drive("close")
        self.s.drive("gone", 10)
        check(self.program.wait(timeout=20) == 0, "the program failed")

    def wait_programming(self):
        """Until part of the image, not all of it, is in the loader's flash."""
        deadline = time.time() + 30
        while True:
            status = self.bed.status()
            if 0 < status["programmed"] < status["image"]:
                return status
            check(time.time() < deadline and status["programmed"] < status["image"],
                  f"no write under way: {status}")
            time.sleep(0.1)

    def run_sessionend(self):
        self.start_on_waiting_screen()
        self.plug_loader()
        self.s.drive("click", UPDATE)
        self.wait_programming()
        ended = self.s.drive("endsession")
        log(f"  the session ended at position {ended.get('before')}: query answered "
            f"{ended.get('answer')}")
        self.s.drive("gone", 20)
        rc = self.program.wait(timeout=20)
        status = self.bed.status()
        log(f"  {status['programmed']} of {status['image']} bytes programmed; exit {rc}")
        check(status["runaprom"] == 0, "a half-written image was started")
        check(status["programmed"] < status["image"], "the image was written whole after all")
        check(rc == 0, f"the program ended with {rc}")

    def run_second(self):
        self.start_on_waiting_screen()
        self.plug_loader()
        first = [line.split()[1] for line in self.windows()]
        check(len(first) == 1, f"windows before the second program: {first}")
        exe = self.s.args.real_program.replace("@EDITION@", self.edition)
        second_log = open(os.path.join(self.s.args.out, f"{self.edition}-second-instance.log"), "w")
        second = subprocess.Popen([self.s.args.wine, exe], env=self.s.env, stdout=second_log,
                                  stderr=second_log)
        try:
            deadline = time.time() + 30
            while True:
                others = [line for line in self.windows() if line.split()[1] not in first]
                if others and "in use" in others[0]:
                    break
                check(time.time() < deadline, f"the second program did not say the loader is "
                      f"in use: {others}")
                time.sleep(0.3)
            log(f"  the second program: {others[0]}")
            fields = others[0].split(" ", 5)
            check(fields[3] == "0", "the second program offers Update")
            check("another Padwright" in fields[5], f"its hint: {fields[5]!r}")
            self.s.drive("--window", fields[1], "close")
            check(second.wait(timeout=20) == 0, "the second program failed")
        finally:
            if second.poll() is None:
                second.kill()
                second.wait()
            second_log.close()
        state = self.s.drive("state")
        check(state.get("visible31") == "1", "the first program lost its ready screen")
        self.close_untouched()

    def windows(self):
        out = self.s.wine([self.s.args.driver, "windows"], timeout=20).stdout
        return [line for line in out.splitlines() if line.startswith("window ")]

    def update_and_judge(self, prepare, return_after, during=None):
        """Plugs the loader, arms the pad's return (`return_after`: milliseconds or "never"),
        updates, calls `during` while the image is written; the image must reach the flash
        whole. Returns the result screen's state and the time the loader left."""
        self.start_on_waiting_screen()
        prepare()
        self.plug_loader()
        self.bed.command(f"return-after-run {return_after}", "armed")
        self.s.drive("click", UPDATE)
        if during:
            self.wait_programming()
            during()
        self.bed.expect("runaprom", 180)
        check(self.bed.seen[-1] == "runaprom flash ok", f"after RunAprom: {self.bed.seen[-1]}")
        self.bed.expect("unplugged loader", 10)
        left = self.bed.last_time
        check(self.bed.status()["other-writes"] == 0, "requests went to another device")
        return left

    def judged(self, left, success, within):
        state = self.wait_for(self.result_screen, "a result screen", within + 30)
        took = time.time() - left
        log(f"  result {took:.1f} s after the loader left: reason {state.get('reason')!r}")
        time.sleep(0.3)
        if success:
            self.expect_screen(state, "success", [17], 23,
                               {FINISHED: True, DONE: False, PROGRESS: False})
        else:
            self.expect_screen(state, "failure", [18], 24,
                               {FINISHED: False, DONE: True, PROGRESS: False})
        check(took <= within, f"the result came {took:.1f} s after the loader left")
        time.sleep(4.5)
        self.finish(FINISHED if success else DONE)
        return state

    def run_pad_on_desk(self):
        pad = self.s.args.pad or "0416:7390"
        def on_desk():
            self.bed.command(f"plug other {pad}", "plugged other")
            wait_listed(self.s, pad, 1)

        left = self.update_and_judge(on_desk, "never")
        state = self.judged(left, False, 40)
        check("did not restart" in state.get("reason", ""),
              f"the failure does not say the pad did not come back: {state.get('reason')!r}")

    def run_second_loader(self):
        left = self.update_and_judge(
            lambda: None, 1500,
            during=lambda: self.bed.command("plug other 0416:a316", "plugged other"))
        self.judged(left, True, 15)

    def run_slow_pad(self):
        left = self.update_and_judge(lambda: None, 12000)
        # The loader has gone and the pad is not back at the first look: the updating screen
        # stays and says what it waits for.
        deadline = time.time() + 20
        while True:
            state = self.s.drive("state", check_rc=False)
            if state.get("hint", "").startswith("Waiting for the pad to restart"):
                break
            check(not self.result_screen(state) and time.time() < deadline,
                  f"no word of waiting for the pad: {state}")
            time.sleep(0.3)
        log(f"  {time.time() - left:.1f} s after the loader left: {state.get('hint')!r}, "
            f"progress bar {'shown' if state.get('visible30') == '1' else 'hidden'}")
        check(state.get("visible30") == "1", "the updating screen went while waiting for the pad")
        self.judged(left, True, 20)

    def run_late_pad(self):
        left = self.update_and_judge(lambda: None, 40000)
        state = self.judged(left, False, 38)
        check("did not restart" in state.get("reason", ""),
              f"the failure does not say the pad did not come back: {state.get('reason')!r}")

    def hide(self, text):
        """From now on the program's every open of an interface whose path holds `text` is
        refused, as a filter driver (HidHide) refuses a program not on its list."""
        said = self.s.drive("hide", text)
        log(f"  opens of {text} refused from now on ({said.get('redirected')} imports redirected)")

    def refused(self):
        return int(self.s.drive("refused").get("refused", "0"))

    def run_hidden_pad(self):
        # The restarted pad refuses every open, even one without access: its identity comes from
        # its interface path, and it counts as back.
        vid, pid = (int(part, 16) for part in (self.s.args.pad or "0416:7390").split(":"))
        left = self.update_and_judge(lambda: self.hide(f"vid_{vid:04x}&pid_{pid:04x}"), 1500)
        self.bed.expect("plugged pad", 10)
        state = self.wait_for(self.result_screen, "a result screen", 45)
        log(f"  result {time.time() - left:.1f} s after the loader left: reason "
            f"{state.get('reason')!r}")
        refused = self.refused()
        log(f"  {refused} opens of the pad refused")
        check(refused > 0, "the program never tried to open the hidden pad")
        time.sleep(0.3)
        self.expect_screen(state, "success", [17], 23,
                           {FINISHED: True, DONE: False, PROGRESS: False})
        time.sleep(4.5)
        self.finish(FINISHED)

    def run_hidden_loader(self):
        # The loader refuses every open: the waiting screen stays, and its hint says that another
        # program hides the pad. Nothing is asked of the loader.
        self.start_on_waiting_screen()
        self.hide("vid_0416&pid_a316")
        self.bed.command("plug loader", "plugged loader")
        state = self.wait_for(lambda st: "hides" in st.get("hint", ""), "the hint", 20)
        log(f"  hint: {state.get('hint')!r}")
        check("another program hides the pad" in state["hint"], f"the hint: {state['hint']!r}")
        check(state.get("visible31") == "0", "Update shows for a loader that cannot be opened")
        check(self.refused() > 0, "the program never tried to open the hidden loader")
        self.close_untouched()

    # What else comes and goes on a desk while the pad is written.
    MOUSE, KEYBOARD = "046d:c077", "046d:c31c"
    STICK_AND_STRANGERS = ["arrival:volume", "removal:volume", "removal:iface", "removal:handle",
                           "removal:port", "nodes"]

    def run_others(self):
        self.start_on_waiting_screen()
        self.plug_loader()
        self.bed.command("return-after-run 1500", "armed")
        self.s.drive("click", UPDATE)
        self.wait_for(lambda st: st.get("visible30") == "1", "the updating screen", 20)
        deadline = time.time() + 30
        while self.bed.status()["programmed"] == 0:
            check(time.time() < deadline, "nothing was written")
            time.sleep(0.2)
        # Each change once wine has taken the last one, as a hand plugs them.
        for device in (self.MOUSE, self.KEYBOARD):
            self.bed.command(f"plug other {device}", "plugged other")
            wait_listed(self.s, device, 1)
        sent = self.s.drive("devchange", *self.STICK_AND_STRANGERS)
        for device in (self.MOUSE, self.KEYBOARD):
            self.bed.command(f"unplug other {device}", "unplugged other")
            wait_listed(self.s, device, 0)
        self.bed.command(f"plug other {self.MOUSE}", "plugged other")
        wait_listed(self.s, self.MOUSE, 1)
        status = self.bed.status()
        log(f"  others came and went at {sent.get('before')} -> {sent.get('after')}; "
            f"{status['programmed']} of {status['image']} bytes programmed by then")
        check(status["programmed"] < status["image"], "the others came after the writing")
        check(self.s.drive("state").get("visible30") == "1", "the updating screen went")
        self.bed.expect("runaprom", 180)
        check(self.bed.seen[-1] == "runaprom flash ok", f"after RunAprom: {self.bed.seen[-1]}")
        check(self.bed.status()["other-writes"] == 0, "requests went to another device")
        state = self.wait_for_result()
        time.sleep(0.3)
        self.expect_screen(state, "success", [17], 23,
                           {FINISHED: True, DONE: False, PROGRESS: False})
        time.sleep(4.5)
        self.finish(FINISHED)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--real-program", required=True,
                        help="Padwright.exe path, @EDITION@ standing for the edition")
    parser.add_argument("--driver", required=True, help="pwdrive.exe")
    parser.add_argument("--bed", required=True, help="pwhidbed")
    parser.add_argument("--preload", help="libumockdev-preload.so.0 (default: the one named "
                        "in preload.txt beside pwhidbed)")
    parser.add_argument("--assets", required=True)
    parser.add_argument("--out", required=True, help="screenshots and the run's prefix go here")
    parser.add_argument("--edition", default="second", choices=["second", "third"])
    parser.add_argument("--pad", help="VID:PID (hexadecimal) of the pad under its normal "
                        "firmware, as Padwright.exe was built with")
    parser.add_argument("--story", action="append",
                        choices=["success", "unplug", "ready-unplug", "others", "sessionend",
                                 "second", "pad-on-desk", "second-loader", "slow-pad",
                                 "late-pad", "hidden-pad", "hidden-loader"],
                        help="default: success, then unplug")
    parser.add_argument("--keep-prefix", action="store_true")
    parser.add_argument("--winedebug", default="err",
                        help="WINEDEBUG of wine's driver host, e.g. +hid,+plugplay")
    parser.add_argument("--program-winedebug", default="-all",
                        help="WINEDEBUG of Padwright.exe; its messages go to its log")
    args = parser.parse_args()
    if not args.preload:
        with open(os.path.join(os.path.dirname(os.path.abspath(args.bed)), "preload.txt")) as f:
            args.preload = f.read().strip()
    for name in ("out", "real_program", "driver", "assets", "bed", "preload"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    args.program = args.real_program
    stories = args.story or ["success", "unplug"]

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="wine-hidraw-run-", dir=args.out)
    refs = References(args.assets)
    failures = 0
    bed_log = open(os.path.join(args.out, "pwhidbed.log"), "w")
    bed = None
    session = None
    try:
        bed = Bed(args.bed, args.preload, args.edition, args.pad, bed_log)
        log(f"emulated hidraw under {bed.root}")
        session = Session(args, work)
        # Every wine process of the run, wineserver first, sees the bed and only the bed.
        session.env.update({"LD_PRELOAD": args.preload, "UMOCKDEV_DIR": bed.root})
        session.start()
        # winebus reads hidraw through libudev, not through SDL; it takes the setting when the
        # prefix starts again.
        session.wine(["reg", "add", r"HKLM\System\CurrentControlSet\Services\winebus", "/v",
                      "Enable SDL", "/t", "REG_DWORD", "/d", "0", "/f"], timeout=20, attempts=4)
        subprocess.run([session.wineserver, "-k"], env=session.env, capture_output=True)
        subprocess.run([session.wineserver, "-w"], env=session.env, capture_output=True,
                       timeout=60)
        # The prefix starts again here; the driver host (winedevice.exe, winebus in it) writes
        # its messages to wine-devices.log, with --winedebug channels if asked for.
        with open(os.path.join(args.out, "wine-devices.log"), "w") as devices_log:
            subprocess.run([args.wine, "wineboot"], env=dict(session.env, WINEDEBUG=args.winedebug),
                           stdout=devices_log, stderr=devices_log, timeout=120)
        session.drive("state", check_rc=False)
        session.keep_wine_up()
        for name in stories:
            story = HidrawStory(session, refs, args.edition, name, bed)
            log(f"{args.edition} edition, {name} story on wine's HID stack")
            try:
                getattr(story, "run_" + name.replace("-", "_"))()
                log(f"PASS hidraw:{name}")
            except (Failure, subprocess.TimeoutExpired) as e:
                failures += 1
                log(f"FAIL hidraw:{name}: {e}")
                session.whole_screen(f"{args.edition}-hidraw-{name}-at-failure")
            finally:
                story.kill()
                # The next story starts on a bus wine has finished with.
                try:
                    unplug_all(session, bed)
                except (Failure, subprocess.TimeoutExpired) as e:
                    failures += 1
                    log(f"FAIL hidraw:{name}: the devices did not go: {e}")
    except (Failure, subprocess.TimeoutExpired) as e:
        failures += 1
        log(f"FAIL setting up: {e}")
    finally:
        if session:
            session.stop()
        if bed:
            bed.stop()
        bed_log.close()
        if not args.keep_prefix:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
