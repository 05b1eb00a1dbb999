#!/bin/sh
# The built VST3 module exports its entry points and nothing else, and carries neither the
# framework's own web browser nor the web app's development server address: nothing in it is
# there for tests or for development only.
# usage: tests/plugin-exports.sh MODULE
set -eu
module=$1
expected="GetPluginFactory ModuleEntry ModuleExit"

exported=$(nm -D --defined-only --format=posix "$module" | cut -d' ' -f1 | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$exported" != "$expected" ]; then
    echo "the module exports: $exported" >&2
    echo "expected only:      $expected" >&2
    exit 1
fi

# The symbol table, where the build kept one (a stripped module has none to look at).
browser=$(nm -C "$module" 2>/dev/null | grep -E 'juce::(WebBrowserComponent|GtkChildProcess)' | head -n 5 || true)
if [ -n "$browser" ]; then
    echo "the module holds the framework's web browser:" >&2
    echo "$browser" >&2
    exit 1
fi

if grep -q -a -F 'localhost:5173' "$module"; then
    echo "the module holds the development server's address" >&2
    exit 1
fi

echo "exports: $exported"
