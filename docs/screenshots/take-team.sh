#!/usr/bin/env bash
# Takes the launch view while a launch waits for the team question, in a 700 pixel wide window and at 200 %
# scale, and a task's terminal with the scroll lock on, in the light and the dark theme, from the real app on
# a virtual display: docs/screenshots/{team-700,team-200,scroll-lock}-{light,dark}.png.
#
# Usage: docs/screenshots/take-team.sh [build dir]   (a build with the benchmarks; default build-bench)
# Needs xvfb-run, xdotool and ImageMagick's import.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
out=$root/docs/screenshots
bun=$root/.cache/bun/package/bin/bun
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "take-team.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$bun" ] || bash "$root/scripts/setup"
cmake --build "$build" --target master-vorn bench_launch_throughput >/dev/null

work=/tmp/master-vorn-team
source "$root/docs/screenshots/demo_service.sh"
# The local fake hosting service; launches to blog.example.org are asked which team they are for.
start_demo_service --team-domain blog.example.org

blog=$work/Sites/blog
mkdir -p "$blog/public"
echo '<h1>Blog</h1>' >"$blog/public/index.html"
cat >"$blog/package.json" <<EOF
{"name": "blog", "scripts": {"dev": "bun dev.js"},
 "vorn": {"directory": "public", "sites": {"production": {"domain": "blog.example.org", "service": "$service"}}}}
EOF
# A development server that never stops printing: the terminal keeps following it unless the lock is on.
cat >"$blog/dev.js" <<'EOF'
const c = (code, text) => `\x1b[${code}m${text}\x1b[0m`;
let i = 0;
setInterval(() => {
  i++;
  console.log(`${c("90", new Date().toTimeString().slice(0, 8))} ${c("32", "[hmr]")} updated ${c("1", "/posts/post-" + i + ".md")}`);
}, 120);
EOF

# One run of the app: `scale` is the scale factor, `screen` the virtual display in device pixels, `x`/`y` the
# first project row in them. The launch is started from the keyboard and left waiting for the team.
shoot_team() {
  local theme=$1 mode=$2 scale=$3 screen=$4 x=$5 y=$6
  local home=$work/home-$theme-$mode
  write_demo_preferences "$home" "$blog"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data MASTER_VORN_THEME=$theme \
    MASTER_VORN_CA_CERTS=$cert QT_SCALE_FACTOR=$scale \
    xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
      app_path=$0 out=$1 name=$2 x=$3 y=$4
      "$app_path" >/dev/null 2>&1 &
      app=$!
      sleep 4
      xdotool mousemove "$x" "$y" click 1   # the project row: focuses the list
      xdotool key Down Down space            # "production": select and launch
      sleep 5
      import -window root "png:$out/team-$name.png"
      xdotool key Escape
      kill $app' "$build/master-vorn" "$out" "$mode-$theme" "$x" "$y"
}

# The task "dev" prints on; the reader turns the scroll lock on and scrolls back.
shoot_lock() {
  local theme=$1
  local home=$work/home-$theme-lock
  write_demo_preferences "$home" "$blog"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data MASTER_VORN_THEME=$theme \
    MASTER_VORN_CA_CERTS=$cert xvfb-run -a -s "-screen 0 1200x800x24" bash -c '
      app_path=$0 out=$1 theme=$2
      "$app_path" >/dev/null 2>&1 &
      app=$!
      sleep 4
      xdotool mousemove 150 85 click 1   # the project row
      xdotool key Down space             # "dev": select and run
      sleep 5
      xdotool mousemove 700 400 click 1   # into the terminal
      xdotool key Scroll_Lock Prior Prior
      sleep 3
      import -window root "png:$out/scroll-lock-$theme.png"
      kill $app' "$build/master-vorn" "$out" "$theme"
}

for theme in light dark; do
  shoot_team "$theme" 700 1 700x600 150 85
  shoot_team "$theme" 200 2 1400x1200 300 170
  shoot_lock "$theme"
done
echo "take-team.sh: screenshots in $out"
