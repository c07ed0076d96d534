#!/usr/bin/python3
"""Describes an XLSX workbook as JSON, read with openpyxl (an independent reader), for the workbook
writer's tests: sheets and their states, merges, conditional formats, panes, protection, print
set-up (scale, breaks, print titles), header/footer, widths, row heights, data validations, charts,
and chosen cells with their styles.

usage: describe_workbook.py BOOK.xlsx SHEET!A1 [SHEET!B2 ...]   (cells are addressed by sheet index)
"""
import json
import sys

import openpyxl


def color(c):
    if c is None or c.rgb is None or not isinstance(c.rgb, str):
        return None
    return c.rgb[-6:].upper()


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    out = {"sheets": [], "active": wb.active.title if wb.active else None, "cells": {}}
    for ws in wb.worksheets:
        cf = []
        for rng in ws.conditional_formatting:
            for rule in rng.rules:
                dxf = rule.dxf
                cf.append({
                    "range": str(rng.sqref), "type": rule.type, "operator": rule.operator,
                    "formula": list(rule.formula or []),
                    "fill": color(dxf.fill.bgColor) if dxf and dxf.fill else None,
                    "font_color": color(dxf.font.color) if dxf and dxf.font and dxf.font.color else None,
                    "bold": bool(dxf.font.b) if dxf and dxf.font else False,
                })
        widths = {k: round(v.width, 2) for k, v in ws.column_dimensions.items() if v.width}
        unlocked = sorted(c.coordinate for row in ws.iter_rows() for c in row
                          if c.protection is not None and c.protection.locked is False)
        out["sheets"].append({
            "title": ws.title, "state": ws.sheet_state, "merged": sorted(str(m) for m in ws.merged_cells.ranges),
            "freeze": ws.freeze_panes, "protected": bool(ws.protection.sheet),
            "password": ws.protection.password, "autofilter": ws.auto_filter.ref,
            "paper": ws.page_setup.paperSize, "orientation": ws.page_setup.orientation,
            "fit_width": ws.page_setup.fitToWidth, "fit_height": ws.page_setup.fitToHeight,
            "fit_to_page": bool(ws.sheet_properties.pageSetUpPr.fitToPage) if ws.sheet_properties.pageSetUpPr else False,
            "print_title_rows": ws.print_title_rows,
            "header": {"left": ws.oddHeader.left.text, "center": ws.oddHeader.center.text, "right": ws.oddHeader.right.text},
            "footer": {"left": ws.oddFooter.left.text, "center": ws.oddFooter.center.text, "right": ws.oddFooter.right.text},
            "widths": widths, "conditional": cf, "unlocked": unlocked, "max_row": ws.max_row,
            "scale": ws.page_setup.scale, "page_order": ws.page_setup.pageOrder,
            "print_title_cols": ws.print_title_cols,
            "row_breaks": [b.id for b in ws.row_breaks.brk], "col_breaks": [b.id for b in ws.col_breaks.brk],
            "heights": {str(r): d.height for r, d in ws.row_dimensions.items() if d.height},
            "validations": [{
                "range": str(v.sqref), "type": v.type, "formula": v.formula1, "error_style": v.errorStyle,
                "prompt_title": v.promptTitle, "prompt": v.prompt, "show_input": bool(v.showInputMessage),
            } for v in ws.data_validations.dataValidation],
            "charts": [{"type": type(c).__name__, "anchor": c.anchor._from.col if hasattr(c.anchor, "_from") else None,
                        "series": len(c.series)} for c in ws._charts],
        })
    for cell_ref in sys.argv[2:]:
        idx, addr = cell_ref.split("!")
        c = wb.worksheets[int(idx)][addr]
        out["cells"][cell_ref] = {
            "value": c.value, "type": c.data_type, "bold": bool(c.font.b), "italic": bool(c.font.i),
            "size": c.font.sz, "font": c.font.name, "color": color(c.font.color),
            "fill": color(c.fill.fgColor) if c.fill and c.fill.fill_type == "solid" else None,
            "wrap": bool(c.alignment.wrap_text), "halign": c.alignment.horizontal, "valign": c.alignment.vertical,
            "border": c.border.left.style if c.border and c.border.left else None,
            "locked": c.protection.locked,
        }
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
