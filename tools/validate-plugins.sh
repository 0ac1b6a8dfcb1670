#!/usr/bin/env bash
# Runs the plug-in validators on a built VST3 bundle: Tracktion's pluginval at strictness level
# 10 together with Steinberg's VST3 validator. Fails when either one fails or is missing.
#   tools/validate-plugins.sh BUNDLE VALIDATOR_DIR WORK_DIR
# VALIDATOR_DIR holds the two programs `pluginval` and `vst3-validator`; they are copied into
# WORK_DIR first, since they may write beside themselves and their folder may be read-only.
# Needs a display (xvfb-run -a ... when there is none): pluginval opens the editor.
set -euo pipefail

# The validators take the bundle's name from the path, so it must not end in "..".
bundle="$(cd "$1" && pwd -P)"
validators="$2"
work="$3"

for tool in pluginval vst3-validator; do
    if [ ! -x "$validators/$tool" ]; then
        echo "validate-plugins: $validators/$tool is missing" >&2
        exit 1
    fi
done

rm -rf "$work"
mkdir -p "$work/home/.config" "$work/home/Documents" "$work/home/run" "$work/logs"
cp "$validators/pluginval" "$validators/vst3-validator" "$work/"

# The plug-in and the validators keep settings and presets below a home of their own.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_DOCUMENTS_DIR="$work/home/Documents"
export XDG_RUNTIME_DIR="$work/home/run"
chmod 700 "$XDG_RUNTIME_DIR"

echo "== VST3 validator"
"$work/vst3-validator" "$bundle" > "$work/logs/vst3-validator.txt" 2>&1 || true
grep -E "^\s*-+\s*|Result:|Failed|ERROR" "$work/logs/vst3-validator.txt" | grep -vE "^\s*-+\s*$" | tail -n 30 || true
if ! grep -qE "Result: [0-9]+ tests passed, 0 tests failed" "$work/logs/vst3-validator.txt"; then
    echo "validate-plugins: the VST3 validator found faults (log: $work/logs/vst3-validator.txt)" >&2
    exit 1
fi

echo "== pluginval, strictness level 10"
if ! "$work/pluginval" --strictness-level 10 --vst3validator "$work/vst3-validator" \
        --timeout-ms 300000 --output-dir "$work/logs" --validate "$bundle"; then
    echo "validate-plugins: pluginval failed (logs in $work/logs)" >&2
    exit 1
fi
