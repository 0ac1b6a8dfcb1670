"""Runs the real Kelvara TQ7 Control program on a display of its own, with virtual units, and
drives it the way a user does: mouse and keys through xdotool, the unit through tq7-virtual.

Everything a journey starts lives in one temporary folder that is its HOME, so the user's own
settings, presets and display are never touched."""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import traceback

SERIAL = "TQ7-0001"
UNIT_NAME = "Kelvara_TQ7 " + SERIAL
WINDOW_TITLE = "Kelvara TQ7 Control"
SETTINGS_RELATIVE = os.path.join(".Kelvara TQ7 Control", "Kelvara TQ7 Control.settings")
PRESET_FOLDER_RELATIVE = os.path.join("Documents", "Brisquel_Audio", "Kelvara_TQ7_Control")

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 1000

# Where things are in the editor (its own 1110 x 660 coordinates): x, y, width, height.
DEVICE_BOX = (480, 5, 160, 25)
INFO_LINE = (2, 627, 800, 30)
INFO_WORDS = (2, 627, 920, 30)      # the status line up to the version label, for reading its words
SETTINGS_BUTTON = (1020, 630, 25, 25)
STEREO_BUTTON = (530, 128, 50, 50)
RIGHT_OFFSET = 550
# A channel's controls, for the left channel; the right one is RIGHT_OFFSET further right.
KNOBS = {
    "lo": (130, 148, 100, 100), "mid": (230, 148, 100, 100), "hi": (330, 148, 100, 100),
    "gain_input": (30, 228, 100, 100), "gain_output": (430, 228, 100, 100),
    "gain_lo": (130, 283, 100, 100), "gain_mid": (230, 283, 100, 100), "gain_hi": (330, 283, 100, 100),
    "lo_cut": (155, 488, 100, 100), "hi_cut": (315, 488, 100, 100),
}
BUTTONS = {
    "in_button": (55, 348, 50, 50), "ins_button": (455, 348, 50, 50),
    "lo_switch": (155, 388, 50, 25), "mid_switch": (255, 388, 50, 25), "hi_switch": (355, 388, 50, 25),
    "preset_box": (185, 5, 200, 25), "save_preset": (410, 5, 25, 25),
}
# The drop-down lists of the combo boxes open below them; their rows, in editor coordinates.
FIRST_POPUP_ROW_Y = 42
POPUP_ROW_HEIGHT = 25

# The unit's numbering of a channel's controls (channel 2 is 17 further on), and the program's
# start-up values in that numbering: band frequencies in the middle, gains at 0 dB, low cut
# lowest, high cut highest, channel in, band switches on, insert and cut switches off.
WIRE_INDEX = {
    "lo": 0, "mid": 1, "hi": 2, "gain_lo": 3, "gain_mid": 4, "gain_hi": 5, "gain_input": 6,
    "gain_output": 7, "lo_cut": 8, "hi_cut": 9, "in_button": 10, "ins_button": 11, "lo_switch": 12,
    "mid_switch": 13, "hi_switch": 14, "lo_cut_switch": 15, "hi_cut_switch": 16,
}
DEFAULT_CHANNEL = [20, 20, 20, 20, 20, 20, 20, 20, 0, 40, 40, 0, 40, 40, 40, 0, 0]
DEFAULT_STATE = DEFAULT_CHANNEL + DEFAULT_CHANNEL + [40, 0, 0]

BACKGROUND = (0x2B, 0x2B, 0x2B)
STATUS_GREY = (0x7F, 0x7F, 0x7F)
WARNING_PINK = (0xF3, 0x81, 0x8F)


class JourneyFailed(AssertionError):
    pass


def check(condition, what):
    """Prints one checked fact; a false one ends the journey."""
    if not condition:
        raise JourneyFailed(what)
    print("  ok   " + what, flush=True)


def note(text):
    print("  ..   " + text, flush=True)


def wait_until(probe, timeout, interval=0.1):
    """probe() until it gives something true or the time is up; returns its last answer."""
    deadline = time.monotonic() + timeout
    while True:
        answer = probe()
        if answer or time.monotonic() >= deadline:
            return answer
        time.sleep(interval)


def monotonic_us():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000


# The framework keeps a state block as text in its own base-64 form: the length, a dot, then six
# bits per character, lowest bits first.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    size, _, digits = text.partition(".")
    number = 0
    for i, character in enumerate(digits):
        number |= JUCE_BASE64.index(character) << (6 * i)
    return number.to_bytes((len(digits) * 6 + 7) // 8, "little")[:int(size)]


def juce_base64_encode(data):
    number = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(JUCE_BASE64[(number >> (6 * i)) & 63] for i in range(count)))


def virtual_unit_environment(preload, units, socket):
    """What a process needs to have virtual units loaded into it and no real ones, with the
    locale passed on."""
    env = {
        "LD_PRELOAD": preload,
        "TQ7_VIRTUAL_UNITS": units,
        "TQ7_VIRTUAL_CONTROL": socket,
        "TQ7_VIRTUAL_REAL": "off",
    }
    for key in ("LANG", "LC_ALL"):
        if key in os.environ:
            env[key] = os.environ[key]
    return env


KEEPALIVE_PAIR = ([0x02, 38, 1], [0x02, 40, 1])   # queued every 2 s while a unit is open


def keepalive_pairs(reports):
    """How many times the keep-alive pair is among the reports (number, time, bytes)."""
    found, previous = 0, None
    for _, _, data in reports:
        if previous == KEEPALIVE_PAIR[0] and data == KEEPALIVE_PAIR[1]:
            found += 1
        previous = data
    return found


def settled(unit, what, pairs=2):
    """Waits for the second keep-alive pair to reach the open unit from now. The pair is queued
    every 2 s behind whatever else was queued and the unit is written in queue order, so what
    the program did until at least 2 s ago has reached the unit by then: a check that something
    else did not come is sound after it, however slow the machine."""
    since = unit.report_count()
    check(wait_until(lambda: keepalive_pairs(unit.reports(since)) >= pairs, 8 * pairs, 0.5),
          "%s: %d of the keep-alive pairs (02 26 01, 02 28 01) follow" % (what, pairs))


# ---------------------------------------------------------------------------------------------
class Image:
    """A screenshot as RGB pixels."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @staticmethod
    def from_ppm(data):
        # P6, width, height, maxval, one blank, then the pixels; comments never occur here.
        fields = []
        position = 0
        while len(fields) < 4:
            match = re.compile(rb"\s*(\S+)").match(data, position)
            fields.append(match.group(1))
            position = match.end()
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit PPM picture")
        width, height = int(fields[1]), int(fields[2])
        return Image(width, height, data[position + 1:position + 1 + width * height * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def region(self, x, y, w, h):
        for row in range(y, y + h):
            for column in range(x, x + w):
                yield column, row, self.pixel(column, row)

    def differs_in(self, other, area):
        x, y, w, h = area
        return any(self.pixel(cx, cy) != other.pixel(cx, cy) for cx, cy, _ in self.region(x, y, w, h))

    def bright_pixels(self, area, level=200):
        """How many pixels of an area are near white: text, pointers and outlines drawn at full strength."""
        return sum(1 for _, _, p in self.region(*area) if min(p) > level)


def close_to(colour, reference, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, reference))


def ink(image, area, background, tolerance=12):
    """The pixels of an area that are not its background: (min x, max x, pixels), or None."""
    found = [(x, y, p) for x, y, p in image.region(*area) if not close_to(p, background, tolerance)]
    if not found:
        return None
    return min(x for x, _, _ in found), max(x for x, _, _ in found), found


# ---------------------------------------------------------------------------------------------
class VirtualDisplay:
    """An Xvfb server on a display number it picks itself."""

    def __init__(self):
        self.process = None
        self.name = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT), "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 32)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.strip().decode()
        return self

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# ---------------------------------------------------------------------------------------------
class Unit:
    """A virtual unit inside the running program, through tq7-virtual."""

    def __init__(self, cli, socket, serial=SERIAL):
        self.cli, self.socket, self.serial = cli, socket, serial

    def command(self, *words, connect_timeout=5000):
        result = subprocess.run([self.cli, "--socket", self.socket, "--connect-timeout", str(connect_timeout)]
                                + [str(w) for w in words], capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise JourneyFailed("tq7-virtual %s: %s" % (" ".join(map(str, words)), result.stderr.strip()))
        return result.stdout

    def reports(self, since=0):
        """Every report the unit received: (number, time in microseconds, bytes)."""
        found = []
        for line in self.command("reports", self.serial, "--since", since).splitlines():
            fields = line.split()
            if len(fields) >= 3:
                found.append((int(fields[0]), int(fields[1]), [int(b, 16) for b in fields[2:]]))
        return found

    def full_states(self, since=0):
        """The full-state reports (report ID 4) among them, as 37 state bytes each, with time and number."""
        return [(n, t, data[1:38]) for n, t, data in self.reports(since) if data and data[0] == 0x04]

    def report_count(self):
        reports = self.reports()
        return reports[-1][0] + 1 if reports else 0

    def turn(self, index, value):
        """Turns a control on the unit; returns when the notification went out (microseconds)."""
        return int(self.command("turn", self.serial, index, value).split()[0])

    def state(self):
        return [int(b) for b in self.command("state", self.serial).split()]

    def plug(self):
        self.command("plug", self.serial)

    def unplug(self):
        self.command("unplug", self.serial)

    def clear(self):
        self.command("clear", self.serial)


# ---------------------------------------------------------------------------------------------
class Program:
    """The standalone program with virtual units, on a given display and HOME."""

    def __init__(self, paths, display, home, units=SERIAL + ":0.4.6", artefacts=None, name="program"):
        self.paths, self.display, self.home, self.units = paths, display, home, units
        self.artefacts, self.name = artefacts, name
        self.socket = os.path.join(home, "unit-%d.sock" % time.monotonic_ns())
        self.process = None
        self.window = None
        self.origin = None
        self.unit = Unit(paths.cli, self.socket)
        self.shots = 0

    def environment(self):
        # Units are locked per serial number machine-wide: a scope of this session's own keeps
        # programs of other test runs on this machine with the same virtual serial apart.
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {
            "XDG_RUNTIME_DIR": runtime,
            "TQ7_LOCK_SCOPE": runtime,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DOCUMENTS_DIR": os.path.join(self.home, "Documents"),
        }
        env.update(virtual_unit_environment(self.paths.preload, self.units, self.socket))
        return env

    def xdotool(self, *words):
        result = subprocess.run(["xdotool"] + [str(w) for w in words], capture_output=True, text=True,
                                env={"DISPLAY": self.display, "PATH": os.environ.get("PATH", "")}, timeout=30)
        return result.stdout

    # -- start and stop ------------------------------------------------------------------------
    def start(self):
        log = open(os.path.join(self.home, self.name + ".log"), "ab")
        self.process = subprocess.Popen([self.paths.app], env=self.environment(), cwd=self.home,
                                        stdout=log, stderr=subprocess.STDOUT)
        log.close()

        def find_window():
            # Our own title bar: the window carries the program's name and nothing else does.
            for line in self.xdotool("search", "--name", "^%s$" % WINDOW_TITLE).split():
                geometry = self.geometry(line)
                if geometry and geometry[2] >= 1110 and geometry[3] >= 660:
                    return line
            return None

        self.window = wait_until(lambda: self.process.poll() is None and find_window(), 30, 0.2)
        if not self.window:
            raise JourneyFailed("the program's window did not appear (exit status %s)" % self.process.poll())

        # The editor fills the window below the framework's title bar, inside a one-pixel frame.
        x, y, width, height = self.geometry(self.window)
        self.origin = (x + (width - 1110) // 2, y + height - 660 - (width - 1110) // 2)

        # Ready once the editor has painted its background and its first status text.
        ready = wait_until(lambda: close_to(self.screenshot().pixel(self.origin[0] + 5, self.origin[1] + 40),
                                            BACKGROUND, 2) and self.info_text(self.last_shot) is not None, 15, 0.25)
        if not ready:
            self.save(self.last_shot, "not-ready")
            raise JourneyFailed("the editor was not drawn where it was expected, at %s" % (self.origin,))
        # The control socket is served by the preload library inside the program.
        self.unit.command("list", connect_timeout=10000)
        return self

    def geometry(self, window):
        values = dict(re.findall(r"(\w+)=(\d+)", self.xdotool("getwindowgeometry", "--shell", window)))
        if not all(key in values for key in ("X", "Y", "WIDTH", "HEIGHT")):
            return None
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_for_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            if self.wait_for_exit(5) is None:
                self.process.kill()
                self.process.wait()

    @staticmethod
    def _cpu_seconds(stat_path):
        with open(stat_path) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        # After the name: state is field 3, utime 14 and stime 15 of the whole line.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def cpu_seconds(self):
        """User plus system time the program has used so far."""
        return self._cpu_seconds("/proc/%d/stat" % self.process.pid)

    def cpu_seconds_by_thread(self):
        """The same per thread: {(thread ID, name): seconds}."""
        found = {}
        folder = "/proc/%d/task" % self.process.pid
        for tid in os.listdir(folder):
            try:
                with open(os.path.join(folder, tid, "comm")) as comm:
                    name = comm.read().strip()
                found[(int(tid), name)] = self._cpu_seconds(os.path.join(folder, tid, "stat"))
            except OSError:
                pass    # a thread that has just ended
        return found

    # -- the screen ----------------------------------------------------------------------------
    def screenshot(self):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, timeout=30,
                              env={"DISPLAY": self.display, "PATH": os.environ.get("PATH", "")}).stdout
        self.last_shot = Image.from_ppm(data)
        return self.last_shot

    def save(self, image, label):
        """Keeps a screenshot as PNG among the journey's artefacts."""
        if not self.artefacts:
            return None
        os.makedirs(self.artefacts, exist_ok=True)
        self.shots += 1
        path = os.path.join(self.artefacts, "%02d-%s.png" % (self.shots, label))
        header = b"P6\n%d %d\n255\n" % (image.width, image.height)
        subprocess.run(["convert", "ppm:-", path], input=header + image.pixels, timeout=30)
        return path

    def area(self, area, channel_offset=0):
        """An editor rectangle in screen coordinates."""
        x, y, w, h = area
        return self.origin[0] + x + channel_offset, self.origin[1] + y, w, h

    def centre(self, area, channel_offset=0):
        x, y, w, h = self.area(area, channel_offset)
        return x + w // 2, y + h // 2

    # -- what the editor shows -----------------------------------------------------------------
    def info_text(self, image):
        """The status line's text pixels: (right end relative to the line, pixels) or None."""
        area = self.area(INFO_LINE)
        found = ink(image, area, BACKGROUND)
        if found is None:
            return None
        return found[1] - area[0], found[2]

    def info_words(self, image):
        """The status line's words as a user reads them: read off the screen by OCR (tesseract),
        light text on the dark bar made dark on light and enlarged, blanks folded."""
        x, y, w, h = self.area(INFO_WORDS)
        header = b"P6\n%d %d\n255\n" % (image.width, image.height)
        picture = subprocess.run(["convert", "ppm:-", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                                  "-colorspace", "Gray", "-negate", "-resize", "400%", "-normalize", "png:-"],
                                 input=header + image.pixels, capture_output=True, timeout=30).stdout
        text = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "7"], input=picture, capture_output=True,
                              timeout=60).stdout.decode(errors="replace")
        return " ".join(text.split())

    def info_state(self, image):
        """'disconnected', 'connected', 'connected without version', 'replaced' or 'warning', read
        from the status line's length and colour.

        At the status line's font, "Info: Disconnected" ends about 130 pixels in, "Info: Connected
        to Kelvara TQ7" about 220 and "Info: Connected to Kelvara TQ7 version: 0.4.6" about 320;
        with " - N controls on the unit were replaced (Settings: Restore Hardware State)" after it
        the line runs to beyond 600, in the same grey ('replaced'). The warning is long as well
        and drawn in the warning colour."""
        text = self.info_text(image)
        if text is None:
            return None
        right, pixels = text
        pink = sum(1 for _, _, p in pixels if close_to(p, WARNING_PINK, 20))
        grey = sum(1 for _, _, p in pixels if close_to(p, STATUS_GREY, 20))
        if pink > 40 and grey == 0:
            return "warning"
        if grey > 40 and pink == 0:
            if right < 170:
                return "disconnected"
            if right > 500:
                return "replaced"
            return "connected without version" if right < 265 else "connected"
        return "unclear (right end %d, %d grey and %d pink pixels)" % (right, grey, pink)

    def device_box_text(self, image):
        """('long' or 'short', brightest text level) of the device box's text."""
        x, y, w, h = self.area(DEVICE_BOX)
        inner = (x + 4, y + 4, w - 8, h - 8)
        fill = image.pixel(x + 3, y + h // 2)
        found = ink(image, inner, fill, 30)
        if found is None:
            return None
        left, right, pixels = found
        brightest = max(min(p) for _, _, p in pixels)
        return ("long" if right - left > 90 else "short"), brightest

    # -- the user's hands ----------------------------------------------------------------------
    def move(self, x, y):
        self.xdotool("mousemove", x, y)
        time.sleep(0.1)

    def click(self, x, y):
        self.move(x, y)
        self.xdotool("click", "1")
        time.sleep(0.3)

    def click_control(self, area, channel_offset=0):
        self.click(*self.centre(area, channel_offset))

    def drag_knob(self, area, pixels_up, channel_offset=0):
        """Drags a knob upwards (downwards for a negative count), a few pixels at a time."""
        x, y = self.centre(area, channel_offset)
        self.move(x, y)
        self.xdotool("mousedown", "1")
        step = 4 if pixels_up > 0 else -4
        for moved in range(step, pixels_up + step, step):
            self.xdotool("mousemove", x, y - moved)
            time.sleep(0.02)
        time.sleep(0.1)
        self.xdotool("mouseup", "1")
        time.sleep(0.3)

    def choose_from_list(self, box_area, row, channel_offset=0):
        """Opens a combo box and clicks the given row (0 = first) of its list."""
        x = self.centre(box_area, channel_offset)[0]
        y = self.origin[1] + FIRST_POPUP_ROW_Y + row * POPUP_ROW_HEIGHT
        row_area = (x - 40, y - 8, 80, 16)
        before = self.screenshot()
        self.click_control(box_area, channel_offset)
        if not wait_until(lambda: self.screenshot().differs_in(before, row_area), 5, 0.2):
            raise JourneyFailed("the list of the box at %s did not open" % (box_area,))
        time.sleep(0.2)
        self.move(x, y)
        self.xdotool("click", "1")
        # On a busy machine a click can reach the list before it follows the pointer, and the
        # list stays open: click the row again.
        for _ in range(2):
            if wait_until(lambda: not self.screenshot().differs_in(before, row_area), 2, 0.2):
                break
            self.xdotool("click", "1")
        time.sleep(0.3)

    def menu_areas(self, control, image):
        """Where a pop-up menu opened by a control can appear: above or below it, on the screen."""
        x, y = self.centre(control)
        areas = []
        for top in (y - 160, y + 20):
            left, right = max(0, x - 220), min(image.width, x + 220)
            top, bottom = max(0, top), min(image.height, top + 140)
            if right > left and bottom > top:
                areas.append((left, top, right - left, bottom - top))
        return areas

    def open_menu(self, control):
        """Clicks a control that opens a pop-up menu and waits until the menu is on the screen;
        returns the picture from before, to wait for the menu to close against."""
        before = self.screenshot()
        self.click_control(control)
        areas = self.menu_areas(control, before)
        if not wait_until(lambda: any(self.screenshot().differs_in(before, a) for a in areas), 5, 0.2):
            raise JourneyFailed("the menu of the control at %s did not open" % (control,))
        return before

    def wait_for_menu_closed(self, control, before):
        areas = self.menu_areas(control, before)
        if not wait_until(lambda: not any(self.screenshot().differs_in(before, a) for a in areas), 5, 0.2):
            raise JourneyFailed("the menu of the control at %s did not close" % (control,))

    def keys(self, *names):
        for name in names:
            self.xdotool("key", name)
            time.sleep(0.15)

    def type_text(self, text):
        self.xdotool("type", "--delay", "40", text)
        time.sleep(0.2)

    def close_button(self):
        """The close button at the right end of the framework's title bar."""
        x, y, width, _ = self.geometry(self.window)
        return x + width - 17, y + 13

    def find_window(self, title):
        found = self.xdotool("search", "--name", "^%s$" % re.escape(title)).split()
        return found[0] if found else None


# ---------------------------------------------------------------------------------------------
class Journey:
    """One journey: a fresh HOME and display; programs started in it are stopped at the end."""

    def __init__(self, paths, name, artefacts_root):
        self.paths, self.name = paths, name
        self.artefacts = os.path.join(artefacts_root, name) if artefacts_root else None
        self.programs = []

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="tq7-journey-")
        self.display = VirtualDisplay().__enter__()
        if self.artefacts:
            shutil.rmtree(self.artefacts, ignore_errors=True)
        return self

    def start(self, units=SERIAL + ":0.4.6"):
        program = Program(self.paths, self.display.name, self.home, units, self.artefacts,
                          "program-%d" % (len(self.programs) + 1))
        self.programs.append(program)
        return program.start()

    def __exit__(self, exc_type, exc, tb):
        for program in self.programs:
            if exc_type is not None and program.running():
                try:
                    path = program.save(program.screenshot(), "at-failure")
                    if path:
                        print("  screenshot at the failure: " + path)
                except Exception:
                    pass
            program.stop()
        if exc_type is not None:
            for program in self.programs:
                log = os.path.join(self.home, program.name + ".log")
                if os.path.exists(log):
                    with open(log, errors="replace") as text:
                        tail = text.read()[-2000:]
                    if tail.strip():
                        print("  %s's output:\n%s" % (program.name, tail))
        self.display.__exit__(None, None, None)
        shutil.rmtree(self.home, ignore_errors=True)
        return False


def run_each(names, cases, open_case, label):
    """Runs each named case of `cases` inside `open_case(name)` (a context manager that hands the
    case its set-up), printing how each went; 0 when all passed, 1 otherwise."""
    failed = []
    for name in names:
        print("%s %s" % (label, name), flush=True)
        started = time.monotonic()
        try:
            with open_case(name) as case:
                cases[name](case)
            print("  passed in %.1f s" % (time.monotonic() - started), flush=True)
        except AssertionError as failure:   # JourneyFailed, the DAW tests' DawFailed
            print("  FAILED: %s" % failure, flush=True)
            failed.append(name)
        except Exception:
            traceback.print_exc()
            failed.append(name)

    if failed:
        print("failed %s: %s" % (label, ", ".join(failed)))
        return 1
    return 0
