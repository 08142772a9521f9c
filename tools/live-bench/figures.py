"""The figures of the live-page benchmarks: a run's from its samples or tries, a case's from its
runs, and the Markdown tables with the goals each meets or misses."""

import math
import os
import platform
import statistics

FULL_CANVAS = "999x999"
# (under Wine, near-full canvas): (median ms, p95 ms)
GOALS_MS = {(False, False): (25, 40), (False, True): (50, 85),
            (True, False): (33, 50), (True, True): (100, 150)}
# With the page's processor slowed, on any canvas: under Wine: (median ms, p95 ms).
SLOW_GOALS_MS = {False: (50, 100), True: (60, 110)}
FRAME_MS = 1000 / 60  # the last quarter of a drag may lag the first by at most this


def figures(samples, moves_sent, longest_gap_ms, stats):
    """One run's figures from the sampler's samples; a sample never inked is missing."""
    samples.sort(key=lambda s: s[0])
    latencies = [shown - t if shown is not None else None for t, _, _, shown, _ in samples]
    inked = [v for v in latencies if v is not None]
    quarter = len(latencies) // 4
    first = [v for v in latencies[:quarter] if v is not None]
    last = [v for v in latencies[len(latencies) - quarter:] if v is not None]
    return {
        "moves_sent": moves_sent,
        "samples": len(samples),
        "missing": len(latencies) - len(inked),
        "median_ms": statistics.median(inked) if inked else None,
        "p95_ms": percentile(inked, 95),
        "last_quarter_lag_ms": (statistics.median(last) - statistics.median(first)
                                if first and last else None),
        "longest_send_gap_ms": longest_gap_ms,
        "server": stats,
        "latencies_ms": latencies,
    }


def percentile(values, p):
    """Nearest rank: the smallest value with at least p % of them at or below it."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def pooled(runs):
    """All runs' samples together, and the spread of the runs' own medians and p95s."""
    inked = [v for r in runs for v in r["latencies_ms"] if v is not None]
    lags = [r["last_quarter_lag_ms"] for r in runs if r["last_quarter_lag_ms"] is not None]
    servers = [r["server"] for r in runs if r["server"]]
    return {
        "samples": sum(r["samples"] for r in runs),
        "missing": sum(r["missing"] for r in runs),
        "median_ms": statistics.median(inked) if inked else None,
        "p95_ms": percentile(inked, 95),
        "run_medians_ms": [r["median_ms"] for r in runs],
        "run_p95s_ms": [r["p95_ms"] for r in runs],
        "last_quarter_lag_ms": statistics.median(lags) if lags else None,
        "server_median_ms": median_of(servers, "median_ms"),
        "server_p95_ms": median_of(servers, "p95_ms"),
    }


def median_of(records, key):
    values = [r[key] for r in records if r.get(key) is not None]
    return statistics.median(values) if values else None


def goal(under_wine, canvas, cpu_slowdown=1):
    if cpu_slowdown != 1:
        return SLOW_GOALS_MS[under_wine]
    return GOALS_MS[(under_wine, canvas == FULL_CANVAS)]


def wait_figures(runs):
    """A row of tries pooled over its runs: [{"tries": [...], "server": stats}, ...]."""
    latencies = [t["latency_ms"] for r in runs for t in r["tries"]]
    seen = [v for v in latencies if v is not None]
    answers = [t["answer_ms"] for r in runs for t in r["tries"] if t.get("answer_ms") is not None]
    servers = [r["server"] for r in runs if r["server"] and r["server"].get("frames")]
    return {
        "tries": len(latencies),
        "not_seen": len(latencies) - len(seen),
        "median_ms": statistics.median(seen) if seen else None,
        "p95_ms": percentile(seen, 95),
        "run_medians_ms": [median_or_none([t["latency_ms"] for t in r["tries"]]) for r in runs],
        "first_view_median_ms": median_or_none([t["first_ms"] for r in runs
                                                for t in r["tries"]]),
        "answer_median_ms": median_or_none(answers),
        "answer_p95_ms": percentile(answers, 95),
        "server_messages": sum(s["frames"] for s in servers),
        "server_median_ms": median_of(servers, "median_ms"),
        "server_p95_ms": median_of(servers, "p95_ms"),
        "runs": runs,
    }


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


SECOND_MS = 1000


def number(value):
    """Milliseconds as written without their unit: whole ms, or tenths of a second."""
    if abs(value) >= SECOND_MS:
        return f"{value / SECOND_MS:.1f}"
    return f"{round(value) + 0:.0f}"  # + 0: no "-0"


def unit(value):
    return "s" if abs(value) >= SECOND_MS else "ms"


def ms(value):
    return "–" if value is None else f"{number(value)} {unit(value)}"


def marked(value, limit):
    if value is None:
        return "–"
    return f"{ms(value)} {'✓' if value <= limit else '✗'}"


def spread(values):
    values = [v for v in values if v is not None]
    if len(values) < 2:
        return ""
    low, high = min(values), max(values)
    if unit(low) == unit(high):
        return f" ({number(low)}–{number(high)} {unit(high)})"
    return f" ({ms(low)}–{ms(high)})"


def machine():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
    return f"{cpu}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}, " \
           f"load average {load}"


def server_cell(r, prefix="server"):
    if r[f"{prefix}_median_ms"] is None:
        return "–"
    return f"{r[f'{prefix}_median_ms']:.1f} / {r[f'{prefix}_p95_ms']:.1f} ms"


def report(results, cpu_slowdown=1):
    slowed = f", the page's processor {cpu_slowdown}× slower" if cpu_slowdown != 1 else ""
    lines = [f"Pointer-to-ink{slowed}: median and p95 over all runs' samples (the runs' own in "
             "brackets); ✓ meets the goal, ✗ does not; the last quarter may lag the first by one "
             "frame (17 ms).", "",
             "| build | canvas | rate | samples (missing) | median | p95 | goal (median / p95) | "
             "last ¼ lags first ¼ by | server per frame (median / p95) |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        goal_median, goal_p95 = r["goal_ms"]
        lines.append(
            f"| {r['build']} | {r['canvas'].replace('x', ' × ')} | {r['rate_hz']} Hz | "
            f"{r['samples']} ({r['missing']}) | "
            f"{marked(r['median_ms'], goal_median)}{spread(r['run_medians_ms'])} | "
            f"{marked(r['p95_ms'], goal_p95)}{spread(r['run_p95s_ms'])} | "
            f"≤ {goal_median} / ≤ {goal_p95} ms | {marked(r['last_quarter_lag_ms'], FRAME_MS)} | "
            f"{server_cell(r)} |")
    return "\n".join(lines)


def waits_report(results):
    lines = ["From the input to the frame that shows its result: median and p95 over all runs' "
             "tries (the runs' medians in brackets); ✓ meets the goal, ✗ does not; a try whose "
             "result was not seen in time counts as not seen. The answer: from each message "
             "of the try to its answer, at the browser's socket; the server's own: GET "
             "/api/stats over its server's messages.", "",
             "| build | case | tries (not seen) | median | p95 | goal (median / p95) | "
             "answer on the channel (median / p95) | server's own per message (median / p95) |",
             "|---|---|---|---|---|---|---|---|"]
    for r in results:
        goal_median, goal_p95 = r["goal_ms"]
        p95 = marked(r["p95_ms"], goal_p95) if goal_p95 else ms(r["p95_ms"])
        lines.append(
            f"| {r['build']} | {r['row']} | {r['tries']} ({r['not_seen']}) | "
            f"{marked(r['median_ms'], goal_median)}{spread(r['run_medians_ms'])} | {p95} | "
            f"≤ {goal_median}" + (f" / ≤ {goal_p95}" if goal_p95 else "") + " ms | "
            f"{server_cell(r, 'answer')} | {server_cell(r)}"
            f"{' (' + r['server_shared'] + ')' if r.get('server_shared') else ''} |")
    return "\n".join(lines)
