#!/usr/bin/env python3
"""Writes the DFMEA action-priority table (AIAG & VDA FMEA Handbook, 1st edition, 2019) as the
1000-entry JSON files the program reads:

    data/ap_matrix/ap_table.json                    knowledge base and the workbook's AP sheet
    engine/lint/data/ap_matrix/aiag_vda_1st_ed.json the lint rule's copy (same content)

The table below is the handbook's, band by band; nothing is computed from S, O and D otherwise.
Run from anywhere: python3 scripts/gen_ap_table.py
"""
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[1]

# Bands as (low, high) inclusive.
S_BANDS = [(9, 10), (7, 8), (4, 6), (2, 3), (1, 1)]
O_BANDS = [(8, 10), (6, 7), (4, 5), (2, 3), (1, 1)]
D_BANDS = [(7, 10), (5, 6), (2, 4), (1, 1)]

# One line per severity band, one group per occurrence band, one letter per detection band
# (D 7-10, 5-6, 2-4, 1).
TABLE = {
    (9, 10): ["HHHH", "HHHH", "HHHM", "HMLL", "LLLL"],
    (7, 8): ["HHHH", "HHHM", "HMMM", "MMLL", "LLLL"],
    (4, 6): ["HHMM", "MMML", "MLLL", "LLLL", "LLLL"],
    (2, 3): ["MMLL", "LLLL", "LLLL", "LLLL", "LLLL"],
    (1, 1): ["LLLL", "LLLL", "LLLL", "LLLL", "LLLL"],
}


def band_index(bands, value):
    for i, (lo, hi) in enumerate(bands):
        if lo <= value <= hi:
            return i
    raise ValueError(value)


def action_priority(s, o, d):
    groups = TABLE[S_BANDS[band_index(S_BANDS, s)]]
    return groups[band_index(O_BANDS, o)][band_index(D_BANDS, d)]


def entries():
    for s in range(1, 11):
        for o in range(1, 11):
            for d in range(1, 11):
                yield {"severity": s, "occurrence": o, "detection": d, "action_priority": action_priority(s, o, d)}


def render(rows):
    # One entry per line: small, and a diff shows exactly which cell changed.
    lines = [json.dumps(r, separators=(", ", ": ")) for r in rows]
    return "[\n  " + ",\n  ".join(lines) + "\n]\n"


def main():
    rows = list(entries())
    counts = {k: sum(1 for r in rows if r["action_priority"] == k) for k in "HML"}
    assert len(rows) == 1000 and counts == {"H": 318, "M": 214, "L": 468}, counts
    text = render(rows)
    for rel in ("data/ap_matrix/ap_table.json", "engine/lint/data/ap_matrix/aiag_vda_1st_ed.json"):
        path = ROOT / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        print(f"wrote {rel}: {len(rows)} entries, {counts}")


if __name__ == "__main__":
    main()
