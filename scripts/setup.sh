#!/usr/bin/env bash
# Installs the missing Debian packages, then configures and builds into build/.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < scripts/packages.txt

if ((${#missing[@]})); then
  echo "Instalando pacotes: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq || true
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# yt-dlp needs a JavaScript runtime for the video site's full support: node
# 22 or newer, or QuickJS of 2023-12-09 or newer, when the distribution has
# one that new (Debian 12 has neither; rolvista --verificar then says what is
# missing).
js_runtime_package() {
  local candidate
  candidate=$(apt-cache policy nodejs 2>/dev/null | awk '/Candidate:/ {print $2}')
  if [[ -n "$candidate" && "$candidate" != "(none)" ]] && dpkg --compare-versions "$candidate" ge 22; then
    echo nodejs; return
  fi
  candidate=$(apt-cache policy quickjs 2>/dev/null | awk '/Candidate:/ {print $2}')
  if [[ -n "$candidate" && "$candidate" != "(none)" ]] && dpkg --compare-versions "$candidate" ge 2023.12.09; then
    echo quickjs
  fi
}
js_package=$(js_runtime_package)
if [[ -n "$js_package" ]] && ! dpkg-query -W -f='${Status}' "$js_package" 2>/dev/null | grep -q "install ok installed"; then
  echo "Instalando o interpretador de JavaScript do yt-dlp: $js_package"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$js_package" || true
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
