#!/usr/bin/python3
"""Writes a large AIAG-VDA style FMEA workbook for the lint benchmark and the large-sheet tests.

/usr/bin/python3 make_large_fmea.py OUT.xlsx ROWS
Layout of the program's own worksheet: planning block, step row 11, labels in row 12, data from
row 13. Components, failure modes and ratings cycle so the rules have realistic work to do.
"""
import sys

from openpyxl import Workbook

COLUMNS = ["Higher Level Element", "Focus Element", "Lower Level / Characteristic", "Component Role",
           "Function of Higher Level", "Function of Focus Element", "Function of Lower Level",
           "Local Effect", "Next Higher Level Effect", "End Effect", "Failure Mode (FM)",
           "Failure Cause (FC)", "Prevention Control (PC)", "Detection Control (DC)", "S",
           "S Rating Why", "O", "O Rating Why", "D", "D Rating Why", "AP", "Recommended Action"]

PARTS = [("C", "MLCC 100nF", "Decoupling", "Decouple the 3.3 V rail"),
         ("R", "Thick-film 10k", "PullUp", "Hold the reset line high"),
         ("U", "CAN transceiver", "Interface", "Drive CAN-H and CAN-L"),
         ("D", "TVS 24 V", "Protection", "Clamp load-dump surges"),
         ("Q", "P-MOSFET", "Switch", "Switch the lamp load")]
MODES = [("Short circuit", "Flex crack from depaneling stress", "Rail collapse; MCU reset"),
         ("Open circuit", "Solder joint fatigue from thermal cycling -40..125 degC", "Loss of function"),
         ("Parameter drift", "Humidity ingress at the termination", "Timing out of tolerance"),
         ("故障", "不良", "通信故障"),
         ("TBD", "ESD", "Output stuck")]
APS = ["L", "M", "H", "l", "m"]


def main():
    out, rows = sys.argv[1], int(sys.argv[2])
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("DFMEA")
    ws.append(["Design FMEA (DFMEA) - AIAG-VDA"])
    for label in ["Company Name", "Engineering Location", "Customer Name", "Model Year / Program",
                  "Subject", "DFMEA Start Date", "DFMEA Revision Date", "Cross-Functional Team", "DFMEA ID"]:
        ws.append([label, None, "Example"])
    ws.append(["Step 2: Structure Analysis", None, None, None, "Step 3: Function Analysis", None, None,
               "Step 4: Failure Analysis", None, None, None, None, "Step 5: Risk Analysis"])
    ws.append(COLUMNS)
    for i in range(rows):
        prefix, value, role, function = PARTS[i % len(PARTS)]
        mode, cause, effect = MODES[(i // 3) % len(MODES)]
        s, o, d = 1 + (i * 7) % 10, 1 + (i * 3) % 10, 1 + (i * 11) % 10
        ws.append(["Body Control ECU", "%s%d (%s)" % (prefix, i + 1, value), "", role,
                   "Supply and control the body loads", function, "", effect, "ECU function degraded",
                   "Loss of a vehicle function", mode, cause, "Derating per guideline",
                   "目視確認" if i % 7 == 0 else "EOL functional test with limits per test plan",
                   s if i % 13 else str(s), "", o, "", d, "", APS[i % len(APS)], ""])
    wb.save(out)


if __name__ == "__main__":
    main()
