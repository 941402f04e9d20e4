#!/usr/bin/env bash
# Builds the benchmarks in BUILD_DIR (default: build, the "default" preset) and prints Padwright's
# speed and memory figures in one table: the simulated pad on its virtual clock, the Linux adapter
# in real time against the loader emulated behind hidraw nodes (under umockdev's preload
# library), discovery among 127 interfaces, the HEX loader, the command line's peak memory, and
# the web page in Chromium (where Chromium and emscripten are installed; as root).
#   tools/bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake --build "${build}" --target padwright_bench padwright_hidraw_bench padwright_station_bench \
  >/dev/null
# The page in Chromium beside padwright-cli, where the build has it (Chromium, emscripten): the
# page itself comes from the web preset.
web=0
if grep -q padwright_web_bench <<<"$(cmake --build "${build}" --target help 2>/dev/null)"; then
  web=1
  cmake --build "${build}" --target padwright_web_bench >/dev/null
  cmake -DSOURCE_DIR="$PWD" -P tests/web/BuildPage.cmake >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "${out}"' EXIT
echo '{"benchmarks": []}' >"${out}/web.json"

echo "running the simulated-pad benchmarks..." >&2
"${build}/bench/padwright_bench" --benchmark_out="${out}/sim.json" --benchmark_out_format=json \
  >"${out}/sim.log" 2>&1 || { cat "${out}/sim.log" >&2; exit 1; }

echo "running the station benchmark (simulated pad in real time)..." >&2
"${build}/bench/padwright_station_bench" --benchmark_out="${out}/station.json" \
  --benchmark_out_format=json >"${out}/station.log" 2>&1 || { cat "${out}/station.log" >&2; exit 1; }

preload=$(sed -n 's/^PADWRIGHT_UMOCKDEV_PRELOAD:FILEPATH=//p' "${build}/CMakeCache.txt")
if [ -z "${preload}" ]; then
  preload="$(pkg-config --variable=libdir umockdev-1.0)/libumockdev-preload.so.0"
fi
echo "running the hidraw benchmarks (umockdev)..." >&2
LD_PRELOAD="${preload}" "${build}/bench/padwright_hidraw_bench" \
  --benchmark_out="${out}/hidraw.json" --benchmark_out_format=json >"${out}/hidraw.log" 2>&1 ||
  { cat "${out}/hidraw.log" >&2; exit 1; }

if [ "${web}" = 1 ]; then
  echo "running the web page's benchmarks (Chromium, umockdev)..." >&2
  LD_PRELOAD="${preload}" "${build}/bench/padwright_web_bench" \
    --benchmark_out="${out}/web.json" --benchmark_out_format=json >"${out}/web.log" 2>&1 ||
    { cat "${out}/web.log" >&2; exit 1; }
fi

python3 - "${out}/sim.json" "${out}/hidraw.json" "${out}/station.json" "${out}/web.json" <<'PY'
import json, sys

runs = {}
for path in sys.argv[1:]:
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            # The name without the timing suffix; a benchmark with an argument keeps it.
            runs[b["name"].removesuffix("/real_time")] = b
            runs.setdefault(b["name"].split("/")[0], b)

def get(name, key):
    b = runs.get(name)
    if b is None or b.get("error_occurred"):
        return None
    return b.get(key)

def per_iteration_ms(name):
    b = runs.get(name)
    if b is None:
        return None
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale

rows = []
def row(figure, value, fmt, target=""):
    rows.append((figure, "n/a" if value is None else fmt.format(value), target))

row("Simulated pad: virtual flash time of a full programming run", get("BM_FullUpdate", "virtual_flash_s"), "{:.3f} s")
row("  timing model's least time for the same exchanges", get("BM_FullUpdate", "model_min_s"), "{:.3f} s")
row("  ratio", get("BM_FullUpdate", "ratio"), "{:.4f}", "<= 1.01")
row("  exchanges", get("BM_FullUpdate", "exchanges"), "{:.0f}")
cpe = get("BM_FullUpdate", "cpu_per_exchange")
row("  host CPU per exchange", None if cpe is None else cpe * 1e6, "{:.2f} us")
bps = get("BM_LoadHexImage", "bytes_per_second")
row("LoadHexImage on the second edition's text", None if bps is None else bps / 1e6, "{:.1f} MB/s of text")
row("  image size", get("BM_LoadHexImage", "image_bytes"), "{:.0f} bytes")
row("  time per load", per_iteration_ms("BM_LoadHexImage"), "{:.2f} ms")
bps = get("BM_LoadHexImageFullAprom", "bytes_per_second")
row("LoadHexImage on a full 0x11000-byte image", None if bps is None else bps / 1e6, "{:.1f} MB/s of text")
row("  time per load", per_iteration_ms("BM_LoadHexImageFullAprom"), "{:.2f} ms")
for name, label, target in (
        ("BM_HidrawUpdate/direct:1/iterations:3", "direct terminal node", True),
        ("BM_HidrawUpdate/direct:0/iterations:3", "node answered by umockdev's thread", False)):
    row("hidraw (umockdev, 1 ms frames), " + label + ": programming run wall time", get(name, "wall_s"), "{:.3f} s")
    row("  updater's CPU time during programming / wall", get(name, "cpu_pct"), "{:.2f} %", "<= 10 %" if target else "")
    row("  updater's CPU time during the whole update / wall", get(name, "update_cpu_pct"), "{:.2f} %", "<= 10 %" if target else "")
    row("  exchanges", get(name, "exchanges"), "{:.0f}")
    row("  wall time per exchange", get(name, "wall_per_exchange_ms"), "{:.3f} ms")
    row("  emulator's own round trip per exchange", get(name, "emulator_rtt_ms"), "{:.3f} ms")
    row("  wall / emulator round trip", get(name, "wall_vs_rtt"), "{:.3f}", "<= 1.10" if target else "")
row("  transport floor: write + immediate echo read (no frames), node answered by umockdev's thread",
    get("BM_HidrawEchoFloor/direct:0", "us_per_exchange"), "{:.1f} us")
row("  the same on a direct terminal node (plain read()/write(), as on the kernel's node)",
    get("BM_HidrawEchoFloor/direct:1", "us_per_exchange"), "{:.1f} us")
for name, label, opens, scan in (
        ("BM_Discovery127", "Discovery among 127 interfaces, simulated bus", "1 (the loader)", ""),
        ("BM_HidrawDiscovery/sysfs:1", "Discovery among 127 interfaces, hidraw, IDs and ports from sysfs",
         "1 (the loader)", "<= 10 ms"),
        ("BM_HidrawDiscovery/sysfs:0", "Discovery among 127 interfaces, hidraw, IDs by opening",
         "one per interface", "")):
    row(label + ": interfaces", get(name, "interfaces"), "{:.0f}")
    row("  enumerations (snapshots) per scan", get(name, "enumerations_per_scan"), "{:.2f}", "1")
    row("  opens per scan", get(name, "opens_per_scan"), "{:.2f}", opens)
    row("  time per scan", per_iteration_ms(name), "{:.3f} ms", scan)
row("Station, 8 loaders at once, simulated pad in real time: wall time", get("BM_StationConcurrent", "many_wall_s"), "{:.2f} s")
row("  one loader alone", get("BM_StationConcurrent", "one_wall_s"), "{:.2f} s")
row("  ratio", get("BM_StationConcurrent", "ratio"), "{:.3f}", "<= 1.15")
row("  process CPU time / wall (station and simulated bus)", get("BM_StationConcurrent", "many_cpu_pct"), "{:.2f} %", "<= 10 %")
for name, label, target in (
        ("BM_HidrawStation/direct:1/loaders:4/iterations:1", "direct terminal nodes (plain read()/write())", "<= 10 %"),
        ("BM_HidrawStation/direct:0/loaders:4/iterations:1", "nodes whose every read()/write() umockdev's thread answers", "")):
    row("Station, 4 loaders at once, hidraw (umockdev), " + label + ": wall time", get(name, "many_wall_s"), "{:.2f} s")
    row("  one loader alone", get(name, "one_wall_s"), "{:.2f} s")
    row("  ratio", get(name, "ratio"), "{:.3f}", "<= 1.15")
    row("  station threads' CPU time / wall (loop and workers)", get(name, "many_station_cpu_pct"), "{:.2f} %", target)
    row("    of which the station's loop", get(name, "many_loop_cpu_pct"), "{:.2f} %")
    row("    one loader alone", get(name, "one_station_cpu_pct"), "{:.2f} %")
    row("  process CPU time / wall (with the emulation)", get(name, "many_process_cpu_pct"), "{:.2f} %")
row("Page in Chromium (WebHID) and padwright-cli against the same loader (1 ms frames): update as the loader saw it, page",
    get("BM_WebUpdate", "web_update_s"), "{:.3f} s")
row("  padwright-cli", get("BM_WebUpdate", "cli_update_s"), "{:.3f} s")
row("  ratio (median of three runs, each measuring both)", get("BM_WebUpdate", "ratio"), "{:.3f}", "<= 1.10")
row("  best of the three", get("BM_WebUpdate", "best_ratio"), "{:.3f}")
row("  turnaround, a reply handed over to the next request (median): page",
    get("BM_WebUpdate", "web_turnaround_us"), "{:.0f} us")
row("    page, 95th percentile", get("BM_WebUpdate", "web_turnaround_p95_us"), "{:.0f} us")
row("    padwright-cli", get("BM_WebUpdate", "cli_turnaround_us"), "{:.0f} us")
row("    padwright-cli, 95th percentile", get("BM_WebUpdate", "cli_turnaround_p95_us"), "{:.0f} us")
row("  the browser's own share: a report and its immediate echo in plain script, no frames",
    get("BM_WebEchoFloor", "us_per_exchange"), "{:.0f} us")
row("  page: Update pressed to the verdict shown (the judgement's 5 s included)",
    get("BM_WebUpdate", "web_press_to_verdict_s"), "{:.2f} s")
row("Page opened cold from disk: its waiting screen drawn after", get("BM_WebWaitingScreen", "waiting_screen_ms"), "{:.0f} ms", "<= 1000 ms")
row("  slowest of three", get("BM_WebWaitingScreen", "worst_ms"), "{:.0f} ms")
row("Page shipped: the folder", get("BM_WebShippedSize", "folder_kib"), "{:.0f} KiB")
row("  padwright.js (the program, its WebAssembly inside)", get("BM_WebShippedSize", "script_kib"), "{:.0f} KiB")
row("  the pictures (four scales)", get("BM_WebShippedSize", "pictures_kib"), "{:.0f} KiB")
row("  Padwright-<version>-web.zip", get("BM_WebShippedSize", "zip_kib"), "{:.0f} KiB")
row("padwright-cli update --simulate=success: peak RSS", get("BM_CliPeakMemory", "update_peak_rss_kib"), "{:.0f} KiB")
row("  padwright-cli --version: peak RSS", get("BM_CliPeakMemory", "version_peak_rss_kib"), "{:.0f} KiB")
row("  the update's extra", get("BM_CliPeakMemory", "update_extra_kib"), "{:.0f} KiB")
row("  of which the image buffer", get("BM_CliPeakMemory", "image_buffer_kib"), "{:.0f} KiB", "largest item")

w0 = max(len(r[0]) for r in rows)
w1 = max(len(r[1]) for r in rows)
w2 = max(len(r[2]) for r in rows + [("", "", "target")])
print(f"| {'figure':<{w0}} | {'value':>{w1}} | {'target':<{w2}} |")
print(f"|{'-' * (w0 + 2)}|{'-' * (w1 + 2)}|{'-' * (w2 + 2)}|")
for figure, value, target in rows:
    print(f"| {figure:<{w0}} | {value:>{w1}} | {target:<{w2}} |")
PY
