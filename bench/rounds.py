#!/usr/bin/python3
"""Contenders measured side by side in rounds, shared by the bench parts:
the contender programs driven over standard input (bench/util.h,
serve_contenders), the rounds themselves (one warm-up slice each, then every
contender once a round, the order rotated each round, so that they share
the machine's noise) and their medians.
"""

import statistics
import subprocess


class Worker:
    """A contender program: "check", "run NAME SECONDS", "quit"."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def measure(self, name, seconds, cpu_us_per_call=None):
        """A slice of contender name: a function giving (calls, seconds), or
        None when a call failed; each slice's processor time per call (µs)
        is appended to cpu_us_per_call when given."""
        def slice_():
            words = self.ask("run %s %g" % (name, seconds)).split()
            if len(words) != 4:
                return None
            if cpu_us_per_call is not None:
                cpu_us_per_call.append(int(words[3]) / int(words[1]) / 1000.0)
            return int(words[1]), int(words[2]) / 1e9
        return slice_

    def close(self):
        try:
            self.ask("quit")
        except (BrokenPipeError, OSError):
            pass
        self.process.wait(timeout=30)


def interleave(contenders, rounds):
    """contenders: [(name, slice)], slice() giving (calls, seconds) or None.
    Calls per second of each, round by round (None where a slice failed)."""
    for _, slice_ in contenders:  # one warm-up slice each: connections made, caches filled
        slice_()
    per_round = {name: [] for name, _ in contenders}
    for r in range(rounds):
        shift = r % len(contenders) if contenders else 0
        for name, slice_ in contenders[shift:] + contenders[:shift]:
            result = slice_()
            per_round[name].append(result[0] / result[1] if result else None)
    return per_round


def ratios(per_round, a, b):
    """Median, least and most of a's rate over b's, round by round (rounds
    where either failed left out); None without a common round."""
    values = [x / y for x, y in zip(per_round.get(a, []), per_round.get(b, [])) if x and y]
    return {"median": statistics.median(values), "min": min(values), "max": max(values)} if values else None


def summarize(per_round, cpu_us_per_call, reference="library"):
    """Per contender: the median rate and its range, the median processor
    time per call, and the ratios to reference round by round."""
    summary = {}
    for name, rates in per_round.items():
        measured = [rate for rate in rates if rate is not None]
        if not measured:
            continue
        entry = {"calls_per_second": statistics.median(measured), "min": min(measured), "max": max(measured),
                 "rounds": len(measured)}
        if cpu_us_per_call.get(name):
            entry["cpu_us_per_call"] = statistics.median(cpu_us_per_call[name])
        to_reference = ratios(per_round, name, reference)
        if to_reference:
            entry["ratio_to_library"] = to_reference["median"]
            entry["ratio_min"] = to_reference["min"]
            entry["ratio_max"] = to_reference["max"]
        summary[name] = entry
    return summary
