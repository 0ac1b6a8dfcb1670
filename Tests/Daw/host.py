"""Ardour 7 without a window (its Lua session host), with virtual units loaded into it, and the
plug-in states it stores in its sessions.

Everything a test starts lives in one temporary folder that is its HOME: the host's settings and
plug-in cache, the plug-in bundles it finds, the sessions, the virtual units' control socket."""

import base64
import os
import queue
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

from session import DEFAULT_STATE, Unit, juce_base64_decode, juce_base64_encode, note, virtual_unit_environment

ARDOUR_LIBRARIES = "/usr/lib/ardour7"
LUA_HOST = os.path.join(ARDOUR_LIBRARIES, "luasession")
VST3_SCANNER = os.path.join(ARDOUR_LIBRARIES, "ardour-vst3-scanner")
HOST_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host.lua")

PLUGIN_NAME = "Kelvara TQ7 Control"
UNIT_PREFIX = "Kelvara_TQ7 "
STEPS = 40          # a gain or a frequency has 41 positions, 0-40; a switch is 0 or 40 on the wire

# The unit's numbering of a channel's controls, the parameters' names and, for the gains, their
# lowest value and step in dB, for the controls the tests move: gains (evenly spaced positions in
# every plug-in format) and switches.
CONTROLS = {
    "gain_lo": (3, "Low Gain", -10, 0.5), "gain_mid": (4, "Mid Gain", -10, 0.5), "gain_hi": (5, "Hi Gain", -10, 0.5),
    "gain_input": (6, "Input Gain", -20, 1), "gain_output": (7, "Output Gain", -20, 1),
    "ins_button": (11, "Insert In", None, None), "lo_switch": (12, "Low In", None, None),
    "hi_cut_switch": (16, "HiCut In", None, None),
}


class DawFailed(AssertionError):
    pass


def wire_index(control, channel):
    """The unit's number of a control of channel 1 or 2."""
    return CONTROLS[control][0] + (17 if channel == 2 else 0)


def label(control, channel):
    return "%d %s" % (channel, CONTROLS[control][1])


def parameter_id(control, channel):
    return "%s_%s" % (control, "left" if channel == 1 else "right")


def stored_positions(state, wanted):
    """The positions of (control, channel) pairs in the plug-in's own state XML."""
    found = {}
    for control, channel in wanted:
        node = state.find("PARAM[@id='%s']" % parameter_id(control, channel))
        value = float(node.get("value")) if node is not None else None
        _, _, lowest, step = CONTROLS[control]
        if value is None:
            found[(control, channel)] = None
        elif lowest is None:
            found[(control, channel)] = STEPS if value >= 0.5 else 0
        else:
            found[(control, channel)] = round((value - lowest) / step)
    return found


def expected_state(settings):
    """The 37 state bytes the unit holds once it has the start-up values changed by
    settings {(control, channel): position}."""
    state = list(DEFAULT_STATE)
    for (control, channel), position in settings.items():
        state[wire_index(control, channel)] = position
    return state


# ---------------------------------------------------------------------------------------------
class Host:
    """One run of Ardour's Lua session host, driven line by line through host.lua."""

    def __init__(self, test, units, name):
        self.test, self.units, self.name = test, units, name
        self.socket = os.path.join(test.home, "%s.sock" % name)
        self.process = None
        self.lines = queue.Queue()
        self.log = []

    def environment(self):
        home = self.test.home
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_DOCUMENTS_DIR": os.path.join(home, "Documents"),
            "XDG_RUNTIME_DIR": self.test.runtime,
            "TQ7_LOCK_SCOPE": self.test.runtime,
            # What the host's own start script sets.
            "LD_LIBRARY_PATH": ARDOUR_LIBRARIES,
            "ARDOUR_DATA_PATH": "/usr/share/ardour7",
            "ARDOUR_CONFIG_PATH": "/etc/ardour7",
            "ARDOUR_DLL_PATH": ARDOUR_LIBRARIES,
            "VAMP_PATH": os.path.join(ARDOUR_LIBRARIES, "vamp"),
        }
        env.update(virtual_unit_environment(self.test.paths.preload, self.units, self.socket))
        return env

    def start(self):
        wrap = os.environ.get("TQ7_DAW_WRAP", "").split()
        self.process = subprocess.Popen(wrap + [LUA_HOST, HOST_SCRIPT], env=self.environment(), cwd=self.test.home,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        self._answer(60, "ready")
        return self

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _answer(self, timeout, *accepted):
        """The next line that starts with one of the accepted words; the host's own messages
        in between are kept for the log."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise DawFailed("%s: no answer within %d s" % (self.name, timeout))
            if line is None:
                raise DawFailed("%s ended (exit status %s)" % (self.name, self.process.wait()))
            words = line.split("\t")
            if words[0] in accepted:
                return words
            self.log.append(line)

    def command(self, *words, timeout=60):
        """Runs one command of host.lua; returns the words of its answer after "ok"."""
        self.process.stdin.write("\t".join(str(w) for w in words) + "\n")
        self.process.stdin.flush()
        answer = self._answer(timeout, "ok", "error")
        if answer[0] == "error":
            raise DawFailed("%s: %s: %s" % (self.name, " ".join(map(str, words)), " ".join(answer[1:])))
        return answer[1:]

    def unit(self, serial):
        return Unit(self.test.paths.cli, self.socket, serial)

    # -- sessions ------------------------------------------------------------------------------
    def create(self, name):
        self.command("create", os.path.join(self.test.sessions, name), name)

    def open(self, name):
        self.command("open", os.path.join(self.test.sessions, name), name)

    def save(self):
        self.command("save")

    def close(self):
        self.command("close")

    def add_plugin(self, track, plugin_format):
        self.command("track", track)
        identifier = PLUGIN_NAME if plugin_format == "VST3" else self.test.paths.lv2_uri
        self.command("plugin", track, plugin_format, identifier)

    # -- the plug-in's parameters as the host sees them ----------------------------------------
    def controls(self, track):
        """{label: (lower, upper)}"""
        found = {}
        for word in self.command("controls", track):
            name, bounds = word.rsplit("=", 1)
            lower, upper = bounds.split(":")
            found[name] = (float(lower), float(upper))
        return found

    def positions(self, track, wanted):
        """The positions (0-40) of the given (control, channel) pairs, read from the host."""
        controls = self.controls(track)
        values = dict(word.rsplit("=", 1) for word in self.command("get", track))
        found = {}
        for control, channel in wanted:
            name = label(control, channel)
            lower, upper = controls[name]
            found[(control, channel)] = round((float(values[name]) - lower) / (upper - lower) * STEPS)
        return found

    def set_positions(self, track, settings):
        """Moves controls {(control, channel): position} as the host's automation does."""
        controls = self.controls(track)
        for (control, channel), position in settings.items():
            name = label(control, channel)
            lower, upper = controls[name]
            self.command("set", track, name, lower + (upper - lower) * position / STEPS)

    # -- the end ------------------------------------------------------------------------------
    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        """Closes the session and quits; kills the host if it does not end by itself."""
        if not self.running():
            return
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
        except (BrokenPipeError, OSError):
            pass
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            note("%s did not quit within 30 s; killed" % self.name)
            self.process.kill()
            self.process.wait()


# ---------------------------------------------------------------------------------------------
class DawTest:
    """One test: a fresh HOME with the plug-in bundles where the host looks for them, scanned."""

    def __init__(self, paths, name):
        self.paths, self.name = paths, name
        self.hosts = []

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="tq7-daw-")
        self.runtime = os.path.join(self.home, "runtime")
        self.sessions = os.path.join(self.home, "sessions")
        for folder in (self.runtime, self.sessions, os.path.join(self.home, ".vst3"), os.path.join(self.home, ".lv2")):
            os.makedirs(folder, mode=0o700)
        self.vst3_bundle = os.path.join(self.home, ".vst3", os.path.basename(self.paths.vst3))
        os.symlink(self.paths.vst3, self.vst3_bundle)
        os.symlink(self.paths.lv2, os.path.join(self.home, ".lv2", os.path.basename(self.paths.lv2)))
        return self

    def scan_vst3(self):
        """What a user does once after installing: the host's scanner reads the bundle into its cache."""
        env = Host(self, "", "scanner").environment()
        result = subprocess.run([VST3_SCANNER, self.vst3_bundle], env=env, cwd=self.home,
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise DawFailed("the VST3 scanner failed (%d): %s" % (result.returncode, result.stdout + result.stderr))

    host_type = Host    # what runs the host and serves its units

    def start(self, units=""):
        host = self.host_type(self, units, "host-%d" % (len(self.hosts) + 1))
        self.hosts.append(host)
        return host.start()

    def __exit__(self, exc_type, exc, tb):
        for host in self.hosts:
            host.stop()
        if exc_type is not None:
            for host in self.hosts:
                tail = "\n".join(host.log[-40:])
                if tail.strip():
                    print("  %s's output:\n%s" % (host.name, tail))
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    # -- what the user once chose in the plug-in's editor --------------------------------------
    def session_file(self, session):
        return os.path.join(self.sessions, session, session + ".ardour")

    def choose_unit(self, session, track, serial, auto_connect=True):
        """Rewrites the plug-in state that the session keeps for the track's plug-in as if the
        user had chosen the unit in its editor (and ticked Auto Connect) before saving."""
        def edit(state_xml):
            return with_device(state_xml, UNIT_PREFIX + serial, auto_connect)
        self.edit_plugin_state(session, track, edit)

    def plugin_state(self, session, track):
        """The plug-in's own state XML (its DEVICE node and parameters) as the session keeps it."""
        found = []

        def keep(state_xml):
            found.append(state_xml)
            return state_xml
        self.edit_plugin_state(session, track, keep)
        return ElementTree.fromstring(found[0])

    def edit_plugin_state(self, session, track, edit):
        path = self.session_file(session)
        tree = ElementTree.parse(path)
        route = tree.getroot().find(".//Routes/Route[@name='%s']" % track)
        if route is None:
            raise DawFailed("the session has no track %s" % track)
        for processor in route.iter("Processor"):
            plugin_type = processor.get("type")
            if plugin_type == "vst3":
                chunk = processor.find(".//chunk")
                if chunk is None:
                    raise DawFailed("the session keeps no VST3 state for %s" % track)
                chunk.text = base64.b64encode(
                    edit_vst3_chunk(base64.b64decode(chunk.text), edit)).decode("ascii")
                tree.write(path, encoding="UTF-8", xml_declaration=True)
                return
            if plugin_type == "lv2":
                state_folder = os.path.join(self.sessions, session, "plugins", processor.get("id"))
                edit_lv2_state(state_folder, processor, edit)
                return
        raise DawFailed("the session has no plug-in on %s" % track)


# ---------------------------------------------------------------------------------------------
# The processor's state block: a 4-byte magic, a 4-byte little-endian length, the XML text and a
# zero byte; the framework's plug-in wrappers may add data of their own after it.
STATE_MAGIC = 0x21324356


def edit_state_block(block, edit):
    magic, length = struct.unpack_from("<II", block)
    if magic != STATE_MAGIC:
        raise DawFailed("the stored plug-in state is not a state block")
    xml = block[8:8 + length].decode("utf-8")
    rest = block[8 + length + 1:]
    xml = edit(xml).encode("utf-8")
    return struct.pack("<II", STATE_MAGIC, len(xml)) + xml + b"\0" + rest


def with_device(state_xml, device_name, auto_connect):
    root = ElementTree.fromstring(state_xml)
    device = root.find("DEVICE")
    if device is None:
        raise DawFailed("the stored plug-in state has no DEVICE node")
    device.set("device_name", device_name)
    device.set("auto_connect", "on" if auto_connect else "off")
    return ElementTree.tostring(root, encoding="unicode")


def edit_vst3_chunk(data, edit):
    """A VST3 host's state: header, the component's and the controller's states, chunk list."""
    if data[:4] != b"VST3":
        raise DawFailed("the session's VST3 state has no VST3 header")
    version, class_id, list_offset = struct.unpack_from("<i32sq", data, 4)
    if data[list_offset:list_offset + 4] != b"List":
        raise DawFailed("the session's VST3 state has no chunk list")
    (count,) = struct.unpack_from("<i", data, list_offset + 4)
    chunks = []
    for i in range(count):
        chunk_id, offset, size = struct.unpack_from("<4sqq", data, list_offset + 8 + i * 20)
        content = data[offset:offset + size]
        if chunk_id == b"Comp":
            content = edit_state_block(content, edit)
        chunks.append((chunk_id, content))
    body = b""
    entries = b""
    position = 48
    for chunk_id, content in chunks:
        entries += struct.pack("<4sqq", chunk_id, position, len(content))
        body += content
        position += len(content)
    header = b"VST3" + struct.pack("<i32sq", version, class_id, position)
    return header + body + b"List" + struct.pack("<i", len(chunks)) + entries


# The framework's LV2 wrapper keeps the state block as text in its own base-64 form.


def edit_lv2_state(folder, processor, edit):
    """The host keeps an LV2 plug-in's state in a Turtle file of its own beside the session."""
    node = processor.find("lv2")
    path = os.path.join(folder, node.get("state-dir", "") if node is not None else "", "state.ttl")
    if not os.path.isfile(path):
        raise DawFailed("the session keeps no LV2 state in %s" % path)
    with open(path, encoding="utf-8") as text:
        turtle = text.read()
    match = re.search(r'([#:]StateString>\s*)("""|")([0-9]+\.[^"]*)\2', turtle)
    if match is None:
        raise DawFailed("the LV2 state in %s holds no state string" % path)
    block = edit_state_block(juce_base64_decode(match.group(3)), edit)
    turtle = turtle[:match.start(3)] + juce_base64_encode(block) + turtle[match.end(3):]
    with open(path, "w", encoding="utf-8") as text:
        text.write(turtle)
