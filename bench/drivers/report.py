"""Prints the driver benchmark's table from its measurements (results.tsv,
written by scripts/bench-drivers) and writes the same table as TSV.

Speed is rows per second (higher is faster); a ratio is ours / peer in rows
per second, so above 1.0 means our driver is faster.  A cell that is not a
number says why (n/a: the driver lacks the feature; error, crashed, timed
out: see the numbered notes), and a result that differs from another
driver's (row count or the sum of the first column) is marked "!" and
makes the exit status 1.
"""

import argparse
import csv
import sys

OURS = "qbcsv"
DRIVERS = [OURS, "sqlite", "postgres"]
PEERS = DRIVERS[1:]
# (query, its label for the C client, for pyodbc): pyodbc fetches through
# SQLGetData only, so its block fetch is fetchmany, and its parameter
# arrays are fast_executemany.
QUERIES = [
    ("connect", "connect + disconnect (connections/s)", None),
    ("select_getdata", "SELECT * row by row, SQLGetData", "SELECT * row by row, fetchone"),
    ("select_block", "SELECT * block cursor, 1,000 rows", "SELECT * fetchmany(1000)"),
    ("filter", "filter: expression and LIKE", None),
    ("group", "GROUP BY 100 groups, SUM/COUNT", None),
    ("order", "ORDER BY the whole table", None),
    ("join", "join with the 1,000-row table", None),
    ("insert", "INSERT, parameter arrays of 1,000", "INSERT, fast_executemany"),
]
# (client, query, label): pyodbc's scan beside the C client's, the rest C only.
MEMORY = [("C", "mem_scan", "scan, block cursor of 1,000 rows"),
          ("pyodbc", "mem_scan", "scan, fetchmany(1000)"),
          ("C", "mem_filter", "filter"),
          ("C", "mem_group", "group, 100 groups")]


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def human(rate):
    if rate is None:
        return "-"
    for limit, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if rate >= limit:
            return f"{rate / limit:.2f}{suffix}"
    return f"{rate:.1f}"


def grouped(n):
    return f"{int(n):,}"


class Notes:
    """Numbered notes for the cells that need one; cells with the same text
    share a note, which lists where it applies."""

    def __init__(self):
        self.texts = []
        self.places = {}

    def mark(self, driver, text, place):
        key = f"{driver}: {text}"
        if key not in self.places:
            self.texts.append(key)
            self.places[key] = []
        if place not in self.places[key]:
            self.places[key].append(place)
        return f"[{self.texts.index(key) + 1}]"

    def lines(self):
        for i, key in enumerate(self.texts, 1):
            yield f"[{i}] {key} ({', '.join(self.places[key])})"


def failure_word(note):
    """n/a for a feature the driver does not have, else what went wrong."""
    lower = note.lower()
    if "no block cursor" in lower or "hyc00" in lower or "im001" in lower:
        return "n/a"
    if "crashed" in lower:
        return "crashed"
    if "timed out" in lower:
        return "timeout"
    return "error"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--scan-rows", type=int, required=True)
    parser.add_argument("--insert-rows", type=int, required=True)
    parser.add_argument("--about", action="append", default=[],
                        help="a line said under the title (how each driver was set up)")
    args = parser.parse_args()

    with open(args.results, newline="", encoding="utf-8") as f:
        records = list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    by_key = {}
    skipped = {}
    for r in records:
        if r["client"] == "skip":
            skipped[r["driver"]] = r["note"]
            continue
        by_key[(r["client"], r["driver"], r["query"], r["table_rows"])] = r
    present = [d for d in DRIVERS if any(k[1] == d for k in by_key) or d in skipped]
    compared = [p for p in PEERS if p in present] if OURS in present else []
    notes = Notes()

    summary = []

    def cell(section, record, others, ours_rate=None):
        """The rate and the text of one measurement; adds its summary line."""
        if record is None:
            return None, "-"
        rate = number(record["rows_per_s"])
        note = record["note"] if record["note"] != "-" else ""
        driver = record["driver"]
        where = f"{record['client']} {record['query']}"
        if rate is None:
            status = failure_word(note)
            add_summary(section, record, status, None, ours_rate)
            return None, f"{status} {notes.mark(driver, note, where)}"
        text = human(rate)
        status = "ok"
        # A result is suspect when it agrees with none of the others.
        measured = [o for o in others if o is not None and number(o["rows_per_s"]) is not None]
        agreeing = [o for o in measured
                    if (o["result_rows"], o["check"]) == (record["result_rows"], record["check"])]
        if measured and not agreeing and record["query"] != "connect":
            other = measured[0]
            status = "differs"
            text += " " + notes.mark(
                driver, f"result differs: {record['result_rows']} rows, check {record['check']}; "
                f"{other['driver']}: {other['result_rows']} rows, check {other['check']}", where) + "!"
        elif note:
            text += " " + notes.mark(driver, note, where)
        add_summary(section, record, status, rate, ours_rate)
        return rate, text

    def add_summary(section, record, status, rate, ours_rate):
        versus = "-"
        if record["driver"] != OURS and ours_rate is not None and rate:
            versus = f"{ours_rate / rate:.4f}"
        summary.append([section, record["client"], record["query"], record["table_rows"],
                        record["driver"], record["rows_per_s"], record["seconds"],
                        record["peak_rss_kib"], versus, status])

    def ratio(ours, peer):
        if ours is None or peer is None or peer == 0:
            return "-"
        return f"{ours / peer:.2f}"

    print()
    print(f"Driver benchmark: {grouped(args.rows)} rows x 8 columns; scan file "
          f"{grouped(args.scan_rows)} rows; {grouped(args.insert_rows)} rows inserted")
    print("rows/s: rows of the input table per second (higher is faster); "
          f"ratio: {OURS} / peer in rows/s (above 1.0: ours is faster)")
    for line in args.about:
        print(line)
    for d, why in skipped.items():
        print(f"{d}: skipped: {why}")
        summary.append(["skip", "-", "-", "-", d, "-", "-", "-", "-", "skipped"])
    print()

    header = ["client", "query"] + present + [f"{OURS}/{p}" for p in compared]
    rows_out = []
    for client in ("C", "pyodbc"):
        for query, c_label, py_label in QUERIES:
            label = py_label if client == "pyodbc" and py_label else c_label
            table_rows = "1" if query == "connect" else str(
                args.insert_rows if query == "insert" else args.rows)
            recs = {d: by_key.get((client, d, query, table_rows)) for d in present}
            if not any(recs.values()):
                continue
            cells = {}
            rates = {}
            for d in present:  # ours first, so that the peers' lines can carry the ratio
                others = [recs[o] for o in present if o != d]
                rates[d], cells[d] = cell("speed", recs[d], others, rates.get(OURS))
            line = [client, label] + [cells[d] for d in present]
            line += [ratio(rates.get(OURS), rates.get(p)) for p in compared]
            rows_out.append(line)
    if rows_out:  # none when only the memory section ran
        print_table(header, rows_out)
        print()

    loads = [r for r in records if r["client"] == "load"]
    if loads:
        print("Peers' loads (not in the figures above)")
        load_rows = [[r["driver"], r["query"].removeprefix("load_"), grouped(r["table_rows"]),
                      f"{float(r['seconds']):.2f}", human(number(r["rows_per_s"])), r["note"]]
                     for r in loads]
        print_table(["driver", "table", "rows", "seconds", "rows/s", "how"], load_rows, left_last=True)
        for r in loads:
            add_summary("load", r, "ok", None, None)

    mem_rows = []
    for client, query, label in MEMORY:
        for size in (args.rows, args.scan_rows):
            recs = {d: by_key.get((client, d, query, str(size))) for d in present}
            if not any(recs.values()):
                continue
            line = [client, label, grouped(size)]
            rates = {}
            for d in present:
                r = recs[d]
                if r is None:
                    line.append("-")
                    continue
                kib = number(r["peak_rss_kib"])
                rate, text = cell("memory", r, [recs[o] for o in present if o != d],
                                  rates.get(OURS))
                rates[d] = rate
                line.append((f"{kib / 1024:.1f} MiB" if kib else "-") + f" at {text}/s"
                            if rate is not None else text)
            mem_rows.append(line)
    if mem_rows:
        if loads:
            print()
        print("Memory: peak RSS of the client process, one query each (the driver in it; the "
              "PostgreSQL server is another process)")
        print_table(["client", "query", "rows"] + present, mem_rows)

    if notes.texts:
        print()
        for line in notes.lines():
            print(line)

    # One line per measurement; ours_vs is ours / this driver in rows/s.
    with open(args.summary, "w", encoding="utf-8") as f:
        f.write("\t".join(["section", "client", "query", "table_rows", "driver", "rows_per_s",
                           "seconds", "peak_rss_kib", "ours_vs", "status"]) + "\n")
        for line in summary:
            f.write("\t".join(str(x) for x in line) + "\n")
    # The queries are written so that every driver must give the same
    # answer: a result that differs is a fault, and fails the run.
    if any(line[-1] == "differs" for line in summary):
        print("\nbench-drivers: results differ between drivers (marked !)", file=sys.stderr)
        return 1
    return 0


def print_table(header, rows, left_last=False):
    """The first two columns (and the last, with left_last) left-aligned,
    the figures right-aligned."""
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    last = len(header) - 1
    for r in [header] + rows:
        print("  ".join(str(v).ljust(w) if i < 2 or (left_last and i == last) else str(v).rjust(w)
                        for i, (v, w) in enumerate(zip(r, widths))).rstrip())


if __name__ == "__main__":
    sys.exit(main())
