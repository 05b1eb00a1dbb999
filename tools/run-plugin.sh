#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, copies Kelvory.vst3 into ~/.vst3 and runs it in the
# project's VST3 host as a DAW would (prepared, processing silence) until stopped with Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The plug-in reaches the DNS-SD responder through Avahi's compatibility library, which otherwise
# prints a warning about it on every run.
export AVAHI_COMPAT_NOWARN=1
bash "$root/tools/setup.sh"
KELVORY_TARGETS="Kelvory_VST3 kelvory-host" bash "$root/tools/build.sh" "$root/build"

bundle=$(find "$root/build/plugin/Kelvory_artefacts" -maxdepth 3 -name Kelvory.vst3 -type d | head -n 1)
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Kelvory.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Kelvory.vst3"

exec "$root/build/tools/host/kelvory-host" --plugin "$HOME/.vst3/Kelvory.vst3" run
