"""Plays the review team on a DFMEA workbook with openpyxl, an independent reader and writer.

  review_workbook.py dump WORKBOOK          JSON: the main sheet's rows by key (row_key), the change log,
                                            the hidden columns and the header values
  review_workbook.py edit WORKBOOK EDITS     EDITS is JSON {"<row key>": {"<column letter>": value}};
                                            the workbook is saved in place, as a user's Excel would
  review_workbook.py schematic FILE REMOVE ADD_AS:LIKE VALUE_OF:NEW
                                            the designer's change: remove a part, add a copy of
                                            another under a new reference, change a part's value
"""
import json
import sys

import openpyxl

KEY_COLUMN = "AJ"
FIRST_DATA_ROW = 13


def row_key(identity):
    """The row's key: the identity cell without the other references of a group of parts
    ("C5|capacitor_ceramic|short C6 C7" -> "C5|capacitor_ceramic|short"), so a row is found by
    the same key when its group changes. Text identities (three bars) are kept whole."""
    if isinstance(identity, str) and identity.count("|") == 2:
        return identity.split(" ", 1)[0]
    return identity


def rows_by_key(ws):
    out = {}
    for r in range(FIRST_DATA_ROW, ws.max_row + 1):
        key = row_key(ws[f"{KEY_COLUMN}{r}"].value)
        if key is None:
            continue
        cells = {}
        for c in range(1, 38):
            v = ws.cell(row=r, column=c).value
            cells[openpyxl.utils.get_column_letter(c)] = v if v is None or isinstance(v, (int, float, str)) else str(v)
        out.setdefault(key, cells)
    return out


def change_log(wb):
    for ws in wb.worksheets:
        if ws.sheet_state == "hidden" and ws["A4"].value is not None and ws.max_column >= 7:
            lines = []
            for r in range(5, ws.max_row + 1):
                line = [ws.cell(row=r, column=c).value for c in range(1, 8)]
                if any(v not in (None, "") for v in line):
                    lines.append(["" if v is None else str(v) for v in line])
                    lines[-1][0] = row_key(lines[-1][0])
            return ws.title, lines
    return None, []


def symbol_blocks(lines):
    """(first, last) line indices of each placed symbol, as KiCad writes them."""
    blocks, start = [], None
    for i, line in enumerate(lines):
        if line.startswith("  (symbol (lib_id"):
            start = i
        elif start is not None and line == "  )":
            blocks.append((start, i))
            start = None
    return blocks


def edit_schematic(path, remove, add, value):
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks = symbol_blocks(lines)
    ref_of = lambda b: next((l for l in lines[b[0]:b[1] + 1] if '(property "Reference" ' in l), "")
    find = lambda ref: next(b for b in blocks if f'(property "Reference" "{ref}"' in ref_of(b))
    new_ref, like = add.split(":")
    copy = [l.replace(f'"{like}"', f'"{new_ref}"') for l in lines[find(like)[0]:find(like)[1] + 1]]
    copy = [l.replace('(uuid "', '(uuid "99') for l in copy]
    ref, new_value = value.split(":")
    b = find(ref)
    for i in range(b[0], b[1] + 1):
        if '(property "Value" ' in lines[i]:
            head, rest = lines[i].split('(property "Value" "', 1)
            lines[i] = head + '(property "Value" "' + new_value + rest[rest.index('"'):]
    r = find(remove)
    lines = lines[:r[0]] + lines[r[1] + 1:]
    end = max(i for i, l in enumerate(lines) if l == ")")
    lines = lines[:end] + copy + lines[end:]
    open(path, "w", encoding="utf-8").write("\n".join(lines))


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "schematic":
        edit_schematic(path, sys.argv[3], sys.argv[4], sys.argv[5])
        return
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    if cmd == "dump":
        title, lines = change_log(wb)
        header = {ws.cell(row=r, column=1).value: ws.cell(row=r, column=2).value for r in range(2, 11)}
        header.update({ws.cell(row=r, column=5).value: ws.cell(row=r, column=6).value for r in range(2, 10)})
        print(json.dumps({
            "rows": rows_by_key(ws),
            "change_log_sheet": title,
            "change_log": lines,
            "hidden": [ws.column_dimensions["AJ"].hidden, ws.column_dimensions["AK"].hidden],
            "header": header,
            "sheets": len(wb.worksheets),
        }, ensure_ascii=False))
    elif cmd == "edit":
        edits = json.loads(sys.argv[3])
        where = {row_key(ws[f"{KEY_COLUMN}{r}"].value): r for r in range(FIRST_DATA_ROW, ws.max_row + 1)}
        for key, cells in edits.items():
            for col, value in cells.items():
                ws[f"{col}{where[key]}"] = value
        wb.save(path)
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main()
