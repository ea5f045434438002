#!/usr/bin/env bash
# Where a batch's threads wait: one run of TINTFORM over a folder of inputs
# under `perf sched record` (system-wide scheduler events with call chains),
# then the time each of the run's own threads spent off the processor, summed
# by the place it left it (the state, S sleeping or D in the kernel, and the
# first frames of its stack), largest first. Needs perf and the rights to
# record every processor's events (root, or perf_event_paranoid at most 0);
# a RelWithDebInfo build gives the names of inlined frames. A benchmark, not a test.
#
#   bash bench/batch_offcpu.sh [-cores 0-9] [-rows 25] [-frames 5] TINTFORM 'in/*.png' [SWITCHES...]
#
# The run writes into a fresh temporary folder OUT, as
# `TINTFORM 'in/*.png' OUT/ -png -o SWITCHES`.
set -euo pipefail
cores=""
rows=25
frames=5
while [ $# -gt 0 ]; do
  case "$1" in
    -cores) cores="$2"; shift 2 ;;
    -rows) rows="$2"; shift 2 ;;
    -frames) frames="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  echo "usage: bash bench/batch_offcpu.sh [-cores LIST] [-rows N] [-frames N] TINTFORM PATTERN [SWITCHES...]"
  exit 2
fi
tintform="$(realpath "$1")"
pattern="$2"
shift 2
command -v perf >/dev/null || { echo "perf is not installed (Debian package linux-perf)."; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
# The recording runs across the whole machine; the run's process id tells its threads.
perf sched record -o "$work/perf.data" -g --call-graph dwarf,8192 >/dev/null 2>"$work/perf.err" &
recorder=$!
sleep 1
"${pin[@]}" "$tintform" "$pattern" "$work/out/" -png -o "$@" >/dev/null &
run=$!
wait "$run" || echo "the run ended with status $?"
kill -INT "$recorder"
wait "$recorder" || true
perf script -i "$work/perf.data" -F comm,pid,tid,time,event,trace,ip,sym 2>/dev/null >"$work/events.txt"
echo "off-processor time of $tintform $pattern OUT/ -png -o $*; cores ${cores:-all} of $(nproc); load average $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$work/events.txt" "$rows" "$run" "$frames" <<'PY'
import collections, re, sys
events = []
current = None
for line in open(sys.argv[1], errors="replace"):
    if line.strip() and not line.startswith((" ", "\t")):
        m = re.match(r"\s*(\S+)\s+(\d+)/(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)", line)
        current = None
        if m:
            comm, pid, tid, t, event, trace = m.groups()
            current = [comm, int(pid), int(tid), float(t), event, trace, []]
            events.append(current)
    elif current is not None and line.strip():
        parts = line.split(None, 1)
        if len(parts) == 2:
            current[6].append(parts[1].strip())
root = int(sys.argv[3])
ours = {e[2] for e in events if e[1] == root}
left = {}   # thread -> (time it left the processor, where)
since = {}  # thread -> time it came onto the processor
waits = collections.defaultdict(float)
counts = collections.Counter()
on_cpu = 0.0
first = last = None
skip = ("__", "schedule", "do_", "futex", "entry_", "syscall", "[unknown]")
for comm, pid, tid, t, event, trace, stack in events:
    if event != "sched:sched_switch":
        continue
    m = re.search(r"prev_pid=(\d+).*prev_state=(\S+) ==> next_comm=.* next_pid=(\d+)", trace)
    if not m:
        continue
    prev, state, nxt = int(m.group(1)), m.group(2), int(m.group(3))
    if prev in ours:
        first = first if first is not None else t
        last = t
        if prev in since:
            on_cpu += t - since.pop(prev)
        frames = [f for f in stack if not f.startswith(skip) and "@" not in f]
        left[prev] = (t, (state, " < ".join(frames[: int(sys.argv[4])])))
    if nxt in ours:
        since[nxt] = t
        if nxt in left:
            t0, where = left.pop(nxt)
            waits[where] += t - t0
            counts[where] += 1
total = sum(waits.values())
print("%d threads; %.3f s from the first switch to the last; on the processor %.3f thread-s, off it %.3f" %
      (len(ours), (last or 0) - (first or 0), on_cpu, total))
print("%10s %7s  %s" % ("off ms", "times", "state, where"))
for where, seconds in sorted(waits.items(), key=lambda kv: -kv[1])[: int(sys.argv[2])]:
    print("%10.1f %7d  %s %s" % (seconds * 1000, counts[where], where[0], where[1]))
PY
