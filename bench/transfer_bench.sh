#!/usr/bin/env bash
# Loopback download of 100 MiB from the test servers, curl against the Internet control:
#   HTTP  `curl -s -o /dev/null`  against DownloadToBuffer (512-byte chunks into memory), into a
#         new buffer (fresh memory the kernel must clear) and into a used one (as the program's
#         shared TransferBuffer is used); and against FetchUrl (the whole body into a new buffer,
#         with its cancel and deadline checks)
#   FTP   `curl -s -o /dev/null`  against FtpGetFile (through the temporary file into memory);
#         also `curl -s -o FILE` into the same folder, the work FtpGetFile cannot skip
# Rounds alternate curl and ours, one download each, so load from elsewhere hits both alike; the
# figures are the medians of ROUNDS rounds (default 7) and the largest peak memory.
# Usage: bench/transfer_bench.sh [build folder]   (default: $BUILD_DIR, else build)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-${BUILD_DIR:-build}}
program="$build_dir/bench/bench_transfer_download"
rounds=${ROUNDS:-7}
size=$((100 * 1024 * 1024))
# The first python3 on PATH with the Debian packages' FTP server module.
python=
for candidate in $(type -ap python3); do
  if "$candidate" -c "import pyftpdlib" 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "no python3 with pyftpdlib: run scripts/install-deps" >&2; exit 1; }
[ -x "$program" ] || { echo "no $program: build the target bench_transfer_download" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/transfer-bench-XXXXXX")
server_pids=()
cleanup() {
    exec 3>&- 4>&- 2>/dev/null || true
    for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/ftproot" "$work/data"
head -c "$size" /dev/urandom > "$work/ftproot/big.bin"

# Each server stops when its standard input, a pipe held open here, closes.
mkfifo "$work/http.in" "$work/ftp.in"
"$python" tests/servers/http_server.py < "$work/http.in" > "$work/http.out" &
server_pids+=($!)
exec 3> "$work/http.in"
"$python" tests/servers/ftp_server.py "$work/ftproot" < "$work/ftp.in" > "$work/ftp.out" &
server_pids+=($!)
exec 4> "$work/ftp.in"

first_line() {
    for _ in $(seq 200); do
        if [ -s "$1" ]; then head -n 1 "$1"; return; fi
        sleep 0.05
    done
    echo "a test server did not start" >&2
    exit 1
}
http_port=$(first_line "$work/http.out" | awk '{print $2}')
ftp_port=$(first_line "$work/ftp.out" | awk '{print $2}')
http_url="http://127.0.0.1:$http_port/range/$size"
ftp_url="ftp://127.0.0.1:$ftp_port/big.bin"

# Appends "seconds peak-KiB" of one curl download to the file $1.
curl_once() {
    local out=$1
    shift
    local t
    t=$(/usr/bin/time -f %M -o "$work/rss" curl -s -S -f -w '%{time_total}' "$@")
    echo "$t $(cat "$work/rss")" >> "$out"
}

# Appends "seconds peak-KiB" of one download by the benchmark $2 to the file $1.
ours_once() {
    TANDREL_BENCH_HTTP_URL="$http_url" TANDREL_BENCH_FTP_URL="$ftp_url" \
    TANDREL_BENCH_DATA="$work/data" TANDREL_BENCH_ITERATIONS=1 \
        /usr/bin/time -f %M -o "$work/rss" "$program" --benchmark_filter="^$2/" \
        --benchmark_format=json --benchmark_out="$work/result.json" > /dev/null
    "$python" - "$work/result.json" "$(cat "$work/rss")" >> "$1" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
if not runs or runs[0].get("error_occurred"):
    sys.exit("benchmark failed: %s" % (runs[0].get("error_message") if runs else "no result"))
print(runs[0]["real_time"] / 1000.0, sys.argv[2])
PY
}

for _ in $(seq "$rounds"); do
    curl_once "$work/http.curl" -o /dev/null "$http_url"
    ours_once "$work/http.ours" HttpDownloadToBuffer
    ours_once "$work/http.used" HttpDownloadIntoUsedBuffer
    ours_once "$work/http.fetch" HttpFetchUrl
    curl_once "$work/ftp.curl" -o /dev/null --user Anonymous: "$ftp_url"
    curl_once "$work/ftp.curlfile" -o "$work/data/curl.out" --user Anonymous: "$ftp_url"
    ours_once "$work/ftp.ours" FtpGetFileToBuffer
done

"$python" - "$work" "$size" "$rounds" <<'PY'
import statistics, sys
work, size, rounds = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def load(name):
    rows = [line.split() for line in open("%s/%s" % (work, name))]
    return statistics.median(float(r[0]) for r in rows), max(int(r[1]) for r in rows)
print("100 MiB over loopback, medians of %s alternating rounds" % rounds)
for label, ours, curls in (("HTTP new buffer", "http.ours", [("curl -o /dev/null", "http.curl")]),
                          ("HTTP used buffer", "http.used", [("curl -o /dev/null", "http.curl")]),
                          ("HTTP FetchUrl", "http.fetch", [("curl -o /dev/null", "http.curl")]),
                           ("FTP", "ftp.ours", [("curl -o /dev/null", "ftp.curl"),
                                                ("curl -o file", "ftp.curlfile")])):
    t, rss = load(ours)
    print("%-16s ours %.3f s, peak memory %d MiB = %.2fx body (target < 2.5x: %s)"
          % (label, t, rss // 1024, rss * 1024 / size, "met" if rss * 1024 / size < 2.5 else "MISSED"))
    for name, f in curls:
        ct, crss = load(f)
        print("                 %-17s %.3f s, peak %d MiB; ours %.2fx (target < 1.5x: %s)"
              % (name, ct, crss // 1024, t / ct, "met" if t / ct < 1.5 else "MISSED"))
PY
