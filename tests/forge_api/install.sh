#!/bin/sh
# Installs the pinned npm packages of tests/forge_api into its node_modules (git-ignored) when
# they are missing or older than package-lock.json. Needs node and npm (scripts/bootstrap.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "forge_api: $tool is missing; scripts/bootstrap.sh installs it" >&2
    exit 1
  fi
done
stamp="$here/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$here/package-lock.json" -nt "$stamp" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
