"""The undo and A/B journey: steps made on screen, on the unit and by a preset recall are taken
back with the keyboard, each as one full-state report, and the A/B button switches the unit
between two settings."""

import os

from session import BUTTONS, PRESET_FOLDER_RELATIVE, WIRE_INDEX, check, wait_until

# The A/B button in the top bar, in editor coordinates.
COMPARE_BUTTON = (990, 5, 55, 25)

PRESET = """<?xml version="1.0" encoding="UTF-8"?>

<TonewellEqualizer>
  <PARAM id="gain_hi" value="5.0"/>
  <PARAM id="gain_input" value="0.0"/>
  <PARAM id="gain_lo" value="0.0"/>
  <PARAM id="gain_mid" value="0.0"/>
  <PARAM id="gain_output" value="0.0"/>
  <PARAM id="hi_cut" value="40000.0"/>
  <PARAM id="hi" value="12000.0"/>
  <PARAM id="lo_cut" value="18.0"/>
  <PARAM id="lo" value="100.0"/>
  <PARAM id="mid" value="1500.0"/>
  <PARAM id="in_button" value="1.0"/>
  <PARAM id="ins_button" value="0.0"/>
  <PARAM id="lo_switch" value="1.0"/>
  <PARAM id="mid_switch" value="1.0"/>
  <PARAM id="hi_switch" value="1.0"/>
  <PARAM id="lo_cut_switch" value="0.0"/>
  <PARAM id="hi_cut_switch" value="0.0"/>
  <VERSION value="1"/>
</TonewellEqualizer>
"""


def undo_and_compare(journey, connect, drag_until_sent, wait_for_state):
    folder = os.path.join(journey.home, PRESET_FOLDER_RELATIVE)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Air.preset"), "w") as preset:
        preset.write(PRESET)

    program = journey.start()
    unit = program.unit
    first = connect(program)

    # Three steps: a knob on screen, a control on the unit, a preset recall.
    dragged = drag_until_sent(program, "gain_lo", 40)
    before = program.screenshot()
    unit.turn(WIRE_INDEX["gain_mid"], 33)
    check(wait_until(lambda: program.screenshot().differs_in(before, program.area((230, 283, 100, 100))), 3),
          "turning the mid gain on the unit moves the knob on screen")
    since = unit.report_count()
    program.choose_from_list(BUTTONS["preset_box"], 0)
    recalled = wait_for_state(unit, since, lambda state: state[WIRE_INDEX["gain_hi"]] != first[WIRE_INDEX["gain_hi"]])
    check(recalled is not None, "recalling the preset sends its high gain")
    program.save(program.screenshot(), "recalled")

    # Undone from the keyboard, one report each, back to the first state.
    expected = [
        ("the recall", lambda s: s[WIRE_INDEX["gain_hi"]] == first[WIRE_INDEX["gain_hi"]] and s[WIRE_INDEX["gain_mid"]] == 33),
        ("the turn on the unit", lambda s: s[WIRE_INDEX["gain_mid"]] == first[WIRE_INDEX["gain_mid"]]
                                           and s[WIRE_INDEX["gain_lo"]] == dragged[WIRE_INDEX["gain_lo"]]),
        ("the drag", lambda s: s == first),
    ]
    for what, condition in expected:
        since = unit.report_count()
        program.keys("ctrl+z")
        check(wait_for_state(unit, since, condition) is not None, "Ctrl+Z undoes %s in one full-state report" % what)
    check(wait_until(lambda: unit.state() == first, 3), "after three undos the unit holds the first state")
    program.save(program.screenshot(), "undone")

    # Redo brings the drag back; A/B switches to B, which still holds the start-up setting.
    since = unit.report_count()
    program.keys("ctrl+shift+z")
    check(wait_for_state(unit, since, lambda s: s == dragged) is not None, "Ctrl+Shift+Z redoes the drag")

    before = program.screenshot()
    since = unit.report_count()
    program.click_control(COMPARE_BUTTON)
    check(wait_for_state(unit, since, lambda s: s == first) is not None, "the A/B button sends setting B")
    check(wait_until(lambda: unit.state() == first, 3), "the unit holds setting B")
    check(program.screenshot().differs_in(before, program.area(COMPARE_BUTTON)), "the A/B button shows B in use")
    program.save(program.last_shot, "setting-b")

    since = unit.report_count()
    program.click_control(COMPARE_BUTTON)
    check(wait_for_state(unit, since, lambda s: s == dragged) is not None, "pressed again, it sends setting A")
    check(wait_until(lambda: unit.state() == dragged, 3), "the unit holds setting A")
