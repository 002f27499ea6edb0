#!/usr/bin/env bash
# Sets everything up and starts rolvista (as the invoking user).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" build
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" ]]; then
  exec sudo -u "$SUDO_USER" "$here/build/rolvista"
fi
exec "$here/build/rolvista"
