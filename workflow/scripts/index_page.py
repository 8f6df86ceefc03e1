#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The index page over every data set of the workflow.

    index_page.py OUT RESULTS NAME...

reads RESULTS/NAME/summary.json (stepco-summary --format json) for each data set and
writes OUT: one row per data set with its sample, chains, the estimates of theta and the
TMRCA (in years too where a data set's summary had a generation time), whether the
chains converged, and links to its summary page and report.
"""
import html
import json
import os
import sys


def fmt(value):
    if value is None:
        return "–"
    if isinstance(value, float):
        return f"{value:.4g}"
    return str(value)


def estimate(quantities, name):
    for q in quantities:
        if q.get("quantity") == name:
            hpd = q.get("hpd95") or [None, None]
            return f"{fmt(q.get('mean'))} ({fmt(hpd[0])} – {fmt(hpd[1])})"
    return "–"


def read_report(results, name):
    with open(os.path.join(results, name, "summary.json"), encoding="utf-8") as f:
        return json.load(f)


def row(name, report, with_years):
    data = report.get("data") or {}
    quantities = report.get("quantities") or []
    verdicts = report.get("verdicts") or []
    converged = report.get("converged")
    link = html.escape(f"{name}/summary.html", quote=True)
    text = html.escape(f"{name}/summary.txt", quote=True)
    cells = [
        f'<a href="{link}">{html.escape(name)}</a>',
        fmt(data.get("haplotypes")),
        fmt(data.get("loci")),
        fmt(len(report.get("chains") or [])),
        fmt(report.get("draws_per_chain")),
        estimate(quantities, "theta"),
        estimate(quantities, "tree_height"),
        estimate(quantities, "tmrca_generations"),
    ] + ([estimate(quantities, "tmrca_years")] if with_years else []) + [
        '<span class="ok">yes</span>' if converged else '<span class="no">no</span>',
        f'<a href="{text}">report</a>',
    ]
    notes = "".join(f"<li>{html.escape(v)}</li>" for v in verdicts)
    return (
        "<tr>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>\n"
        + (f'<tr class="verdicts"><td colspan="{len(cells)}"><ul>{notes}</ul></td></tr>\n' if notes else "")
    )


def main(argv):
    if len(argv) < 3:
        sys.exit("use: index_page.py OUT RESULTS NAME...")
    out, results, names = argv[0], argv[1], argv[2:]
    reports = [read_report(results, name) for name in names]
    with_years = any(q.get("quantity") == "tmrca_years" for r in reports for q in r.get("quantities") or [])
    rows = "".join(row(name, report, with_years) for name, report in zip(names, reports))
    years_header = "<th>TMRCA (years)</th>" if with_years else ""
    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>stepco: {len(names)} data set{'s' if len(names) != 1 else ''}</title>
<style>
body {{ font-family: sans-serif; margin: 2em; }}
table {{ border-collapse: collapse; }}
th, td {{ border-bottom: 1px solid #ccc; padding: 0.3em 0.8em; text-align: left; }}
tr.verdicts td {{ border-bottom: 1px solid #888; font-size: 90%; color: #444; }}
.ok {{ color: #060; }} .no {{ color: #a00; font-weight: bold; }}
</style>
</head>
<body>
<h1>stepco: {len(names)} data set{'s' if len(names) != 1 else ''}</h1>
<p>Posterior means with 95% HPD intervals; the tree height is in coalescent units. Each
name links to the data set's summary page.</p>
<table>
<tr><th>data set</th><th>haplotypes</th><th>loci</th><th>chains</th><th>draws per chain</th>
<th>theta</th><th>tree height</th><th>TMRCA (generations)</th>{years_header}<th>converged</th><th></th></tr>
{rows}</table>
</body>
</html>
"""
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(tmp, out)


if __name__ == "__main__":
    main(sys.argv[1:])
