#!/bin/sh
# Starts an unlocked gnome-keyring on the private session bus, then runs the given command.
set -e
export HOME="$(mktemp -d)"
export XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
status=$?
kill "$GNOME_KEYRING_PID" 2>/dev/null || true
exit $status
