#!/usr/bin/env python3
"""Draws the example board, a small body-control ECU, as a KiCad 8 schematic plus its BOM, and the
same board as a type-B input pair (BOM CSV + netlist CSV).

Every connection is made the way a person draws it in KiCad: a short wire leaves each pin and ends
in a net label or a power symbol. Some symbols are rotated or mirrored, so the placement transform
matters. Run it from anywhere; it writes into examples/body_controller/.

    python3 examples/tools/make_body_controller.py
"""
import csv
import math
import os
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(os.path.dirname(HERE), "body_controller")
NS = uuid.UUID("6f1d3a5e-8e0b-4c5e-9a61-0c3b2f4d7e21")
ROOT_UUID = str(uuid.uuid5(NS, "root"))
PROJECT = "body_controller"
GRID = 1.27


def uid(*parts):
    return str(uuid.uuid5(NS, "/".join(str(p) for p in parts)))


def q(s):
    return '"' + str(s).replace("\\", "\\\\").replace('"', '\\"') + '"'


def fmt(v):
    v = round(v, 4)
    if v == int(v):
        return str(int(v))
    return ("%.4f" % v).rstrip("0").rstrip(".")


FONT = "(effects (font (size 1.27 1.27)))"
FONT_HIDE = "(effects (font (size 1.27 1.27)) (hide yes))"

# ---------------------------------------------------------------------------------------------
# Library symbols. Pins: (number, name, type, x, y, angle, length); (x, y) is the connection
# point in library coordinates (Y up), the angle points from it into the body.


def two_pin(name, ref, pin_type="passive", names=("~", "~"), length=1.27, body=None):
    return {
        "name": name, "ref": ref, "body": body or "(rectangle (start -1.016 -2.54) (end 1.016 2.54) (stroke (width 0.254) (type default)) (fill (type none)))",
        "pins": [("1", names[0], pin_type, 0, 3.81, 270, length), ("2", names[1], pin_type, 0, -3.81, 90, length)],
    }


def ic(name, ref, left, right, width=15.24, pin_len=2.54):
    """A box with pins down its left and right sides; left/right are lists of (number, name, type)
    from top to bottom (None leaves a gap)."""
    rows = max(len(left), len(right))
    height = (rows + 1) * 2.54
    top = (rows - 1) * 2.54 / 2
    pins = []
    for i, p in enumerate(left):
        if p:
            pins.append((p[0], p[1], p[2], -(width / 2 + pin_len), top - i * 2.54, 0, pin_len))
    for i, p in enumerate(right):
        if p:
            pins.append((p[0], p[1], p[2], width / 2 + pin_len, top - i * 2.54, 180, pin_len))
    body = "(rectangle (start %s %s) (end %s %s) (stroke (width 0.254) (type default)) (fill (type background)))" % (
        fmt(-width / 2), fmt(height / 2), fmt(width / 2), fmt(-height / 2))
    return {"name": name, "ref": ref, "body": body, "pins": pins}


def power_symbol(value):
    return {"name": "power:" + value, "ref": "#PWR", "power": True, "value": value,
            "body": "(polyline (pts (xy 0 0) (xy 0 1.27)) (stroke (width 0) (type default)) (fill (type none)))",
            "pins": [("1", value, "power_in", 0, 0, 90, 0)], "hidden_pins": True}


LIB = {}


def add(sym):
    LIB[sym["name"]] = sym


add(two_pin("Device:R", "R"))
add(two_pin("Device:C", "C"))
add(two_pin("Device:C_Polarized", "C", names=("~", "~")))
add(two_pin("Device:L", "L"))
add(two_pin("Device:FerriteBead", "FB"))
add(two_pin("Device:Fuse", "F"))
add(two_pin("Device:Polyfuse", "F"))
# Diodes: pin 1 is the cathode, pin 2 the anode, drawn horizontally.
for dname in ("Device:D_Schottky", "Device:D_TVS", "Device:LED", "Device:D"):
    add({"name": dname, "ref": "D",
         "body": "(polyline (pts (xy -1.27 1.27) (xy -1.27 -1.27) (xy 1.27 0) (xy -1.27 1.27)) (stroke (width 0.254) (type default)) (fill (type none)))",
         "pins": [("1", "K", "passive", -3.81, 0, 0, 2.54), ("2", "A", "passive", 3.81, 0, 180, 2.54)]})
add({"name": "Device:Crystal", "ref": "Y",
     "body": "(rectangle (start -1.143 2.54) (end 1.143 -2.54) (stroke (width 0.3048) (type default)) (fill (type none)))",
     "pins": [("1", "1", "passive", -3.81, 0, 0, 1.27), ("2", "2", "passive", 3.81, 0, 180, 1.27)]})
add(ic("Connector_Generic:Conn_01x04", "J", [("1", "Pin_1", "passive"), ("2", "Pin_2", "passive"),
                                           ("3", "Pin_3", "passive"), ("4", "Pin_4", "passive")], [], width=2.54, pin_len=5.08))
add(ic("Connector:USB_B_Micro", "J", [], [("1", "VBUS", "power_out"), ("5", "GND", "passive"), ("3", "D+", "bidirectional"),
                                          ("2", "D-", "bidirectional"), ("4", "ID", "passive"), ("6", "Shield", "passive")],
       width=10.16))
add(ic("Regulator_Switching:TPS54202DDC", "U",
       [("3", "VIN", "power_in"), ("5", "EN", "input"), ("1", "GND", "power_in")],
       [("6", "BOOT", "passive"), ("2", "SW", "power_out"), ("4", "FB", "input")], width=10.16))
add(ic("Regulator_Linear:AMS1117-3.3", "U", [("3", "VI", "power_in"), ("1", "GND", "power_in")],
       [("2", "VO", "power_out")], width=10.16))
add(ic("Interface_CAN_LIN:TJA1051T-3", "U",
       [("1", "TXD", "input"), ("4", "RXD", "output"), ("8", "S", "input"), ("5", "VIO", "power_in")],
       [("3", "VCC", "power_in"), ("7", "CANH", "bidirectional"), ("6", "CANL", "bidirectional"), ("2", "GND", "power_in")],
       width=12.7))
add(ic("Power_Protection:PESD1CAN", "D", [("1", "K1", "passive"), ("2", "K2", "passive")], [("3", "A", "passive")], width=7.62))
add(ic("Power_Protection:USBLC6-2SC6", "U",
       [("1", "I/O1", "passive"), ("3", "I/O2", "passive"), ("5", "VBUS", "passive")],
       [("6", "I/O1", "passive"), ("4", "I/O2", "passive"), ("2", "GND", "passive")], width=10.16))
add(ic("Memory_EEPROM:24LC256", "U",
       [("1", "A0", "input"), ("2", "A1", "input"), ("3", "A2", "input"), ("7", "WP", "input")],
       [("8", "VCC", "power_in"), ("5", "SDA", "bidirectional"), ("6", "SCL", "input"), ("4", "VSS", "power_in")],
       width=12.7))
MCU_LEFT = [("1", "VBAT", "power_in"), ("24", "VDD_1", "power_in"), ("36", "VDD_2", "power_in"), ("48", "VDD_3", "power_in"),
            ("9", "VDDA", "power_in"), None, ("7", "NRST", "input"), ("44", "BOOT0", "input"), ("20", "PB2", "bidirectional"),
            None, ("5", "PD0", "input"), ("6", "PD1", "output"), None, ("23", "VSS_1", "power_in"), ("35", "VSS_2", "power_in"),
            ("47", "VSS_3", "power_in"), ("8", "VSSA", "power_in"), None,
            ("2", "PC13", "bidirectional"), ("3", "PC14", "bidirectional"), ("4", "PC15", "bidirectional")]
MCU_RIGHT = [("10", "PA0", "bidirectional"), ("11", "PA1", "bidirectional"), ("12", "PA2", "bidirectional"),
             ("13", "PA3", "bidirectional"), ("14", "PA4", "bidirectional"), ("15", "PA5", "bidirectional"),
             ("16", "PA6", "bidirectional"), ("17", "PA7", "bidirectional"), ("29", "PA8", "bidirectional"),
             ("30", "PA9", "bidirectional"), ("31", "PA10", "bidirectional"), ("32", "PA11", "bidirectional"),
             ("33", "PA12", "bidirectional"), ("34", "PA13", "bidirectional"), ("37", "PA14", "bidirectional"),
             ("38", "PA15", "bidirectional"), ("18", "PB0", "bidirectional"), ("19", "PB1", "bidirectional"),
             ("39", "PB3", "bidirectional"), ("40", "PB4", "bidirectional"), ("41", "PB5", "bidirectional"),
             ("42", "PB6", "bidirectional"), ("43", "PB7", "bidirectional"), ("45", "PB8", "bidirectional"),
             ("46", "PB9", "bidirectional"), ("21", "PB10", "bidirectional"), ("22", "PB11", "bidirectional"),
             ("25", "PB12", "bidirectional"), ("26", "PB13", "bidirectional"), ("27", "PB14", "bidirectional"),
             ("28", "PB15", "bidirectional")]
add(ic("MCU_ST_STM32F1:STM32F103C8Tx", "U", MCU_LEFT, MCU_RIGHT, width=20.32))
for p in ("GND", "+5V", "+3V3"):
    add(power_symbol(p))
add({"name": "power:PWR_FLAG", "ref": "#FLG", "power": True, "value": "PWR_FLAG",
     "body": "(polyline (pts (xy 0 0) (xy 0 1.27)) (stroke (width 0) (type default)) (fill (type none)))",
     "pins": [("1", "pwr", "power_out", 0, 0, 90, 0)]})

# ---------------------------------------------------------------------------------------------
# The board. Each part: reference, library id, value, footprint, position, rotation, mirror,
# {pin number: net}, extra BOM columns (manufacturer, MPN, description).

PARTS = []


def part(ref, lib, value, footprint, at, nets, rot=0, mirror=None, mfr="", mpn="", desc=""):
    PARTS.append(dict(ref=ref, lib=lib, value=value, footprint=footprint, at=at, rot=rot, mirror=mirror,
                      nets=nets, mfr=mfr, mpn=mpn, desc=desc))


R0603 = "Resistor_SMD:R_0603_1608Metric"
C0603 = "Capacitor_SMD:C_0603_1608Metric"
C0805 = "Capacitor_SMD:C_0805_2012Metric"
C1206 = "Capacitor_SMD:C_1206_3216Metric"

# Supply input: KL30 through a resettable fuse, reverse-polarity Schottky, TVS and bulk capacitance.
part("J1", "Connector_Generic:Conn_01x04", "Vehicle connector", "Connector_Molex:Molex_Micro-Fit_3.0_43650-0400_1x04_P3.00mm_Horizontal",
     (30, 60), {"1": "KL30", "2": "GND", "3": "CAN_H", "4": "CAN_L"}, mfr="Molex", mpn="43650-0400",
     desc="KL30 / KL31 / CAN_H / CAN_L harness connector")
part("F1", "Device:Polyfuse", "1.1A", "Fuse:Fuse_1812_4532Metric", (50, 50), {"1": "KL30", "2": "+VBAT_F"}, rot=90,
     mfr="Littelfuse", mpn="1812L110/33MR", desc="PTC resettable fuse 1.1 A hold, 33 V")
part("D1", "Device:D_Schottky", "SS34", "Diode_SMD:D_SMA", (65, 50), {"1": "+VBAT", "2": "+VBAT_F"}, mirror="y",
     mfr="onsemi", mpn="SS34", desc="Reverse-polarity protection Schottky 3 A 40 V")
part("D2", "Device:D_TVS", "SMBJ24A", "Diode_SMD:D_SMB", (78, 62), {"1": "+VBAT", "2": "GND"}, rot=90,
     mfr="Littelfuse", mpn="SMBJ24A", desc="TVS 24 V stand-off, 600 W, supply transient clamp")
part("C1", "Device:C_Polarized", "47uF 50V", "Capacitor_SMD:CP_Elec_8x10", (90, 62), {"1": "+VBAT", "2": "GND"},
     mfr="Panasonic", mpn="EEE-FK1H470P", desc="Aluminium electrolytic 47 uF 50 V, 105 C, bulk input")
part("C2", "Device:C", "100nF 50V", C0603, (100, 62), {"1": "+VBAT", "2": "GND"}, mfr="Murata", mpn="GCM188R71H104KA57D",
     desc="MLCC X7R 100 nF 50 V AEC-Q200")

# 5 V buck converter.
part("U1", "Regulator_Switching:TPS54202DDC", "TPS54202", "Package_TO_SOT_SMD:SOT-23-6", (130, 60),
     {"3": "+VBAT", "5": "BUCK_EN", "1": "GND", "6": "BUCK_BOOT", "2": "BUCK_SW", "4": "BUCK_FB"},
     mfr="Texas Instruments", mpn="TPS54202DDCR", desc="4.5-28 V 2 A synchronous buck converter")
part("C3", "Device:C", "10uF 50V", C1206, (112, 75), {"1": "+VBAT", "2": "GND"}, mfr="Murata", mpn="GCM31CR71H106KA64L",
     desc="MLCC X7R 10 uF 50 V buck input")
part("R1", "Device:R", "100k", R0603, (112, 48), {"1": "+VBAT", "2": "BUCK_EN"}, mfr="Yageo", mpn="AC0603FR-07100KL",
     desc="Enable pull-up to VBAT")
part("C4", "Device:C", "100nF 16V", C0603, (150, 45), {"1": "BUCK_BOOT", "2": "BUCK_SW"}, rot=90, mfr="Murata",
     mpn="GCM188R71C104KA37D", desc="Bootstrap capacitor")
part("L1", "Device:L", "10uH", "Inductor_SMD:L_Bourns_SRR1260", (165, 57), {"1": "BUCK_SW", "2": "+5V"}, rot=90,
     mfr="Bourns", mpn="SRR1260-100M", desc="Power inductor 10 uH 4.4 A AEC-Q200")
part("C5", "Device:C", "22uF 10V", C1206, (180, 70), {"1": "+5V", "2": "GND"}, mfr="Murata", mpn="GCM31CR71A226KE02L",
     desc="MLCC X7R 22 uF 10 V buck output")
part("R2", "Device:R", "100k", R0603, (150, 75), {"1": "+5V", "2": "BUCK_FB"}, mfr="Yageo", mpn="AC0603FR-07100KL",
     desc="Feedback divider, upper leg")
part("R3", "Device:R", "13.7k", R0603, (150, 92), {"1": "BUCK_FB", "2": "GND"}, mfr="Yageo", mpn="AC0603FR-0713K7L",
     desc="Feedback divider, lower leg (Vout = 0.596 V x (1 + R2/R3) = 4.95 V)")

# 3.3 V LDO.
part("U2", "Regulator_Linear:AMS1117-3.3", "AMS1117-3.3", "Package_TO_SOT_SMD:SOT-223-3_TabPin2", (215, 60),
     {"3": "+5V", "1": "GND", "2": "+3V3"}, mfr="Advanced Monolithic Systems", mpn="AMS1117-3.3",
     desc="1 A low-dropout regulator 3.3 V")
part("C6", "Device:C", "10uF 16V", C0805, (200, 75), {"1": "+5V", "2": "GND"}, mfr="Murata", mpn="GCM21BR71C106KE22L",
     desc="LDO input capacitor")
part("C7", "Device:C_Polarized", "22uF 10V", "Capacitor_Tantalum_SMD:CP_EIA-3528-21_Kemet-B", (232, 75),
     {"1": "+3V3", "2": "GND"}, mfr="KEMET", mpn="T491B226K010AT", desc="Tantalum 22 uF 10 V, LDO output (ESR for stability)")

# MCU with decoupling, reset, boot strap, crystal and analog supply filter.
part("U3", "MCU_ST_STM32F1:STM32F103C8Tx", "STM32F103C8T6", "Package_QFP:LQFP-48_7x7mm_P0.5mm", (300, 110),
     {"1": "+3V3", "24": "+3V3", "36": "+3V3", "48": "+3V3", "9": "+3V3A", "7": "NRST", "44": "BOOT0", "20": "BOOT1",
      "5": "OSC_IN", "6": "OSC_OUT", "23": "GND", "35": "GND", "47": "GND", "8": "GND", "2": "LED_STATUS",
      "32": "USB_DM_MCU", "33": "USB_DP_MCU", "34": "SWDIO", "37": "SWCLK", "42": "I2C_SCL", "43": "I2C_SDA",
      "45": "CAN_RX", "46": "CAN_TX", "10": "KL15_SENSE"},
     mfr="STMicroelectronics", mpn="STM32F103C8T6", desc="32-bit MCU Cortex-M3 72 MHz, 64 KB flash")
part("C8", "Device:C", "100nF 16V", C0603, (250, 80), {"1": "+3V3", "2": "GND"}, mfr="Murata", mpn="GCM188R71C104KA37D",
     desc="VDD_1 decoupling")
part("C9", "Device:C", "100nF 16V", C0603, (258, 80), {"1": "+3V3", "2": "GND"}, mfr="Murata", mpn="GCM188R71C104KA37D",
     desc="VDD_2 decoupling")
part("C10", "Device:C", "100nF 16V", C0603, (266, 80), {"1": "+3V3", "2": "GND"}, mfr="Murata", mpn="GCM188R71C104KA37D",
     desc="VDD_3 decoupling")
part("C11", "Device:C", "4.7uF 10V", C0805, (242, 80), {"1": "+3V3", "2": "GND"}, mfr="Murata", mpn="GCM21BR71A475KA73L",
     desc="MCU bulk decoupling")
part("FB1", "Device:FerriteBead", "BLM18PG221", "Inductor_SMD:L_0603_1608Metric", (240, 100), {"1": "+3V3", "2": "+3V3A"},
     rot=270, mfr="Murata", mpn="BLM18PG221SN1D", desc="Ferrite bead 220 R @ 100 MHz, VDDA filter")
part("C12", "Device:C", "1uF 16V", C0603, (252, 112), {"1": "+3V3A", "2": "GND"}, mfr="Murata", mpn="GCM188R71C105KA64D",
     desc="VDDA decoupling")
part("R4", "Device:R", "10k", R0603, (240, 125), {"1": "+3V3", "2": "NRST"}, mfr="Yageo", mpn="AC0603FR-0710KL",
     desc="Reset pull-up")
part("C13", "Device:C", "100nF 16V", C0603, (252, 140), {"1": "NRST", "2": "GND"}, mfr="Murata", mpn="GCM188R71C104KA37D",
     desc="Reset filter capacitor")
part("R5", "Device:R", "10k", R0603, (262, 150), {"1": "BOOT0", "2": "GND"}, mfr="Yageo", mpn="AC0603FR-0710KL",
     desc="BOOT0 pull-down (boot from flash)")
part("R6", "Device:R", "10k", R0603, (270, 160), {"1": "BOOT1", "2": "GND"}, mfr="Yageo", mpn="AC0603FR-0710KL",
     desc="BOOT1 pull-down")
part("Y1", "Device:Crystal", "8MHz", "Crystal:Crystal_SMD_3225-4Pin_3.2x2.5mm", (250, 180), {"1": "OSC_IN", "2": "OSC_OUT"},
     mfr="Abracon", mpn="ABM8AIG-8.000MHZ-12-2Z-T3", desc="8 MHz crystal, 12 pF load, AEC-Q200")
part("C14", "Device:C", "20pF 50V", C0603, (240, 195), {"1": "OSC_IN", "2": "GND"}, mfr="Murata", mpn="GCM1885C1H200JA16D",
     desc="Crystal load capacitor C0G")
part("C15", "Device:C", "20pF 50V", C0603, (260, 195), {"1": "OSC_OUT", "2": "GND"}, mfr="Murata", mpn="GCM1885C1H200JA16D",
     desc="Crystal load capacitor C0G")

# Ignition (KL15) sense divider into an ADC pin.
part("R7", "Device:R", "47k", R0603, (350, 60), {"1": "KL15_IN", "2": "KL15_SENSE"}, mfr="Yageo", mpn="AC0603FR-0747KL",
     desc="KL15 sense divider, upper leg")
part("R8", "Device:R", "10k", R0603, (350, 78), {"1": "KL15_SENSE", "2": "GND"}, mfr="Yageo", mpn="AC0603FR-0710KL",
     desc="KL15 sense divider, lower leg")
part("J4", "Connector_Generic:Conn_01x04", "Ignition/aux connector", "Connector_Molex:Molex_Micro-Fit_3.0_43650-0400_1x04_P3.00mm_Horizontal",
     (380, 40), {"1": "KL15_IN", "2": "GND", "3": "GND", "4": "GND"}, rot=180, mfr="Molex", mpn="43650-0400",
     desc="KL15 ignition input and signal ground")

# CAN transceiver with termination and bus ESD protection.
part("U4", "Interface_CAN_LIN:TJA1051T-3", "TJA1051T/3", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", (380, 110),
     {"1": "CAN_TX", "4": "CAN_RX", "8": "CAN_S", "5": "+3V3", "3": "+5V", "7": "CAN_H", "6": "CAN_L", "2": "GND"},
     mfr="NXP", mpn="TJA1051T/3,118", desc="High-speed CAN transceiver with VIO, ISO 11898-2")
part("R9", "Device:R", "10k", R0603, (355, 135), {"1": "CAN_S", "2": "GND"}, mfr="Yageo", mpn="AC0603FR-0710KL",
     desc="Silent-mode pin pull-down (normal mode)")
part("C16", "Device:C", "100nF 16V", C0603, (405, 90), {"1": "+5V", "2": "GND"}, mfr="Murata", mpn="GCM188R71C104KA37D",
     desc="Transceiver VCC decoupling")
part("C17", "Device:C", "100nF 16V", C0603, (355, 90), {"1": "+3V3", "2": "GND"}, mfr="Murata", mpn="GCM188R71C104KA37D",
     desc="Transceiver VIO decoupling")
part("R10", "Device:R", "120", "Resistor_SMD:R_1206_3216Metric", (420, 115), {"1": "CAN_H", "2": "CAN_L"}, mfr="Yageo",
     mpn="RC1206FR-07120RL", desc="CAN bus termination 120 R")
part("D3", "Power_Protection:PESD1CAN", "PESD1CAN", "Package_TO_SOT_SMD:SOT-23", (440, 130),
     {"1": "CAN_H", "2": "CAN_L", "3": "GND"}, mirror="y", mfr="Nexperia", mpn="PESD1CAN,215",
     desc="CAN bus ESD protection, 24 V")

# USB service port with ESD array, series resistors and D+ pull-up.
part("J2", "Connector:USB_B_Micro", "USB_B_Micro", "Connector_USB:USB_Micro-B_Molex-105017-0001", (380, 190),
     {"1": "USB_VBUS", "5": "GND", "3": "USB_DP", "2": "USB_DM", "6": "GND"}, mfr="Molex", mpn="105017-0001",
     desc="Micro-B service port (bench programming and diagnostics)")
part("U5", "Power_Protection:USBLC6-2SC6", "USBLC6-2SC6", "Package_TO_SOT_SMD:SOT-23-6", (420, 185),
     {"1": "USB_DP", "6": "USB_DP", "3": "USB_DM", "4": "USB_DM", "5": "USB_VBUS", "2": "GND"}, mfr="STMicroelectronics",
     mpn="USBLC6-2SC6Y", desc="USB ESD protection array, automotive grade")
part("R11", "Device:R", "22", R0603, (345, 175), {"1": "USB_DP", "2": "USB_DP_MCU"}, rot=90, mfr="Yageo",
     mpn="AC0603FR-0722RL", desc="USB D+ series resistor")
part("R12", "Device:R", "22", R0603, (345, 200), {"1": "USB_DM", "2": "USB_DM_MCU"}, rot=90, mfr="Yageo",
     mpn="AC0603FR-0722RL", desc="USB D- series resistor")
part("R13", "Device:R", "1.5k", R0603, (330, 160), {"1": "+3V3", "2": "USB_DP_MCU"}, mfr="Yageo", mpn="AC0603FR-071K5L",
     desc="USB D+ pull-up (full-speed device)")

# I2C EEPROM for calibration and DTC storage, with bus pull-ups.
part("U6", "Memory_EEPROM:24LC256", "24LC256", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", (300, 230),
     {"1": "GND", "2": "GND", "3": "GND", "7": "GND", "8": "+3V3", "5": "I2C_SDA", "6": "I2C_SCL", "4": "GND"},
     mfr="Microchip", mpn="24LC256T-E/SN", desc="256 Kbit I2C EEPROM, calibration and fault memory")
part("R14", "Device:R", "4.7k", R0603, (330, 215), {"1": "+3V3", "2": "I2C_SCL"}, mfr="Yageo", mpn="AC0603FR-074K7L",
     desc="I2C SCL pull-up")
part("R15", "Device:R", "4.7k", R0603, (338, 215), {"1": "+3V3", "2": "I2C_SDA"}, mfr="Yageo", mpn="AC0603FR-074K7L",
     desc="I2C SDA pull-up")
part("C18", "Device:C", "100nF 16V", C0603, (275, 245), {"1": "+3V3", "2": "GND"}, mfr="Murata", mpn="GCM188R71C104KA37D",
     desc="EEPROM decoupling")

# Status LED and debug header.
part("D4", "Device:LED", "Green", "LED_SMD:LED_0603_1608Metric", (200, 150), {"1": "LED_K", "2": "+3V3"}, rot=180,
     mfr="Kingbright", mpn="APT1608SGC", desc="Status LED, green")
part("R16", "Device:R", "1k", R0603, (200, 170), {"1": "LED_K", "2": "LED_STATUS"}, mfr="Yageo", mpn="AC0603FR-071KL",
     desc="LED current limit (~1.3 mA)")
part("J3", "Connector_Generic:Conn_01x04", "SWD", "Connector_PinHeader_2.54mm:PinHeader_1x04_P2.54mm_Vertical",
     (200, 220), {"1": "+3V3", "2": "SWDIO", "3": "SWCLK", "4": "GND"}, mfr="Amphenol", mpn="68001-104HLF",
     desc="SWD programming/debug header")

# Power flags mark the supply entry and ground as driven (they name nothing).
FLAGS = [("KL30", (20, 30)), ("GND", (20, 100))]


# ---------------------------------------------------------------------------------------------
def transform(sym_at, rot, mirror, lx, ly):
    """Library point -> sheet point: Y axis flipped, rotated counter-clockwise on screen, mirrored."""
    x, y = lx, -ly
    a = math.radians(rot)
    xr = x * math.cos(a) + y * math.sin(a)
    yr = -x * math.sin(a) + y * math.cos(a)
    if mirror == "x":
        yr = -yr
    elif mirror == "y":
        xr = -xr
    return (round(sym_at[0] + xr, 4), round(sym_at[1] + yr, 4))


def outward(rot, mirror, angle):
    """Sheet direction pointing away from the body for a library pin angle."""
    a = math.radians(angle)
    dx, dy = -math.cos(a), -math.sin(a)  # library: away from the body
    p0 = transform((0, 0), rot, mirror, 0, 0)
    p1 = transform((0, 0), rot, mirror, dx, dy)
    return (round(p1[0] - p0[0]), round(p1[1] - p0[1]))


def lib_symbol_text(sym):
    short = sym["name"].split(":", 1)[1]
    out = ["    (symbol %s" % q(sym["name"])]
    if sym.get("power"):
        out.append("      (power)")
    out.append("      (pin_names (offset 0.254))")
    out.append("      (exclude_from_sim no) (in_bom %s) (on_board %s)" % (("no", "no") if sym.get("power") else ("yes", "yes")))
    out.append("      (property \"Reference\" %s (at 0 5.08 0) %s)" % (q(sym["ref"]), FONT))
    out.append("      (property \"Value\" %s (at 0 -5.08 0) %s)" % (q(sym.get("value", short)), FONT))
    out.append("      (property \"Footprint\" \"\" (at 0 0 0) %s)" % FONT_HIDE)
    out.append("      (property \"Datasheet\" \"~\" (at 0 0 0) %s)" % FONT_HIDE)
    out.append("      (symbol %s %s)" % (q(short + "_0_1"), sym["body"]))
    pins = []
    for (num, name, ptype, x, y, ang, length) in sym["pins"]:
        hide = " (hide yes)" if sym.get("hidden_pins") else ""
        pins.append("        (pin %s line (at %s %s %d) (length %s)%s (name %s %s) (number %s %s))" % (
            ptype, fmt(x), fmt(y), ang, fmt(length), hide, q(name), FONT, q(num), FONT))
    out.append("      (symbol %s\n%s)" % (q(short + "_1_1"), "\n".join(pins)))
    out.append("      (embedded_fonts no))")
    return "\n".join(out)


class Sheet:
    def __init__(self):
        self.items = []
        self.pwr = 0

    def wire(self, a, b):
        self.items.append("  (wire (pts (xy %s %s) (xy %s %s)) (stroke (width 0) (type default)) (uuid %s))" % (
            fmt(a[0]), fmt(a[1]), fmt(b[0]), fmt(b[1]), q(uid("wire", a, b))))

    def label(self, name, at, angle=0):
        self.items.append("  (label %s (at %s %s %d) (fields_autoplaced yes) (effects (font (size 1.27 1.27)) (justify left bottom)) (uuid %s))" % (
            q(name), fmt(at[0]), fmt(at[1]), angle, q(uid("label", name, at))))

    def power(self, name, at):
        self.pwr += 1
        ref = "#PWR%03d" % self.pwr if name != "PWR_FLAG" else "#FLG%03d" % self.pwr
        self.symbol("power:" + name, ref, name, "", at, 0, None, LIB["power:" + name]["pins"])

    def symbol(self, lib, ref, value, footprint, at, rot, mirror, pins):
        mirror_txt = " (mirror %s)" % mirror if mirror else ""
        lines = ["  (symbol (lib_id %s) (at %s %s %d)%s (unit 1)" % (q(lib), fmt(at[0]), fmt(at[1]), rot, mirror_txt),
                 "    (exclude_from_sim no) (in_bom yes) (on_board yes) (dnp no) (uuid %s)" % q(uid("sym", ref, at))]
        hidden = ref.startswith("#")
        lines.append("    (property \"Reference\" %s (at %s %s 0) %s)" % (q(ref), fmt(at[0]), fmt(at[1] - 3.81), FONT_HIDE if hidden else FONT))
        lines.append("    (property \"Value\" %s (at %s %s 0) %s)" % (q(value), fmt(at[0]), fmt(at[1] + 3.81), FONT))
        lines.append("    (property \"Footprint\" %s (at %s %s 0) %s)" % (q(footprint), fmt(at[0]), fmt(at[1]), FONT_HIDE))
        lines.append("    (property \"Datasheet\" \"~\" (at %s %s 0) %s)" % (fmt(at[0]), fmt(at[1]), FONT_HIDE))
        for p in pins:
            lines.append("    (pin %s (uuid %s))" % (q(p[0]), q(uid("pin", ref, p[0]))))
        lines.append("    (instances (project %s (path %s (reference %s) (unit 1))))" % (q(PROJECT), q("/" + ROOT_UUID), q(ref)))
        lines.append("  )")
        self.items.append("\n".join(lines))


POWER_NETS = {"GND", "+5V", "+3V3"}


def on_segment(pt, a, b):
    (x, y), (x1, y1), (x2, y2) = pt, a, b
    if abs((x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)) > 1e-6:
        return False
    return min(x1, x2) - 1e-6 <= x <= max(x1, x2) + 1e-6 and min(y1, y2) - 1e-6 <= y <= max(y1, y2) + 1e-6


def check_isolation(segments):
    """segments: (net, a, b). Fails when a point of one net touches a wire of another."""
    problems = []
    for i, (net, a, b) in enumerate(segments):
        for j, (net2, c, d) in enumerate(segments):
            if net2 == net:
                continue
            for pt in (a, b):
                if on_segment(pt, c, d):
                    problems.append("%s point %s touches %s wire %s-%s" % (net, pt, net2, c, d))
    if problems:
        raise SystemExit("nets touch:\n" + "\n".join(problems[:20]))


def build_schematic():
    sheet = Sheet()
    segments = []
    for p in PARTS:
        sym = LIB[p["lib"]]
        sheet.symbol(p["lib"], p["ref"], p["value"], p["footprint"], p["at"], p["rot"], p["mirror"], sym["pins"])
        for (num, name, ptype, x, y, ang, length) in sym["pins"]:
            net = p["nets"].get(num)
            if net is None:
                continue
            a = transform(p["at"], p["rot"], p["mirror"], x, y)
            d = outward(p["rot"], p["mirror"], ang)
            b = (round(a[0] + d[0] * 2.54, 4), round(a[1] + d[1] * 2.54, 4))
            sheet.wire(a, b)
            segments.append((net, a, b))
            if net in POWER_NETS:
                sheet.power(net, b)
            else:
                sheet.label(net, b)
    # Power flags: a labelled stub with the flag on its end.
    for net, at in FLAGS:
        b = (at[0] + 5.08, at[1])
        sheet.wire(at, b)
        if net in POWER_NETS:
            sheet.power(net, at)
        else:
            sheet.label(net, at)
        sheet.power("PWR_FLAG", b)
        segments.append((net, at, b))
    check_isolation(segments)

    head = ['(kicad_sch', '  (version 20231120)', '  (generator "eeschema")', '  (generator_version "8.0")',
            '  (uuid %s)' % q(ROOT_UUID), '  (paper "A2")',
            '  (title_block (title "Body control module, example ECU") (date "2026-12-01") (rev "B") (company "Faultweave example"))',
            '  (lib_symbols']
    used = sorted({p["lib"] for p in PARTS} | {"power:GND", "power:+5V", "power:+3V3", "power:PWR_FLAG"})
    body = [lib_symbol_text(LIB[n]) for n in used]
    tail = ['  )'] + sheet.items + ['  (sheet_instances (path "/" (page "1")))', ')']
    return "\n".join(head + body + tail) + "\n"


def netlist_rows():
    rows = []
    for p in PARTS:
        sym = LIB[p["lib"]]
        for (num, name, ptype, *_rest) in sym["pins"]:
            net = p["nets"].get(num)
            if net is not None:
                rows.append((net, p["ref"], num, name, ptype))
    order = {}
    for r in rows:
        order.setdefault(r[0], len(order))
    rows.sort(key=lambda r: (order[r[0]]))
    return rows


PIN_TYPE_WORD = {"power_in": "Power", "power_out": "Power", "input": "Input", "output": "Output",
                 "bidirectional": "Bidirectional", "passive": "Passive"}


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "body_controller.kicad_sch"), "w", encoding="utf-8", newline="\n") as f:
        f.write(build_schematic())
    with open(os.path.join(OUT, "body_controller.kicad_pro"), "w", encoding="utf-8", newline="\n") as f:
        f.write('{\n  "meta": {"filename": "body_controller.kicad_pro", "version": 1},\n'
                '  "net_settings": {"classes": [{"name": "Default", "clearance": 0.2, "track_width": 0.25},\n'
                '                                {"name": "Power", "clearance": 0.3, "track_width": 0.8}]},\n'
                '  "text_variables": {"PROJECT_CODE": "BCM-EX1", "REVISION": "B"},\n'
                '  "sheets": [["%s", ""]]\n}\n' % ROOT_UUID)
    header = ["Reference", "Value", "Footprint", "Manufacturer", "MPN", "Description", "Quantity"]
    for name in ("body_controller_bom.csv", "typeb_bom.csv"):
        with open(os.path.join(OUT, name), "w", encoding="utf-8", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(header)
            for p in PARTS:
                w.writerow([p["ref"], p["value"], p["footprint"], p["mfr"], p["mpn"], p["desc"], 1])
    with open(os.path.join(OUT, "typeb_netlist.csv"), "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["Net", "Reference", "Pin", "PinName", "PinType"])
        for net, ref, num, name, ptype in netlist_rows():
            w.writerow([net, ref, num, name, PIN_TYPE_WORD.get(ptype, "")])
    print("wrote", OUT, "-", len(PARTS), "parts")


if __name__ == "__main__":
    main()
