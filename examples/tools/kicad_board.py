"""Writes a board described in Python as a KiCad 8 schematic project: a root sheet, optional
hierarchical sheets (each possibly placed more than once), the project file, a BOM, a parts list
with each part's class and circuit function, and the expected netlist for checking a reader.

Connections are drawn the way a person draws them in KiCad: a short wire leaves every used pin and
ends in a net label, a power symbol, or (inside a hierarchical sheet) a hierarchical label. Pins a
part leaves unused get a no-connect flag unless their electrical type is no_connect already.

Only the standard library is used.
"""
import csv
import math
import os
import uuid

GRID = 2.54
FONT = "(effects (font (size 1.27 1.27)))"
FONT_HIDE = "(effects (font (size 1.27 1.27)) (hide yes))"

# Rails drawn with symbols of KiCad's power library; every other net is a label.
POWER_LIB = {"GND", "+3V3", "+5V", "+12V", "+BATT", "GNDA", "PWR_FLAG"}


def q(s):
    return '"' + str(s).replace("\\", "\\\\").replace('"', '\\"') + '"'


def fmt(v):
    v = round(v, 4)
    if v == int(v):
        return str(int(v))
    return ("%.4f" % v).rstrip("0").rstrip(".")


def snap(v):
    return round(round(v / 1.27) * 1.27, 4)


# ---------------------------------------------------------------------------------------------
# Library symbols. A pin is (number, name, type, x, y, angle, length); (x, y) is its connection
# point in library coordinates (Y up), the angle points from it into the body.

def two_pin(name, ref, names=("~", "~"), pin_type="passive", desc="", keywords=""):
    return {"name": name, "ref": ref, "desc": desc, "keywords": keywords,
            "body": "(rectangle (start -1.016 -2.54) (end 1.016 2.54) (stroke (width 0.254) (type default)) (fill (type none)))",
            "pins": [("1", names[0], pin_type, 0, 3.81, 270, 1.27), ("2", names[1], pin_type, 0, -3.81, 90, 1.27)]}


def diode(name, desc="", keywords=""):
    """Pin 1 cathode, pin 2 anode, drawn horizontally (KiCad's convention)."""
    return {"name": name, "ref": "D", "desc": desc, "keywords": keywords,
            "body": "(polyline (pts (xy -1.27 1.27) (xy -1.27 -1.27) (xy 1.27 0) (xy -1.27 1.27)) (stroke (width 0.254) (type default)) (fill (type none)))",
            "pins": [("1", "K", "passive", -3.81, 0, 0, 2.54), ("2", "A", "passive", 3.81, 0, 180, 2.54)]}


def three_terminal(name, ref, names, numbers=("1", "2", "3"), desc="", keywords=""):
    """A transistor: control terminal on the left, the upper and lower terminals on the right.
    names: (control, upper, lower), e.g. ("G", "D", "S") or ("G", "C", "E")."""
    c, u, lo = names
    return {"name": name, "ref": ref, "desc": desc, "keywords": keywords,
            "body": "(circle (center 1.27 0) (radius 2.794) (stroke (width 0.254) (type default)) (fill (type none)))",
            "pins": [(numbers[0], c, "input", -5.08, 0, 0, 2.54),
                     (numbers[1], u, "passive", 2.54, 5.08, 270, 2.54),
                     (numbers[2], lo, "passive", 2.54, -5.08, 90, 2.54)]}


def ic(name, ref, left, right, width=15.24, pin_len=2.54, desc="", keywords=""):
    """A box with pins down its left and right sides; left/right are lists of (number, name, type)
    from top to bottom (None leaves a gap)."""
    rows = max(len(left), len(right), 1)
    height = (rows + 1) * GRID
    top = (rows - 1) * GRID / 2
    pins = []
    for i, p in enumerate(left):
        if p:
            pins.append((p[0], p[1], p[2], -(width / 2 + pin_len), snap(top - i * GRID), 0, pin_len))
    for i, p in enumerate(right):
        if p:
            pins.append((p[0], p[1], p[2], width / 2 + pin_len, snap(top - i * GRID), 180, pin_len))
    body = "(rectangle (start %s %s) (end %s %s) (stroke (width 0.254) (type default)) (fill (type background)))" % (
        fmt(-width / 2), fmt(height / 2), fmt(width / 2), fmt(-height / 2))
    return {"name": name, "ref": ref, "body": body, "pins": pins, "desc": desc, "keywords": keywords}


def no_pins(name, ref, desc="", keywords=""):
    return {"name": name, "ref": ref, "desc": desc, "keywords": keywords,
            "body": "(circle (center 0 0) (radius 1.27) (stroke (width 0.254) (type default)) (fill (type none)))",
            "pins": []}


def power_symbol(value):
    flag = value == "PWR_FLAG"
    return {"name": "power:" + value, "ref": "#FLG" if flag else "#PWR", "power": True, "value": value,
            "desc": "Special symbol for telling ERC where power comes from" if flag else "Power symbol creates a global label with name \"%s\"" % value,
            "keywords": "flag power" if flag else "global power",
            "body": "(polyline (pts (xy 0 0) (xy 0 1.27)) (stroke (width 0) (type default)) (fill (type none)))",
            "pins": [("1", "pwr" if flag else value, "power_out" if flag else "power_in", 0, 0, 90, 0)], "hidden_pins": True}


def lib_symbol_text(sym):
    short = sym["name"].split(":", 1)[1]
    out = ["    (symbol %s" % q(sym["name"])]
    if sym.get("power"):
        out.append("      (power)")
    out.append("      (pin_names (offset 0.254))")
    in_bom = "no" if sym.get("power") or sym.get("not_in_bom") else "yes"
    on_board = "no" if sym.get("power") or sym.get("not_on_board") else "yes"
    out.append("      (exclude_from_sim no) (in_bom %s) (on_board %s)" % (in_bom, on_board))
    out.append("      (property \"Reference\" %s (at 0 5.08 0) %s)" % (q(sym["ref"]), FONT))
    out.append("      (property \"Value\" %s (at 0 -5.08 0) %s)" % (q(sym.get("value", short)), FONT))
    out.append("      (property \"Footprint\" \"\" (at 0 0 0) %s)" % FONT_HIDE)
    out.append("      (property \"Datasheet\" \"~\" (at 0 0 0) %s)" % FONT_HIDE)
    out.append("      (property \"Description\" %s (at 0 0 0) %s)" % (q(sym.get("desc", "")), FONT_HIDE))
    if sym.get("keywords"):
        out.append("      (property \"ki_keywords\" %s (at 0 0 0) %s)" % (q(sym["keywords"]), FONT_HIDE))
    out.append("      (symbol %s %s)" % (q(short + "_0_1"), sym["body"]))
    pins = []
    for (num, name, ptype, x, y, ang, length) in sym["pins"]:
        hide = " (hide yes)" if sym.get("hidden_pins") else ""
        pins.append("        (pin %s line (at %s %s %d) (length %s)%s (name %s %s) (number %s %s))" % (
            ptype, fmt(x), fmt(y), ang, fmt(length), hide, q(name), FONT, q(num), FONT))
    if pins:
        out.append("      (symbol %s\n%s)" % (q(short + "_1_1"), "\n".join(pins)))
    else:
        out.append("      (symbol %s)" % q(short + "_1_1"))
    out.append("      (embedded_fonts no))")
    return "\n".join(out)


# ---------------------------------------------------------------------------------------------
# Geometry.

def transform(at, rot, lx, ly):
    """Library point -> sheet point: Y axis flipped, then rotated counter-clockwise on screen."""
    x, y = lx, -ly
    a = math.radians(rot)
    xr = x * math.cos(a) + y * math.sin(a)
    yr = -x * math.sin(a) + y * math.cos(a)
    return (round(at[0] + xr, 4), round(at[1] + yr, 4))


def outward(rot, angle):
    a = math.radians(angle)
    dx, dy = -math.cos(a), -math.sin(a)
    p0 = transform((0, 0), rot, 0, 0)
    p1 = transform((0, 0), rot, dx, dy)
    return (round(p1[0] - p0[0]), round(p1[1] - p0[1]))


def on_segment(pt, a, b):
    (x, y), (x1, y1), (x2, y2) = pt, a, b
    if abs((x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)) > 1e-6:
        return False
    return min(x1, x2) - 1e-6 <= x <= max(x1, x2) + 1e-6 and min(y1, y2) - 1e-6 <= y <= max(y1, y2) + 1e-6


def check_isolation(segments, where):
    """segments: (net, a, b). Fails when an end of one net's wire touches a wire of another net."""
    problems = []
    for net, a, b in segments:
        for net2, c, d in segments:
            if net2 == net:
                continue
            for pt in (a, b):
                if on_segment(pt, c, d):
                    problems.append("%s point %s touches %s wire %s-%s" % (net, pt, net2, c, d))
    if problems:
        raise SystemExit("%s: nets touch:\n%s" % (where, "\n".join(problems[:20])))


# ---------------------------------------------------------------------------------------------
# Board description.

class Part:
    def __init__(self, ref, lib, value, footprint, nets, mfr="", mpn="", desc="", cls="", fn="", dnp=False, rot=0):
        self.ref, self.lib, self.value, self.footprint = ref, lib, value, footprint
        self.nets, self.mfr, self.mpn, self.desc = nets, mfr, mpn, desc
        self.cls, self.fn, self.dnp, self.rot = cls, fn, dnp, rot


class SheetDef:
    """A schematic file. For a hierarchical sheet, `ports` maps port name -> pin shape and part
    references are given per instance by `refs(instance_number)`."""

    def __init__(self, filename, title, ports=None):
        self.filename, self.title = filename, title
        self.ports = ports or {}
        self.parts = []
        self.sheets = []  # (name, SheetDef, {port: parent net}, instance number)

    def part(self, *args, **kw):
        p = Part(*args, **kw)
        self.parts.append(p)
        return p

    def place(self, name, sheet, port_nets, number):
        assert set(port_nets) == set(sheet.ports), (name, set(port_nets) ^ set(sheet.ports))
        self.sheets.append((name, sheet, port_nets, number))


def instance_ref(ref, number):
    """Sub-sheet references are written with an 'n' for the instance digit: Qn01 -> Q101, Q201."""
    return ref.replace("n", str(number), 1) if number else ref


class Board:
    def __init__(self, name, title, rev, code, lib, root, power_flags, paper="A1"):
        self.name, self.title, self.rev, self.code = name, title, rev, code
        self.lib, self.root, self.power_flags, self.paper = lib, root, power_flags, paper
        self.ns = uuid.uuid5(uuid.NAMESPACE_URL, "faultweave-example/" + name)
        self.root_uuid = self.uid("root")

    def uid(self, *parts):
        return str(uuid.uuid5(self.ns, "/".join(str(p) for p in parts)))

    # -- instances of each sheet file: list of (uuid path, instance number, sheet name)
    def instances_of(self):
        out = {self.root.filename: [("/" + self.root_uuid, 0, "")]}
        for name, sheet, _nets, number in self.root.sheets:
            out.setdefault(sheet.filename, []).append(("/%s/%s" % (self.root_uuid, self.uid("sheet", name)), number, name))
        return out

    # -- drawing
    def draw(self, sheet, instances):
        items = []
        segments = []
        counter = {"pwr": 0}
        lib_used = set()
        hier = bool(sheet.ports)

        def wire(a, b, net):
            items.append("  (wire (pts (xy %s %s) (xy %s %s)) (stroke (width 0) (type default)) (uuid %s))" % (
                fmt(a[0]), fmt(a[1]), fmt(b[0]), fmt(b[1]), q(self.uid(sheet.filename, "wire", a, b))))
            segments.append((net, a, b))

        def label_angle(d):
            return {(1, 0): 0, (-1, 0): 180, (0, -1): 90, (0, 1): 270}[d]

        def net_end(net, at, d):
            ang = label_angle(d)
            if net in POWER_LIB:
                power(net, at)
            elif hier and net in sheet.ports:
                just = "left" if ang in (0, 90) else "right"
                items.append("  (hierarchical_label %s (shape %s) (at %s %s %d) (effects (font (size 1.27 1.27)) (justify %s)) (uuid %s))" % (
                    q(net), sheet.ports[net], fmt(at[0]), fmt(at[1]), ang, just, q(self.uid(sheet.filename, "hl", net, at))))
            else:
                just = "left bottom" if ang in (0, 90) else "right bottom"
                items.append("  (label %s (at %s %s %d) (fields_autoplaced yes) (effects (font (size 1.27 1.27)) (justify %s)) (uuid %s))" % (
                    q(net), fmt(at[0]), fmt(at[1]), ang, just, q(self.uid(sheet.filename, "label", net, at))))

        def power(name, at):
            counter["pwr"] += 1
            ref = ("#FLG%03d" if name == "PWR_FLAG" else "#PWR%03d") % counter["pwr"]
            sym = self.lib["power:" + name]
            lib_used.add(sym["name"])
            insts = [(path, ref) for path, _n, _s in instances]
            items.append(self.symbol_text(sheet, sym, ref, name, "", at, 0, insts, {}, False, []))

        # Placement: rows of parts, left to right.
        x, y, row_h = 30.48, 40.64, 0
        paper = self.paper if sheet is self.root else "A3"
        max_x = {"A1": 800, "A2": 560, "A3": 380, "A4": 260}[paper]
        for p in sheet.parts:
            sym = self.lib[p.lib]
            lib_used.add(sym["name"])
            pts = [transform((0, 0), p.rot, px, py) for (_n, _nm, _t, px, py, _a, _l) in sym["pins"]] or [(0, 0)]
            minx = min(a for a, _ in pts) - 12.7
            maxx = max(a for a, _ in pts) + 12.7
            miny = min(b for _, b in pts) - 7.62
            maxy = max(b for _, b in pts) + 7.62
            w = maxx - minx
            if x + w > max_x:
                x, y, row_h = 30.48, y + row_h, 0
            at = (snap(x - minx), snap(y - miny))
            x += w + 7.62
            row_h = max(row_h, maxy - miny + 7.62)
            insts = [(path, instance_ref(p.ref, n)) for path, n, _s in instances]
            fields = {"Manufacturer": p.mfr, "MPN": p.mpn, "Description": p.desc}
            items.append(self.symbol_text(sheet, sym, insts[0][1], p.value, p.footprint, at, p.rot, insts, fields, p.dnp,
                                          sym["pins"]))
            for (num, name, ptype, px, py, ang, _l) in sym["pins"]:
                a = transform(at, p.rot, px, py)
                net = p.nets.get(num)
                if net is None:
                    if ptype != "no_connect" and not p.lib.startswith("Device:"):
                        items.append("  (no_connect (at %s %s) (uuid %s))" % (fmt(a[0]), fmt(a[1]), q(self.uid(sheet.filename, "nc", p.ref, num))))
                    continue
                d = outward(p.rot, ang)
                b = (round(a[0] + d[0] * GRID, 4), round(a[1] + d[1] * GRID, 4))
                wire(a, b, net)
                net_end(net, b, d)
            unknown = set(p.nets) - {pin[0] for pin in sym["pins"]}
            if unknown:
                raise SystemExit("%s: %s has no pin %s" % (sheet.filename, p.ref, sorted(unknown)))

        # Power flags: a short wire with the rail's symbol or label on one end and the flag on the other.
        if sheet is self.root:
            fx, fy = 30.48, y + row_h + 10.16
            for net in self.power_flags:
                a, b = (fx, fy), (fx + 5.08, fy)
                wire(a, b, net)
                net_end(net, a, (-1, 0))
                power("PWR_FLAG", b)
                fx += 25.4
            y = fy

        # Sheet symbols, each pin wired to a label of the parent's net.
        sheet_y = y + 20.32
        sx = 60.96
        for name, sub, port_nets, number in sheet.sheets:
            su = self.uid("sheet", name)
            h = (len(sub.ports) + 1) * GRID
            w = 30.48
            lines = ["  (sheet (at %s %s) (size %s %s) (exclude_from_sim no) (in_bom yes) (on_board yes) (dnp no) (fields_autoplaced yes)" % (
                         fmt(sx), fmt(sheet_y), fmt(w), fmt(h)),
                     "    (stroke (width 0.1524) (type solid)) (fill (color 0 0 0 0.0000))",
                     "    (uuid %s)" % q(su),
                     "    (property \"Sheetname\" %s (at %s %s 0) (effects (font (size 1.27 1.27)) (justify left bottom)))" % (q(name), fmt(sx), fmt(sheet_y - 0.7)),
                     "    (property \"Sheetfile\" %s (at %s %s 0) (effects (font (size 1.27 1.27)) (justify left top)))" % (q(sub.filename), fmt(sx), fmt(sheet_y + h + 0.6))]
            for i, port in enumerate(sub.ports):
                pa = (sx, snap(sheet_y + (i + 1) * GRID))
                lines.append("    (pin %s %s (at %s %s 180) (uuid %s) (effects (font (size 1.27 1.27)) (justify left)))" % (
                    q(port), sub.ports[port], fmt(pa[0]), fmt(pa[1]), q(self.uid("sheetpin", name, port))))
                pb = (round(pa[0] - GRID, 4), pa[1])
                wire(pa, pb, port_nets[port])
                net_end(port_nets[port], pb, (-1, 0))
            page = str(2 + [s[0] for s in sheet.sheets].index(name))
            lines.append("    (instances (project %s (path %s (page %s))))" % (q(self.name), q("/" + self.root_uuid), q(page)))
            lines.append("  )")
            items.append("\n".join(lines))
            sx += w + 50.8

        check_isolation(segments, sheet.filename)
        file_uuid = self.root_uuid if sheet is self.root else self.uid("file", sheet.filename)
        head = ['(kicad_sch', '  (version 20231120)', '  (generator "faultweave_make_boards")', '  (generator_version "8.0")',
                '  (uuid %s)' % q(file_uuid), '  (paper %s)' % q(self.paper if sheet is self.root else "A3"),
                '  (title_block (title %s) (date "2026-12-18") (rev %s) (company "Faultweave example") (comment 1 %s))' % (
                    q(sheet.title), q(self.rev), q(self.code)),
                '  (lib_symbols']
        body = [lib_symbol_text(self.lib[n]) for n in sorted(lib_used)]
        tail = ['  )'] + items
        if sheet is self.root:
            tail.append('  (sheet_instances (path "/" (page "1")))')
        tail.append(')')
        return "\n".join(head + body + tail) + "\n"

    def symbol_text(self, sheet, sym, ref, value, footprint, at, rot, insts, fields, dnp, pins):
        in_bom = "no" if sym.get("power") or sym.get("not_in_bom") else "yes"
        on_board = "no" if sym.get("power") or sym.get("not_on_board") else "yes"
        lines = ["  (symbol (lib_id %s) (at %s %s %d) (unit 1)" % (q(sym["name"]), fmt(at[0]), fmt(at[1]), rot),
                 "    (exclude_from_sim no) (in_bom %s) (on_board %s) (dnp %s) (uuid %s)" % (
                     in_bom, on_board, "yes" if dnp else "no", q(self.uid(sheet.filename, "sym", ref, at)))]
        hidden = ref.startswith("#")
        lines.append("    (property \"Reference\" %s (at %s %s 0) %s)" % (q(ref), fmt(at[0]), fmt(at[1] - 3.81), FONT_HIDE if hidden else FONT))
        lines.append("    (property \"Value\" %s (at %s %s 0) %s)" % (q(value), fmt(at[0]), fmt(at[1] + 3.81), FONT))
        lines.append("    (property \"Footprint\" %s (at %s %s 0) %s)" % (q(footprint), fmt(at[0]), fmt(at[1]), FONT_HIDE))
        lines.append("    (property \"Datasheet\" \"~\" (at %s %s 0) %s)" % (fmt(at[0]), fmt(at[1]), FONT_HIDE))
        for k in ("Description", "Manufacturer", "MPN"):
            if fields.get(k):
                lines.append("    (property %s %s (at %s %s 0) %s)" % (q(k), q(fields[k]), fmt(at[0]), fmt(at[1]), FONT_HIDE))
        for p in pins:
            lines.append("    (pin %s (uuid %s))" % (q(p[0]), q(self.uid(sheet.filename, "pin", ref, at, p[0]))))
        inst = " ".join("(path %s (reference %s) (unit 1))" % (q(path), q(r)) for path, r in insts)
        lines.append("    (instances (project %s %s))" % (q(self.name), inst))
        lines.append("  )")
        return "\n".join(lines)

    # -- the flat design a correct reader sees
    def flat_parts(self):
        """(reference, Part, instance sheet name, number) for every placed part."""
        out = [(p.ref, p, "", 0) for p in self.root.parts]
        for name, sub, _nets, number in self.root.sheets:
            out += [(instance_ref(p.ref, number), p, name, number) for p in sub.parts]
        return out

    def expected_nets(self):
        """{net name: set of (reference, pin)}; names as KiCad gives them (sheet-local nets get
        their sheet path)."""
        nets = {}
        for ref, p, sname, _n in self.flat_parts():
            port_nets = {}
            for name, sub, pn, _num in self.root.sheets:
                if name == sname:
                    port_nets = pn
            for pin, net in p.nets.items():
                if sname:
                    if net in POWER_LIB:
                        full = net
                    elif net in port_nets:
                        full = port_nets[net]
                    else:
                        full = "/%s/%s" % (sname, net)
                else:
                    full = net
                nets.setdefault(full, set()).add((ref, pin))
        return nets

    def write(self, out_dir):
        os.makedirs(out_dir, exist_ok=True)
        instances = self.instances_of()
        files = [self.root] + [s for _n, s, _p, _i in self.root.sheets]
        done = set()
        for sheet in files:
            if sheet.filename in done:
                continue
            done.add(sheet.filename)
            with open(os.path.join(out_dir, sheet.filename), "w", encoding="utf-8", newline="\n") as f:
                f.write(self.draw(sheet, instances[sheet.filename]))
        sheets = [[self.root_uuid, ""]] + [[self.uid("sheet", n), n] for n, _s, _p, _i in self.root.sheets]
        with open(os.path.join(out_dir, self.name + ".kicad_pro"), "w", encoding="utf-8", newline="\n") as f:
            f.write('{\n  "meta": {"filename": "%s.kicad_pro", "version": 1},\n'
                    '  "net_settings": {"classes": [{"name": "Default", "clearance": 0.2, "track_width": 0.25},\n'
                    '                                {"name": "Power", "clearance": 0.3, "track_width": 0.8}]},\n'
                    '  "text_variables": {"PROJECT_CODE": "%s", "REVISION": "%s"},\n'
                    '  "sheets": [%s]\n}\n' % (self.name, self.code, self.rev,
                                               ", ".join('["%s", "%s"]' % (u, n) for u, n in sheets)))
        parts = self.flat_parts()
        with open(os.path.join(out_dir, self.name + "_bom.csv"), "w", encoding="utf-8", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["Reference", "Value", "Footprint", "Manufacturer", "MPN", "Description", "Quantity"])
            for ref, p, _s, _n in parts:
                if self.lib[p.lib].get("not_in_bom"):
                    continue
                w.writerow([ref, p.value + (" (DNP)" if p.dnp else ""), p.footprint, p.mfr, p.mpn, p.desc, 0 if p.dnp else 1])
        with open(os.path.join(out_dir, "parts.csv"), "w", encoding="utf-8", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["Reference", "Value", "MPN", "Class", "Function", "Fitted"])
            for ref, p, sname, number in parts:
                fn = p.fn.replace("{n}", str(number))
                w.writerow([ref, p.value, p.mpn, p.cls, fn, "no" if p.dnp else "yes"])
        nets = self.expected_nets()
        with open(os.path.join(out_dir, "expected_nets.csv"), "w", encoding="utf-8", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["Net", "Pins"])
            for net in sorted(nets):
                w.writerow([net, " ".join("%s.%s" % rp for rp in sorted(nets[net]))])
        return len(parts)
