#!/usr/bin/env bash
# Takes the forms at the smallest window and at 200 % scale, in the light and the dark theme: the project
# configuration form (with its task and site cards) and the creation form, from the real app on a virtual
# display, into docs/screenshots/{configure,create}-{narrow,200}-{light,dark}.png.
#
# Usage: docs/screenshots/take-small.sh [build dir]   (a build with the master-vorn target; default build-test)
# Needs xvfb-run, xdotool and ImageMagick's import.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-test}
out=$root/docs/screenshots
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "take-small.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$build/master-vorn" ] || cmake --build "$build" --target master-vorn >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
site=$work/site
mkdir -p "$site"
cat >"$site/package.json" <<'JSON'
{"name": "blog", "scripts": {"dev": "bun dev.js", "build": "bun build.js", "lint": "bun lint.js"},
 "vorn": {"directory": "public", "sites": {"production": {"domain": "x.example", "service": "http://127.0.0.1:1"},
                                           "staging": {"domain": "staging.x.example", "service": "http://127.0.0.1:33897"}}}}
JSON

# One run of the app: `scale` is the scale factor, `screen` the virtual display in device pixels, `x`/`y` the
# project's menu button in them.
shoot() {
  local theme=$1 mode=$2 scale=$3 screen=$4 x=$5 y=$6
  local home=$work/home-$theme-$mode
  mkdir -p "$home/config/MasterVorn" "$home/data"
  printf '[General]\nprojects="[{\\"name\\": \\"blog\\", \\"path\\": \\"%s\\"}]"\n' "$site" \
    >"$home/config/MasterVorn/master-vorn.conf"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data MASTER_VORN_THEME=$theme \
    QT_SCALE_FACTOR=$scale ASAN_OPTIONS=detect_leaks=0 \
    xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
      app_path=$0 out=$1 name=$2 x=$3 y=$4
      "$app_path" >/dev/null 2>&1 &
      app=$!
      sleep 6
      xdotool mousemove "$x" "$y" click 1   # the project menu: Configure
      sleep 1
      xdotool key Down Return
      sleep 3
      import -window root "png:$out/configure-$name.png"
      xdotool key ctrl+n                    # the creation form
      sleep 3
      import -window root "png:$out/create-$name.png"
      kill $app' "$build/master-vorn" "$out" "$mode-$theme" "$x" "$y"
}

for theme in light dark; do
  shoot "$theme" narrow 1 640x600 274 84
  shoot "$theme" 200 2 1280x1000 548 168
done
echo "take-small.sh: screenshots in $out"
