#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/ from the real app on a virtual display: a few projects, a task
# printing coloured output, a launch against the local fake hosting service while it uploads and once it is
# done, and each form, in the light and the dark theme. The app is driven from the keyboard and the mouse, as a
# person could.
#
# history-light.png and history-dark.png (the launch view with a history) come from the offscreen test instead:
#   VORN_SCREENSHOT_DIR=docs/screenshots <build dir>/tests/history_tests --gtest_filter='HistoryScreenshotTest.*'
#
# Usage: docs/screenshots/take.sh [build dir]
# Needs xvfb-run, xdotool and ImageMagick's import (apt-get install xvfb xdotool imagemagick).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-screens}
out=$root/docs/screenshots
bun=$root/.cache/bun/package/bin/bun
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "take.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$bun" ] || bash "$root/scripts/setup"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# The fake hosting service of the tests runs as the launch benchmark's --serve mode.
cmake --build "$build" --target master-vorn bench_launch_throughput >/dev/null

# A fixed, readable place: the project paths show in the pictures.
work=/tmp/master-vorn-demo
source "$root/docs/screenshots/demo_service.sh"
# Each answer to an upload of parts is held a while, so that the launch can be seen uploading.
start_demo_service --part-delay 1500

# Three projects. "dev" prints like a development server; "build" writes the site that the launch publishes.
projects=$work/Sites
mkdir -p "$projects/blog/public" "$projects/docs-site" "$projects/portfolio"
cat >"$projects/blog/package.json" <<EOF
{"name": "blog", "scripts": {"dev": "bun dev.js", "build": "bun build.js", "lint": "bun lint.js"},
 "vorn": {"directory": "public", "sites": {"production": {"domain": "blog.example.org", "service": "$service"}}}}
EOF
cat >"$projects/blog/dev.js" <<'EOF'
const c = (code, text) => `\x1b[${code}m${text}\x1b[0m`;
const time = () => c("90", new Date().toTimeString().slice(0, 8));
console.log(`\n  ${c("1;35", "blog")} ${c("90", "dev server")}\n`);
console.log(`  ${c("32", "➜")}  ${c("1", "Local:")}   ${c("36", "http://localhost:5173/")}`);
console.log(`  ${c("32", "➜")}  ${c("1", "Network:")} ${c("90", "use --host to expose")}\n`);
console.log(`${time()} ${c("36", "[build]")} 42 pages in ${c("1", "184 ms")}`);
console.log(`${time()} ${c("33", "[warn]")}  /posts/draft-notes.md has no title`);
const pages = ["index.md", "posts/hello-world.md", "about.md", "posts/static-sites.md", "feed.xml"];
let i = 0;
setInterval(() => {
  const page = pages[i++ % pages.length];
  console.log(`${time()} ${c("32", "[hmr]")}   updated ${c("1", "/" + page)} ${c("90", "(" + (8 + (i * 7) % 30) + " ms)")}`);
}, 450);
EOF
cat >"$projects/blog/build.js" <<'EOF'
import { mkdirSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
mkdirSync("public/posts", { recursive: true });
writeFileSync("public/index.html", "<!doctype html><title>Blog</title><h1>Hello</h1>\n");
for (let i = 0; i < 24; i++) writeFileSync(`public/posts/post-${i}.html`, `<h1>Post ${i}</h1>\n`.repeat(200 + i));
// Photos: new bytes on every build, so that every launch has parts to upload.
mkdirSync("public/photos", { recursive: true });
for (let i = 0; i < 8; i++) writeFileSync(`public/photos/photo-${i}.jpg`, randomBytes(4 << 20));
console.log("built 25 pages and 8 photos into public/");
EOF
cat >"$projects/docs-site/package.json" <<'EOF'
{"name": "docs-site", "scripts": {"start": "bun x @11ty/eleventy --serve", "build": "bun x @11ty/eleventy", "test": "bun test"}}
EOF
cat >"$projects/portfolio/package.json" <<EOF
{"name": "portfolio", "scripts": {"serve": "hugo server", "build": "hugo"},
 "vorn": {"directory": "public", "sites": {"staging": {"domain": "staging.portfolio.dev", "service": "$service"},
                                           "live": {"domain": "portfolio.dev", "service": "$service"}}}}
EOF

# One run of the app in one theme: the task "dev" runs, "production" is launched, then each form is opened.
shoot() {
  local theme=$1
  local home=$work/home-$theme
  write_demo_preferences "$home" "$projects/blog" "$projects/docs-site" "$projects/portfolio"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data MASTER_VORN_THEME=$theme \
    MASTER_VORN_CA_CERTS=$cert xvfb-run -a -s "-screen 0 1200x800x24" bash -c '
      app_path=$0 out=$1 theme=$2
      "$app_path" >/dev/null 2>&1 &
      app=$!
      shot() { sleep "$2"; import -window root "$out/$1-$theme.png"; }
      sleep 3
      xdotool mousemove 150 85 click 1   # the first project row: focuses the list, selects nothing
      xdotool key Down space             # "dev": select and run
      shot task 3
      xdotool key Down Down Down space   # "production": select and launch
      shot launch-upload 4
      shot launch 6
      xdotool key ctrl+n                 # the new project form
      shot create 1.5
      xdotool key ctrl+comma             # settings
      shot settings 2
      xdotool mousemove 274 84 click 1   # the first project'"'"'s menu: Configure
      sleep 0.7
      xdotool key Down Return
      shot configure 2
      xdotool mousemove 80 494 click 1   # "Launch" under the second project: a new launch target
      shot launch-target 1.5
      xdotool mousemove 274 134 click 1  # stops "dev": a killed app leaves its tasks running
      sleep 2
      kill $app' "$build/master-vorn" "$out" "$theme"
}

mkdir -p "$out"
shoot light
shoot dark
echo "take.sh: screenshots in $out"
