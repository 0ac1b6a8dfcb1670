#!/usr/bin/env python3
"""User journeys on the real standalone program: each starts it on a display of its own with a
fresh HOME and a virtual unit, does what a user does, and checks what the unit receives and what
the screen shows.

    journeys.py --app PROGRAM --preload LIBRARY --cli TQ7_VIRTUAL [--artefacts DIR] [JOURNEY...]

Without journey names all of them run. Exit status 0 when every journey passed, 1 otherwise,
77 when the tools they need (Xvfb, xdotool, ImageMagick, tesseract) are missing."""

import argparse
import os
import re
import shutil
import signal
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True     # nothing is left in the source folder
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from undo_journey import undo_and_compare  # noqa: E402
from session import (run_each, BUTTONS, DEFAULT_STATE, DEVICE_BOX, KNOBS, PRESET_FOLDER_RELATIVE, RIGHT_OFFSET,  # noqa: E402
                     SETTINGS_BUTTON, SETTINGS_RELATIVE, STEREO_BUTTON, UNIT_NAME, WARNING_PINK, WIRE_INDEX,
                     Journey, Unit, check, close_to, juce_base64_decode, monotonic_us, note, settled, wait_until)

NOTIFIER_INDICES = (38, 40)     # the two set-value reports the program sends every 2 s while open

REPLACED_WORDS = re.compile(r"Info: Connected to Kelvara TQ7 version: 0\.4\.6 \S+ (\d+) controls? on the unit (?:was|were)"
                            r" replaced \(Settings: Restore Hardware State\)", re.IGNORECASE)


def check_replaced_words(program, count):
    """The status line, read as words off the last screenshot, tells how many controls the
    connect replaced: "... - 1 control on the unit was replaced ..." or "N controls ... were".
    Letter case is left out: OCR now and then takes a capital for a small letter."""
    words = program.info_words(program.last_shot)
    found = REPLACED_WORDS.search(words)
    wording = "1 control on the unit was" if count == 1 else "%d controls on the unit were" % count
    check(found is not None and int(found.group(1)) == count and wording in words.lower(),
          'the status line says "%s replaced" (read: %r)' % (wording, words))
VERSION_REQUEST = [0x02, 0xFF, 0xEE]
STATE_REQUEST = [0x02, 0xFF, 0xFF]
ECHO_WINDOW_US = 200_000
LEFT = slice(0, 17)
RIGHT = slice(17, 34)


# ---------------------------------------------------------------------------------------------
def requests_and_states(unit, since=0):
    """What the program sent, without the notifier's periodic set-value reports."""
    return [data for _, _, data in unit.reports(since)
            if not (data[0] == 0x02 and data[1] in NOTIFIER_INDICES and len(data) == 3)]


def check_connection_sequence(sent, expected_state, what):
    """The version request, the state request, then one full-state report with the given state."""
    check(len(sent) >= 3 and sent[0] == VERSION_REQUEST and sent[1] == STATE_REQUEST,
          "%s: the unit is asked for its version (02 ff ee), then for its state (02 ff ff)" % what)
    report = sent[2]
    check(report[0] == 0x04 and len(report) == 63 and not any(report[38:]),
          "%s: then a full-state report follows: 63 bytes, 04, 37 state bytes, zeros" % what)
    check(report[1:38] == expected_state,
          "%s: the full-state report holds the values on screen %s" % (what, " ".join(map(str, expected_state))))


def connect(program, label="choosing the unit"):
    """Chooses the unit in the device box; returns the state bytes the unit was sent."""
    unit = program.unit
    first = unit.report_count()
    program.choose_from_list(DEVICE_BOX, 1)
    states = wait_until(lambda: unit.full_states(first), 10)
    check(bool(states), "%s in the device box sends the on-screen state to the unit" % label)
    connected = wait_until(lambda: program.info_state(program.screenshot()) == "connected", 5)
    check(connected, '%s: the status line reads "Info: Connected to Kelvara TQ7 version: 0.4.6"' % label)
    return states[-1][2]


def wait_for_state(unit, since, condition, timeout=5):
    """The newest full-state report after report `since` that meets the condition, or None."""
    def probe():
        states = unit.full_states(since)
        return states[-1] if states and condition(states[-1][2]) else None
    return wait_until(probe, timeout)


def drag_until_sent(program, knob, pixels_up, channel_offset=0):
    """Drags a knob on screen; returns the state the unit received last, once it has settled."""
    unit = program.unit
    index = WIRE_INDEX[knob] + (17 if channel_offset else 0)
    before = unit.full_states()[-1][2][index]
    first = unit.report_count()
    program.drag_knob(KNOBS[knob], pixels_up, channel_offset)
    changed = wait_for_state(unit, first, lambda state: state[index] != before)
    check(changed is not None, "dragging %s%s on screen sends full-state reports with its new byte (%d -> %s)"
          % (knob, " (channel 2)" if channel_offset else "", before, changed and changed[2][index]))
    time.sleep(0.5)     # the last reports of the drag
    return unit.full_states(first)[-1][2]


def click_until_sent(program, button, index, expected, channel_offset=0):
    """Clicks a switch on screen; returns the first full-state report that carries its new byte."""
    unit = program.unit
    first = unit.report_count()
    program.click_control(BUTTONS[button], channel_offset)
    report = wait_for_state(unit, first, lambda state: state[index] == expected)
    check(report is not None, "clicking %s%s sends a full-state report with byte %d = %d"
          % (button, " (channel 2)" if channel_offset else "", index, expected))
    return report[2]


def knob_area(program, knob, channel_offset=0):
    return program.area(KNOBS[knob], channel_offset)


def no_echo(unit, sent_at_us, what):
    """No full-state report within 200 ms of a notification from the unit."""
    settled(unit, what)
    later = [t for _, t, _ in unit.full_states() if t >= sent_at_us]
    check(not any(t - sent_at_us < ECHO_WINDOW_US for t in later),
          "%s: no report goes back to the unit within 200 ms" % what)
    if later:
        note("a full-state report followed %.0f ms after the notification" % ((later[0] - sent_at_us) / 1000))


def decode_state_block(text):
    """The program's stored state: "SIZE." and its 6-bit text, back to the XML it wraps."""
    data = juce_base64_decode(text)
    # A 4-byte marker and a 4-byte length come before the XML text, which ends with a zero byte.
    return ElementTree.fromstring(data[8:].split(b"\0")[0])


def check_stored_settings(path, shown, state, position=None):
    """The settings file the restart journey's quit leaves: the window's position, and the state
    naming the unit with auto-connect on, the dragged low gain and the right insert switch."""
    check(os.path.exists(path), "the settings file is %s" % shown)
    values = {item.get("name"): item.get("val") for item in ElementTree.parse(path).getroot().iter("VALUE")}
    check({"filterState", "windowX", "windowY"} <= set(values), 'it holds "filterState", "windowX" and "windowY"')
    if position is not None:
        check((values["windowX"], values["windowY"]) == tuple(map(str, position)),
              "the position is the window's (%s, %s)" % (values["windowX"], values["windowY"]))
    stored = decode_state_block(values["filterState"])
    device = stored.find("DEVICE")
    check(device is not None and device.get("device_name") == UNIT_NAME and device.get("auto_connect") == "on",
          'the stored state names the unit "%s" with auto-connect on' % UNIT_NAME)
    gain = {p.get("id"): float(p.get("value")) for p in stored.iter("PARAM")}
    check(gain.get("gain_lo_left") == state[WIRE_INDEX["gain_lo"]] / 2 - 10 and gain.get("ins_button_right") == 1,
          "it holds the parameters on screen (gain_lo_left %s dB, ins_button_right on)" % gain.get("gain_lo_left"))


# ---------------------------------------------------------------------------------------------
def first_start(journey):
    program = journey.start()
    unit = program.unit
    shot = program.screenshot()
    program.save(shot, "first-start")
    words = program.info_words(shot)
    check(program.info_state(shot) == "disconnected" and words.lower() == "info: disconnected",
          'the status line reads "Info: Disconnected" (read: %r)' % words)
    check(program.device_box_text(shot)[0] == "short", 'the device box shows "None", not a unit')
    check(unit.reports() == [], "the unit is not opened before it is chosen")

    # The unit's own state differs from the screen, so the report shows which side it came from.
    unit.turn(WIRE_INDEX["gain_lo"], 33)
    program.choose_from_list(DEVICE_BOX, 1)
    check(wait_until(lambda: unit.full_states(), 10), "choosing the unit in the device box opens it")
    settled(unit, "anything else the choice sends")
    sent = requests_and_states(unit)
    check_connection_sequence(sent, DEFAULT_STATE, "choosing the unit")
    check(len(unit.full_states()) == 1, "exactly one full-state report is sent (%d)" % len(unit.full_states()))
    check(unit.state() == DEFAULT_STATE, "the unit now holds the on-screen values, not its own")

    state = wait_until(lambda: program.info_state(program.screenshot()) == "replaced", 4)
    program.save(program.last_shot, "connected")
    check(state, 'the status line grows to the notice of replaced controls, in the status grey')
    check_replaced_words(program, 1)    # the low gain set on the unit
    box = program.device_box_text(program.last_shot)
    check(box[0] == "long" and box[1] >= 240, 'the device box shows "%s" in white' % UNIT_NAME)


def knob_and_unit(journey):
    program = journey.start()
    unit = program.unit
    connect(program)
    before = program.screenshot()

    state = drag_until_sent(program, "gain_lo", 40)
    gain_lo = state[WIRE_INDEX["gain_lo"]]
    check(gain_lo > 20, "dragging up raises the low gain (byte %d)" % gain_lo)
    others = [i for i in range(37) if i != WIRE_INDEX["gain_lo"]]
    check([state[i] for i in others] == [DEFAULT_STATE[i] for i in others], "no other byte changes")
    check(program.screenshot().differs_in(before, knob_area(program, "gain_lo")), "the knob is drawn turned")
    check(unit.state()[WIRE_INDEX["gain_lo"]] == gain_lo, "the unit took the new value")

    # A control turned on the unit: the knob follows, nothing is echoed.
    before = program.screenshot()
    sent_at = unit.turn(WIRE_INDEX["gain_mid"], 33)
    moved = wait_until(lambda: program.screenshot().differs_in(before, knob_area(program, "gain_mid")), 3)
    program.save(program.last_shot, "turned-on-unit")
    check(moved, "turning the mid gain on the unit moves the knob on screen")
    check(not program.last_shot.differs_in(before, knob_area(program, "gain_lo")), "the other knobs stay put")
    no_echo(unit, sent_at, "the turned mid gain")

    state = click_until_sent(program, "ins_button", WIRE_INDEX["ins_button"], 40)
    check(state[WIRE_INDEX["gain_mid"]] == 33 and state[WIRE_INDEX["gain_lo"]] == gain_lo,
          "the next report after an on-screen change carries the unit's mid gain (33) and the dragged low gain")


def stereo(journey):
    program = journey.start()
    unit = program.unit
    connect(program)
    drag_until_sent(program, "gain_lo", 40)
    state = click_until_sent(program, "hi_switch", WIRE_INDEX["hi_switch"], 0)
    check(state[LEFT] != state[RIGHT], "the two channels differ before Stereo")
    left = state[LEFT]

    program.move(5, 5)      # nothing hovered in either picture
    before = program.screenshot()
    program.save(before, "before-stereo")
    first = unit.report_count()
    program.click_control(STEREO_BUTTON)
    report = wait_for_state(unit, first, lambda s: s[34:37] == [0, 40, 0] and s[RIGHT] == s[LEFT])
    check(report is not None, "clicking Stereo sends the mode (bytes 34-36 = 0 40 0) and the right channel"
          " takes the left values (bytes 17-33 equal bytes 0-16)")
    check(report[2][LEFT] == left, "the left channel keeps its values")

    program.move(5, 5)
    after = program.screenshot()
    program.save(after, "stereo")
    # Disabled controls are drawn faded: their white captions, texts and outlines go grey.
    right_panel = program.area((30, 180, 500, 440), RIGHT_OFFSET)
    left_panel = program.area((30, 180, 500, 440))
    right_before, right_after = before.bright_pixels(right_panel), after.bright_pixels(right_panel)
    left_before, left_after = before.bright_pixels(left_panel), after.bright_pixels(left_panel)
    check(right_after < right_before * 0.25, "the right channel greys out (%d near-white pixels, %d before)"
          % (right_after, right_before))
    check(abs(left_after - left_before) <= left_before * 0.02, "the left channel looks as before (%d near-white"
          " pixels, %d before)" % (left_after, left_before))

    # A right-channel control turned on the unit moves the left one.
    before = program.screenshot()
    sent_at = unit.turn(17 + WIRE_INDEX["gain_hi"], 30)
    moved = wait_until(lambda: program.screenshot().differs_in(before, knob_area(program, "gain_hi")), 3)
    check(moved, "turning the right high gain on the unit moves the left high gain knob")
    no_echo(unit, sent_at, "the turned right high gain")
    state = click_until_sent(program, "ins_button", WIRE_INDEX["ins_button"], 40)
    check(state[WIRE_INDEX["gain_hi"]] == 30, "the next report carries it as the left high gain (byte 5 = 30)")
    check(state[34:37] == [0, 40, 0], "the mode is still Stereo")


def unplug_and_plug(journey):
    program = journey.start()
    unit = program.unit
    connect(program)
    state = drag_until_sent(program, "gain_output", -30)

    unit.unplug()

    def greyed():
        shot = program.screenshot()
        box = program.device_box_text(shot)
        return program.info_state(shot) == "disconnected" and box[0] == "long" and box[1] < 180
    check(wait_until(greyed, 10, 0.2), "after unplugging, the program notices by itself: the unit's name stays"
          ' in the box in grey and the status line reads "Info: Disconnected"')
    program.save(program.last_shot, "unplugged")

    # Timed by the unit's own log, which screenshots on a busy machine would only blur.
    unit.clear()
    plugged_at = monotonic_us()
    unit.plug()
    check(wait_until(lambda: unit.full_states(), 8), "plugged back in, the unit is opened again by itself")
    sent = requests_and_states(unit)
    check_connection_sequence(sent, state, "reconnecting")
    asked_after = (unit.reports()[0][1] - plugged_at) / 1e6
    check(asked_after <= 4.0, "the program asks the unit for its version %.2f s after it is plugged in"
          " (within 4 s, by the unit's log)" % asked_after)

    def white_again():
        shot = program.screenshot()
        box = program.device_box_text(shot)
        return program.info_state(shot) == "connected" and box[1] >= 240
    check(wait_until(white_again, 4), "the name is white again and the status line says connected")


def two_windows(journey):
    """Two programs and one unit: the first to open it drives it, the second shows it in use and
    sends nothing; once the first quits, or is killed, the second opens the unit by itself and
    sends its values. Each program has a virtual unit of its own with the same serial number:
    the lock they share is what a real unit would have them share."""
    holder = journey.start()
    connect(holder, "the first window choosing the unit")

    for ending in ("quits", "is killed"):
        waiting = journey.start()
        waiting.choose_from_list(DEVICE_BOX, 1)

        # Grey is shown once the program has looked at the unit and found it held: a connect
        # queued by mistake goes out in that same look, long before the screen shows it.
        def greyed():
            box = waiting.device_box_text(waiting.screenshot())
            return box is not None and box[0] == "long" and box[1] < 180
        check(wait_until(greyed, 10), "another window shows the unit's name in grey while one holds it")
        waiting.save(waiting.last_shot, "in-use")
        check(waiting.unit.reports() == [], "and leaves the unit alone")

        if ending == "quits":
            holder.stop()
        else:
            holder.process.kill()
        check(holder.wait_for_exit(5) is not None, "the window holding the unit %s" % ending)
        check(wait_until(lambda: waiting.unit.full_states(), 6), "then the other opens the unit by itself")
        check_connection_sequence(requests_and_states(waiting.unit), DEFAULT_STATE, "taking the unit over")
        connected = wait_until(lambda: waiting.info_state(waiting.screenshot()) == "connected"
                               and waiting.device_box_text(waiting.last_shot)[1] >= 240, 4)
        check(connected, "it says connected, with the name in white")
        holder = waiting


def two_programs(journey):
    """Two programs, each driving a unit of its own, share one settings file: after both have
    quit, each one's state is there, under its unit's serial, beside the state used last."""
    first = journey.start()
    connect(first, "the first window choosing its unit")
    mine = drag_until_sent(first, "gain_lo", 40)

    second = journey.start(units="TQ7-0002:0.4.6")
    second.unit = Unit(journey.paths.cli, second.socket, "TQ7-0002")
    connect(second, "the second window choosing its unit")
    theirs = drag_until_sent(second, "gain_lo", -40)
    check(mine[WIRE_INDEX["gain_lo"]] != theirs[WIRE_INDEX["gain_lo"]], "the two windows set different low gains")

    # The second window opened over the first: it is closed first.
    for program, which in ((second, "second"), (first, "first")):
        program.click(*program.close_button())
        check(program.wait_for_exit(15) == 0, "the %s window's close button ends it" % which)

    values = {item.get("name"): item.get("val")
              for item in ElementTree.parse(os.path.join(journey.home, SETTINGS_RELATIVE)).getroot().iter("VALUE")}

    def low_gain(key):
        if key not in values:
            return None
        return {p.get("id"): float(p.get("value")) for p in decode_state_block(values[key]).iter("PARAM")}.get("gain_lo_left")

    for key, state, which in (("filterState:TQ7-0001", mine, "first"), ("filterState:TQ7-0002", theirs, "second"),
                              ("filterState", mine, "first (the last to quit)")):
        expected = state[WIRE_INDEX["gain_lo"]] / 2 - 10
        check(low_gain(key) == expected, '"%s" holds the %s window\'s low gain (%s dB, stored %s)'
              % (key, which, expected, low_gain(key)))


def preset(journey):
    program = journey.start()
    unit = program.unit
    connect(program)
    drag_until_sent(program, "gain_lo", 40)
    drag_until_sent(program, "hi", -30)
    state = click_until_sent(program, "lo_switch", WIRE_INDEX["lo_switch"], 0)
    left = state[LEFT]
    check(left != state[RIGHT], "channel 1 differs from channel 2 before the preset is saved")

    program.click_control(BUTTONS["save_preset"])
    title = "Enter the name of the preset."
    dialog = wait_until(lambda: program.find_window(title), 5)
    check(dialog, 'the save button of channel 1 opens the file chooser "%s"' % title)
    x, y, width, height = program.geometry(dialog)
    # The framework's save dialog: the file name field sits above the buttons at its foot.
    program.click(x + width // 2, y + height - 63)
    program.type_text("Bright")
    program.save(program.screenshot(), "save-dialog")
    program.keys("Return")
    path = os.path.join(journey.home, PRESET_FOLDER_RELATIVE, "Bright.preset")
    check(wait_until(lambda: os.path.exists(path), 5), "typing a name and Return saves %s" % path[len(journey.home) + 1:])
    check(wait_until(lambda: not program.find_window(title), 3), "the dialog closes")

    time.sleep(0.5)
    first = unit.report_count()
    program.choose_from_list(BUTTONS["preset_box"], 0, RIGHT_OFFSET)
    check(wait_until(lambda: unit.full_states(first), 5), "choosing it in the preset box of channel 2 sends the state")
    settled(unit, "anything else the recall sends")
    states = unit.full_states(first)
    program.save(program.screenshot(), "recalled")
    check(len(states) == 1, "exactly one full-state report (%d)" % len(states))
    recalled = states[0][2]
    check(recalled[RIGHT] == left, "channel 2 now holds the values channel 1 had when it was saved")
    check(recalled[LEFT] == left, "channel 1 is unchanged")


def firmware_warning(journey):
    program = journey.start(units="TQ7-0001:0.5.0")
    unit = program.unit
    first = unit.report_count()
    program.choose_from_list(DEVICE_BOX, 1)
    check(wait_until(lambda: unit.full_states(first), 10), "a unit with firmware 0.5.0 is opened and sent the state")
    warned = wait_until(lambda: program.info_state(program.screenshot()) == "warning", 4)
    shot = program.last_shot
    program.save(shot, "warning")
    check(warned, "the status line turns to the warning, in its colour 0xFFF3818F")
    _, pixels = program.info_text(shot)
    exact = sum(1 for _, _, p in pixels if close_to(p, WARNING_PINK, 2))
    right = max(x for x, _, _ in pixels) - program.area((2, 0, 0, 0))[0]
    check(exact > 50 and right > 500, "the whole long warning line is drawn in that colour"
          " (%d pixels exactly 0xF3818F, %d px long)" % (exact, right))


def restart(journey):
    program = journey.start()
    unit = program.unit
    connect(program)
    drag_until_sent(program, "gain_lo", 40)
    state = click_until_sent(program, "ins_button", 17 + WIRE_INDEX["ins_button"], 40, RIGHT_OFFSET)

    # Settings menu: "About ...", then "Auto Connect".
    before = program.open_menu(SETTINGS_BUTTON)
    program.save(program.screenshot(), "settings-menu")
    program.keys("Down", "Down", "Return")
    program.wait_for_menu_closed(SETTINGS_BUTTON, before)

    x, y, _, _ = program.geometry(program.window)
    program.click(*program.close_button())
    check(program.wait_for_exit(15) == 0, "the close button ends the program (exit status 0)")

    check_stored_settings(os.path.join(journey.home, SETTINGS_RELATIVE), "~/" + SETTINGS_RELATIVE, state, (x, y))

    again = journey.start()
    unit = again.unit
    check(wait_until(lambda: unit.full_states(), 10), "started again, the program opens the same unit by itself")
    settled(unit, "anything else the start sends")
    sent = requests_and_states(unit)
    check_connection_sequence(sent, state, "the start")
    opened, count = sent.count(VERSION_REQUEST), len(unit.full_states())
    check(opened == 1 and count == 1, "the unit is opened and sent the state once at start (opened %d times,"
          " %d full-state reports)" % (opened, count))
    check(again.geometry(again.window)[:2] == (x, y), "the window opens where it was (%d, %d)" % (x, y))
    # Each start has a fresh virtual unit at the start-up values, which the stored low gain and
    # insert switch replace.
    check(wait_until(lambda: again.info_state(again.screenshot()) == "replaced", 4),
          "the status line says connected, with the long notice of replaced controls, in the status grey")
    check_replaced_words(again, 2)
    box = again.device_box_text(again.last_shot)
    again.save(again.last_shot, "restarted")
    check(box[0] == "long" and box[1] >= 240, "the device box shows the unit")


def unit_settings(journey):
    program = journey.start()
    unit = program.unit

    # Set by hand before the program connects: three controls differ from the screen.
    hand = {"gain_lo": 33, "mid": 5, "hi_switch": 0}
    for knob, value in hand.items():
        unit.turn(WIRE_INDEX[knob], value)

    program.choose_from_list(DEVICE_BOX, 1)
    states = wait_until(lambda: unit.full_states(), 10)
    check(bool(states), "choosing the unit sends it the values on screen")
    connect_state = states[-1][2]
    check(connect_state == DEFAULT_STATE and unit.state() == DEFAULT_STATE, "the unit now holds the on-screen values")
    told = wait_until(lambda: program.info_state(program.screenshot()) == "replaced", 4)
    program.save(program.last_shot, "replaced")
    check(told, "the status line grows to the long notice of replaced controls, in the status grey, not the"
          " warning colour")
    check_replaced_words(program, len(hand))

    # Settings menu: "About ...", "Auto Connect", then "Keep the Unit's Settings on Connect".
    before = program.open_menu(SETTINGS_BUTTON)
    program.save(program.screenshot(), "settings-menu")
    program.keys("Down", "Down", "Down", "Return")
    program.wait_for_menu_closed(SETTINGS_BUTTON, before)

    # Disconnected, the unit is set by hand again, then chosen once more.
    program.choose_from_list(DEVICE_BOX, 0)
    check(wait_until(lambda: program.info_state(program.screenshot()) == "disconnected", 5), "None disconnects")
    for knob, value in hand.items():
        unit.turn(WIRE_INDEX[knob], value)
    hand_state = unit.state()
    program.move(5, 5)
    disconnected = program.screenshot()
    first = unit.report_count()
    program.choose_from_list(DEVICE_BOX, 1)
    check(wait_until(lambda: len(unit.reports(first)) >= 2, 10), "choosing the unit again opens it")
    program.move(5, 5)
    moved = wait_until(lambda: all(program.screenshot().differs_in(disconnected, knob_area(program, knob))
                                   for knob in ("gain_lo", "mid")), 5)
    program.save(program.last_shot, "kept")
    check(moved, "with the option ticked, the low gain and mid frequency knobs move to the unit's settings")

    settled(unit, "anything the connect might still send")
    check(unit.full_states(first) == [], "nothing is sent to the unit")
    check(unit.state() == hand_state, "the unit keeps the settings made by hand")
    shot = program.screenshot()
    words = program.info_words(shot)
    check(program.info_state(shot) == "connected" and words.lower() == "info: connected to kelvara tq7 version: 0.4.6",
          "the status line says connected, nothing replaced (read: %r)" % words)

    # Changes made afterwards are sent as usual, on top of the unit's settings.
    state = drag_until_sent(program, "gain_mid", 40)
    others = [i for i in range(37) if i != WIRE_INDEX["gain_mid"]]
    check([state[i] for i in others] == [hand_state[i] for i in others],
          "a knob dragged afterwards sends the unit's settings with the one change")


def stored_values(journey):
    """The parameters in the settings file as it is on disk now, or None when there is none."""
    path = os.path.join(journey.home, SETTINGS_RELATIVE)
    try:
        values = {item.get("name"): item.get("val") for item in ElementTree.parse(path).getroot().iter("VALUE")}
    except (OSError, ElementTree.ParseError):
        return None
    if "filterState" not in values:
        return None
    return {p.get("id"): float(p.get("value")) for p in decode_state_block(values["filterState"]).iter("PARAM")}


def killed(journey):
    # Killed outright after a change: the change was written while the program ran.
    program = journey.start()
    connect(program)
    # Settings menu: "About ...", then "Auto Connect": started again, it opens the unit by itself
    # and sends it the state it came back with.
    program.click_control(SETTINGS_BUTTON)
    time.sleep(0.5)
    program.keys("Down", "Down", "Return")
    time.sleep(0.5)
    changed_at = time.monotonic()
    state = drag_until_sent(program, "gain_lo", 40)
    gain_lo = state[WIRE_INDEX["gain_lo"]]
    stored = wait_until(lambda: (stored_values(journey) or {}).get("gain_lo_left") == gain_lo / 2 - 10, 15)
    check(stored, "the dragged low gain (%.1f dB) reaches the settings file without a quit" % (gain_lo / 2 - 10))
    note("the settings file held the change %.1f s after the drag began" % (time.monotonic() - changed_at))
    program.process.kill()
    check(program.wait_for_exit(10) == -signal.SIGKILL, "kill -9 ends the program")
    check(stored_values(journey) is not None, "the settings file it leaves is whole")

    again = journey.start()
    states = wait_until(lambda: again.unit.full_states(), 10)
    check(bool(states), "started again after kill -9, the program opens the unit by itself and sends it its state")
    sent = states[-1][2]
    check(sent[WIRE_INDEX["gain_lo"]] == gain_lo, "the low gain is back (byte %d, %d before the kill)"
          % (sent[WIRE_INDEX["gain_lo"]], gain_lo))

    # SIGTERM and SIGINT (Ctrl-C) store the state and quit cleanly, however soon after a change.
    for number, name, knob in ((signal.SIGTERM, "SIGTERM", "gain_mid"), (signal.SIGINT, "SIGINT", "gain_hi")):
        if not again.running():
            again = journey.start()
        before = again.screenshot()
        again.drag_knob(KNOBS[knob], 40)
        check(wait_until(lambda: again.screenshot().differs_in(before, knob_area(again, knob)), 5),
              "dragging %s up turns the knob on screen" % knob)
        again.process.send_signal(number)
        check(again.wait_for_exit(15) == 0, "%s ends the program cleanly (exit status 0)" % name)
        stored = (stored_values(journey) or {}).get(knob + "_left")
        check(stored is not None and stored > 0, "after %s the settings file holds the raised %s (%s dB)"
              % (name, knob, stored))


IDLE_CPU_BOUND = 20.0   # % of one core: far above what the program uses idle, far below a busy thread


def left_alone(journey):
    program = journey.start()
    unit = program.unit
    connect(program)
    program.move(5, 5)      # off the window, so that nothing is hovered
    settled(unit, "the connect's work")
    first = unit.report_count()
    started, cpu_before, threads_before = time.monotonic(), program.cpu_seconds(), program.cpu_seconds_by_thread()
    settled(unit, "left alone")     # at least 2 s, and whatever was queued meanwhile has gone out
    used = program.cpu_seconds() - cpu_before
    seconds = time.monotonic() - started
    threads = program.cpu_seconds_by_thread()
    busy = sorted(((threads[key] - threads_before.get(key, 0)) / seconds, key) for key in threads)
    names = ["message thread" if tid == program.process.pid else "thread %d (%s)" % (tid, name)
             for _, (tid, name) in busy]
    share = used / seconds * 100
    per_thread = ", ".join("%s %.2f %%" % (label, part * 100)
                           for label, (part, _) in reversed(list(zip(names, busy))) if part > 0)
    # The exact figure is the benchmark's (bench.quick prints it); a machine shared with other jobs
    # blurs it here, but not by this much.
    check(share < IDLE_CPU_BOUND, "connected and left alone for %.1f s, the program uses %.2f %% of one core,"
          " under %d %% (per thread: %s)" % (seconds, share, IDLE_CPU_BOUND, per_thread))
    check(unit.full_states(first) == [], "and sends no full-state report")
    shot = program.screenshot()
    check(program.info_state(shot) == "connected", "and is still connected")

JOURNEYS = {
    "first_start": first_start,
    "knob_and_unit": knob_and_unit,
    "stereo": stereo,
    "unplug_and_plug": unplug_and_plug,
    "two_windows": two_windows,
    "two_programs": two_programs,
    "preset": preset,
    "firmware_warning": firmware_warning,
    "restart": restart,
    "unit_settings": unit_settings,
    "left_alone": left_alone,
    "killed": killed,
    "undo_and_compare": lambda journey: undo_and_compare(journey, connect, drag_until_sent, wait_for_state),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True, help="the standalone program")
    parser.add_argument("--preload", required=True, help="libtq7-virtual-hid.so")
    parser.add_argument("--cli", required=True, help="tq7-virtual")
    parser.add_argument("--artefacts", help="folder for the journeys' screenshots")
    parser.add_argument("journeys", nargs="*", metavar="JOURNEY", help="one of: " + ", ".join(JOURNEYS))
    arguments = parser.parse_args()
    unknown = [name for name in arguments.journeys if name not in JOURNEYS]
    if unknown:
        parser.error("unknown journey %s (there are: %s)" % (", ".join(unknown), ", ".join(JOURNEYS)))

    missing = [tool for tool in ("Xvfb", "xdotool", "import", "convert", "tesseract") if shutil.which(tool) is None]
    if missing:
        # In CI a journey that cannot run is a failure, not a skip.
        if os.environ.get("CI"):
            print("journeys: FAILED, missing " + ", ".join(missing) + " (CI is set)")
            return 1
        print("journeys: skipped, missing " + ", ".join(missing))
        return 77

    for path in (arguments.app, arguments.preload, arguments.cli):
        if not os.path.exists(path):
            print("journeys: %s does not exist" % path)
            return 1

    return run_each(arguments.journeys or list(JOURNEYS), JOURNEYS,
                            lambda name: Journey(arguments, name, arguments.artefacts), "journey")


if __name__ == "__main__":
    sys.exit(main())
