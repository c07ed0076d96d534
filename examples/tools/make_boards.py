#!/usr/bin/env python3
"""Draws three example ECU boards as KiCad 8 schematic projects, with BOMs, hand-labelled parts lists
and the netlist each schematic must read as:

    examples/bms_board/        12 V LiFePO4 4S battery management board
    examples/engine_ecu/       engine ECU slice: injector and ignition drivers, crank and coolant inputs
    examples/can_sensor_node/  cabin climate CAN sensor node with a high-side heater output

    python3 examples/tools/make_boards.py [--check]

With --check, each board's schematic is read by `faultweave analyze` (build/bin/faultweave, or
$FAULTWEAVE) and every net of the board must come back with exactly its pins.
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kicad_board import (Board, SheetDef, diode, ic, no_pins, power_symbol, three_terminal,  # noqa: E402
                         two_pin)

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.dirname(HERE)

# ---------------------------------------------------------------------------------------------
# Symbols. Library ids are KiCad's own where its libraries carry the part; parts KiCad does not
# carry sit in a project library named after the board.

LIB = {}


def add(sym, **extra):
    sym.update(extra)
    LIB[sym["name"]] = sym


add(two_pin("Device:R", "R", desc="Resistor", keywords="R res resistor"))
add(two_pin("Device:R_Small", "R", desc="Resistor, small symbol", keywords="R resistor"))
add(two_pin("Device:C", "C", desc="Unpolarized capacitor", keywords="cap capacitor"))
add(two_pin("Device:C_Polarized", "C", names=("+", "-"), desc="Polarized capacitor", keywords="cap capacitor"))
add(two_pin("Device:L", "L", desc="Inductor", keywords="inductor choke coil reactor magnetic"))
add(two_pin("Device:FerriteBead", "FB", desc="Ferrite bead", keywords="L ferrite bead inductor filter"))
add(two_pin("Device:Fuse", "F", desc="Fuse", keywords="fuse"))
add(two_pin("Device:Polyfuse", "F", desc="Resettable fuse, polymeric positive temperature coefficient", keywords="resettable fuse PTC PPTC polyfuse polyswitch"))
add(two_pin("Device:Thermistor_NTC", "TH", desc="Temperature dependent resistor, negative temperature coefficient", keywords="thermistor NTC resistor sensor RTD"))
add(diode("Device:D", desc="Diode", keywords="diode"))
add(diode("Device:D_Schottky", desc="Schottky diode", keywords="diode Schottky"))
add(diode("Device:D_Zener", desc="Zener diode", keywords="diode"))
add(diode("Device:D_TVS", desc="Bidirectional transient-voltage-suppression diode", keywords="diode TVS thyrector"))
add(diode("Device:LED", desc="Light emitting diode", keywords="LED diode"))
add({"name": "Device:Crystal", "ref": "Y", "desc": "Two pin crystal", "keywords": "quartz ceramic resonator oscillator",
     "body": "(rectangle (start -1.143 2.54) (end 1.143 -2.54) (stroke (width 0.3048) (type default)) (fill (type none)))",
     "pins": [("1", "1", "passive", -3.81, 0, 0, 1.27), ("2", "2", "passive", 3.81, 0, 180, 1.27)]})
add(three_terminal("Device:Q_NMOS_GDS", "Q", ("G", "D", "S"), desc="N-MOSFET transistor, gate/drain/source", keywords="transistor NMOS N-MOS N-MOSFET"))
add(three_terminal("Device:Q_PMOS_GDS", "Q", ("G", "D", "S"), desc="P-MOSFET transistor, gate/drain/source", keywords="transistor PMOS P-MOS P-MOSFET"))
add(three_terminal("Device:Q_NIGBT_GCE", "Q", ("G", "C", "E"), desc="N-IGBT transistor, gate/collector/emitter", keywords="igbt n-igbt transistor"))
add({"name": "Device:D_Dual_Series_AKC", "ref": "D", "desc": "Dual diode, series, anode/center/cathode", "keywords": "diode",
     "body": "(rectangle (start -2.54 2.54) (end 2.54 -2.54) (stroke (width 0.254) (type default)) (fill (type none)))",
     "pins": [("1", "A", "passive", -5.08, 0, 0, 2.54), ("2", "K", "passive", 5.08, 0, 180, 2.54), ("3", "common", "passive", 0, 5.08, 270, 2.54)]})
add({"name": "Connector:TestPoint", "ref": "TP", "desc": "test point", "keywords": "test point tp",
     "body": "(circle (center 0 3.048) (radius 0.762) (stroke (width 0) (type default)) (fill (type none)))",
     "pins": [("1", "1", "passive", 0, 0, 90, 2.286)]})
add(no_pins("Mechanical:Fiducial", "FID", desc="Fiducial Marker", keywords="fiducial marker"), not_in_bom=True)
add(no_pins("Mechanical:MountingHole", "H", desc="Mounting Hole without connection", keywords="mounting hole"), not_in_bom=True)
add({"name": "Mechanical:MountingHole_Pad", "ref": "H", "desc": "Mounting Hole with connection", "keywords": "mounting hole",
     "body": "(circle (center 0 1.27) (radius 1.27) (stroke (width 1.27) (type default)) (fill (type none)))",
     "pins": [("1", "1", "input", 0, -2.54, 90, 2.54)], "not_in_bom": True})
add(no_pins("Graphic:Logo_Open_Hardware_Small", "#LOGO", desc="Open Hardware logo, small", keywords="Logo"), not_in_bom=True,
    not_on_board=True)
for n in (2, 3, 4, 5, 6, 12):
    add(ic("Connector_Generic:Conn_01x%02d" % n, "J", [("%d" % i, "Pin_%d" % i, "passive") for i in range(1, n + 1)], [],
           width=2.54, pin_len=5.08, desc="Generic connector, single row, 01x%02d" % n, keywords="connector"))
for p in ("GND", "+3V3", "+5V", "+BATT", "PWR_FLAG"):
    add(power_symbol(p))

add(ic("Interface_CAN_LIN:TJA1051T-3", "U",
       [("1", "TXD", "input"), ("4", "RXD", "output"), ("8", "S", "input"), ("5", "VIO", "power_in")],
       [("3", "VCC", "power_in"), ("7", "CANH", "bidirectional"), ("6", "CANL", "bidirectional"), ("2", "GND", "power_in")],
       width=12.7, desc="High-Speed CAN Transceiver, separate VIO, silent mode, SOIC-8", keywords="High-Speed CAN Transceiver"))
add(ic("Interface_CAN_LIN:SN65HVD230", "U",
       [("1", "D", "input"), ("4", "R", "output"), ("8", "Rs", "input"), ("5", "Vref", "output")],
       [("3", "VCC", "power_in"), ("7", "CANH", "bidirectional"), ("6", "CANL", "bidirectional"), ("2", "GND", "power_in")],
       width=12.7, desc="CAN Bus Transceivers, 3.3V, 1Mbps, Low-Power capabilities, SOIC-8", keywords="can transeiver ti low-power"))
add(ic("Interface_CAN_LIN:TJA1021T", "U",
       [("4", "TXD", "input"), ("1", "RXD", "open_collector"), ("2", "~{SLP}", "input"), ("3", "~{WAKE}", "input")],
       [("7", "BAT", "power_in"), ("6", "LIN", "bidirectional"), ("8", "INH", "output"), ("5", "GND", "power_in")],
       width=12.7, desc="LIN 2.1/SAE J2602 transceiver, SOIC-8", keywords="LIN transceiver"))
add(ic("Power_Protection:PESD1CAN", "D", [("1", "K1", "passive"), ("2", "K2", "passive")], [("3", "A", "passive")], width=7.62,
       desc="CAN bus ESD protection diode, 24 V, SOT-23", keywords="can esd protection"))
add(ic("Regulator_Switching:LMR33630ADDA", "U",
       [("2", "VIN", "power_in"), ("3", "EN", "input"), ("6", "VCC", "power_out"), ("1", "PGND", "power_in"), ("9", "EP", "power_in")],
       [("7", "BOOT", "passive"), ("8", "SW", "power_out"), ("5", "FB", "input"), ("4", "PG", "open_collector")],
       width=12.7, desc="3.8 V to 36 V, 3 A synchronous step-down converter, 400 kHz, SO-8 PowerPAD", keywords="buck step-down switching regulator"))
add(ic("Regulator_Switching:LMR14030SDDA", "U",
       [("2", "VIN", "power_in"), ("3", "EN", "input"), ("4", "RT/SYNC", "input"), ("6", "SS", "passive"), ("7", "GND", "power_in"),
        ("9", "EP", "power_in")],
       [("1", "BOOT", "passive"), ("8", "SW", "power_out"), ("5", "FB", "input")],
       width=12.7, desc="40 V, 3.5 A non-synchronous step-down converter, SO-8 PowerPAD", keywords="buck step-down switching regulator"))
add(ic("Regulator_Linear:LM1117DT-3.3", "U", [("3", "VI", "power_in"), ("1", "GND", "power_in")], [("2", "VO", "power_out")],
       width=10.16, desc="800mA Low-Dropout Linear Regulator, 3.3V fixed output, TO-252", keywords="linear regulator ldo fixed positive"))
add(ic("Regulator_Linear:TLV70233_SOT23-5", "U", [("1", "IN", "power_in"), ("3", "EN", "input"), ("2", "GND", "power_in")],
       [("5", "OUT", "power_out"), ("4", "NC", "no_connect")], width=10.16,
       desc="300mA Low Dropout Voltage Regulator, Fixed Output 3.3V, SOT-23-5", keywords="ldo linear regulator"))
add(ic("MCU_ST_STM32F1:STM32F103C8Tx", "U",
       [("1", "VBAT", "power_in"), ("24", "VDD", "power_in"), ("36", "VDD", "power_in"), ("48", "VDD", "power_in"),
        ("9", "VDDA", "power_in"), None, ("7", "NRST", "input"), ("44", "BOOT0", "input"), ("20", "PB2", "bidirectional"),
        None, ("5", "PD0", "input"), ("6", "PD1", "output"), None, ("23", "VSS", "power_in"), ("35", "VSS", "power_in"),
        ("47", "VSS", "power_in"), ("8", "VSSA", "power_in"), None,
        ("2", "PC13", "bidirectional"), ("3", "PC14", "bidirectional"), ("4", "PC15", "bidirectional")],
       [("10", "PA0", "bidirectional"), ("11", "PA1", "bidirectional"), ("12", "PA2", "bidirectional"),
        ("13", "PA3", "bidirectional"), ("14", "PA4", "bidirectional"), ("15", "PA5", "bidirectional"),
        ("16", "PA6", "bidirectional"), ("17", "PA7", "bidirectional"), ("29", "PA8", "bidirectional"),
        ("30", "PA9", "bidirectional"), ("31", "PA10", "bidirectional"), ("32", "PA11", "bidirectional"),
        ("33", "PA12", "bidirectional"), ("34", "PA13", "bidirectional"), ("37", "PA14", "bidirectional"),
        ("38", "PA15", "bidirectional"), ("18", "PB0", "bidirectional"), ("19", "PB1", "bidirectional"),
        ("39", "PB3", "bidirectional"), ("40", "PB4", "bidirectional"), ("41", "PB5", "bidirectional"),
        ("42", "PB6", "bidirectional"), ("43", "PB7", "bidirectional"), ("45", "PB8", "bidirectional"),
        ("46", "PB9", "bidirectional"), ("21", "PB10", "bidirectional"), ("22", "PB11", "bidirectional"),
        ("25", "PB12", "bidirectional"), ("26", "PB13", "bidirectional"), ("27", "PB14", "bidirectional"),
        ("28", "PB15", "bidirectional")], width=20.32,
       desc="STMicroelectronics Arm Cortex-M3 MCU, 64KB flash, 20KB RAM, 72 MHz, 2.0-3.6V, 37 GPIO, LQFP48",
       keywords="Arm Cortex-M3 STM32F1 STM32F103"))
_RB_LEFT = [("1", "VBAT"), ("19", "VDD"), ("32", "VDD"), ("48", "VDD"), ("64", "VDD"), ("13", "VDDA"), None, ("7", "NRST"),
            ("60", "BOOT0"), ("28", "PB2"), None, ("5", "PD0"), ("6", "PD1"), None, ("18", "VSS"), ("31", "VSS"), ("47", "VSS"),
            ("63", "VSS"), ("12", "VSSA"), None, ("2", "PC13"), ("3", "PC14"), ("4", "PC15"), ("8", "PC0"), ("9", "PC1"),
            ("10", "PC2"), ("11", "PC3"), ("24", "PC4"), ("25", "PC5"), ("37", "PC6"), ("38", "PC7"), ("39", "PC8"),
            ("40", "PC9"), ("51", "PC10"), ("52", "PC11"), ("53", "PC12"), ("54", "PD2")]
_RB_RIGHT = [("14", "PA0"), ("15", "PA1"), ("16", "PA2"), ("17", "PA3"), ("20", "PA4"), ("21", "PA5"), ("22", "PA6"),
             ("23", "PA7"), ("41", "PA8"), ("42", "PA9"), ("43", "PA10"), ("44", "PA11"), ("45", "PA12"), ("46", "PA13"),
             ("49", "PA14"), ("50", "PA15"), ("26", "PB0"), ("27", "PB1"), ("55", "PB3"), ("56", "PB4"), ("57", "PB5"),
             ("58", "PB6"), ("59", "PB7"), ("61", "PB8"), ("62", "PB9"), ("29", "PB10"), ("30", "PB11"), ("33", "PB12"),
             ("34", "PB13"), ("35", "PB14"), ("36", "PB15")]


def _mcu_type(name):
    if name.startswith(("VDD", "VSS", "VBAT")):
        return "power_in"
    if name in ("NRST", "BOOT0", "PD0"):
        return "input"
    return "output" if name == "PD1" else "bidirectional"


add(ic("MCU_ST_STM32F1:STM32F103RBTx", "U", [p and (p[0], p[1], _mcu_type(p[1])) for p in _RB_LEFT],
       [(p[0], p[1], "bidirectional") for p in _RB_RIGHT], width=20.32,
       desc="STMicroelectronics Arm Cortex-M3 MCU, 128KB flash, 20KB RAM, 72 MHz, 2.0-3.6V, 51 GPIO, LQFP64",
       keywords="Arm Cortex-M3 STM32F1 STM32F103"))
add(ic("Battery_Management:BQ76920PW", "U",
       [("10", "BAT", "power_in"), ("9", "REGSRC", "power_in"), ("12", "VC5", "input"), ("13", "VC4", "input"),
        ("14", "VC3", "input"), ("15", "VC2", "input"), ("16", "VC1", "input"), ("17", "VC0", "input"),
        ("18", "SRP", "input"), ("19", "SRN", "input"), ("3", "VSS", "power_in")],
       [("8", "REGOUT", "power_out"), ("7", "CAP1", "passive"), ("6", "TS1", "input"), ("4", "SDA", "bidirectional"),
        ("5", "SCL", "input"), ("20", "ALERT", "bidirectional"), ("1", "DSG", "output"), ("2", "CHG", "output"),
        ("11", "NC", "no_connect")], width=15.24,
       desc="3-5 series cell Li-ion/LiFePO4 battery monitor and protection AFE, I2C, TSSOP-20", keywords="battery monitor AFE BMS"))
add(ic("74xGxx:74LVC1G17", "U",
       [("2", "A", "input"), ("1", "NC", "no_connect")], [("5", "VCC", "power_in"), ("4", "Y", "output"), ("3", "GND", "power_in")],
       width=10.16, desc="Single Schmitt-trigger buffer, Low-Voltage CMOS, SOT-23-5", keywords="Single Gate Buff Schmitt LVC CMOS"))
add(ic("Driver_FET:UCC27524D", "U",
       [("2", "INA", "input"), ("4", "INB", "input"), ("1", "ENA", "input"), ("8", "ENB", "input")],
       [("6", "VDD", "power_in"), ("7", "OUTA", "output"), ("5", "OUTB", "output"), ("3", "GND", "power_in")],
       width=12.7, desc="Dual 5 A low-side gate driver, 4.5-18 V, SOIC-8", keywords="gate driver low-side MOSFET IGBT"))
add(ic("Sensor_Humidity:SHT31-DIS", "U",
       [("1", "SDA", "bidirectional"), ("4", "SCL", "input"), ("2", "ADDR", "input"), ("6", "~{RESET}", "input")],
       [("5", "VDD", "power_in"), ("3", "ALERT", "output"), ("7", "R", "passive"), ("8", "VSS", "power_in")],
       width=12.7, desc="Digital humidity and temperature sensor, +-2%RH, +-0.3C, I2C, DFN-8", keywords="digital humidity temperature sensor"))

# Parts KiCad's libraries do not carry: project libraries.
add(ic("bms_board:TPS7B6950QDCYRQ1", "U", [("1", "IN", "power_in"), ("2", "GND", "power_in")],
       [("3", "OUT", "power_out"), ("4", "GND", "power_in")], width=10.16,
       desc="Automotive 150 mA, 40 V low-dropout regulator, 5.0 V fixed, low quiescent current, SOT-223", keywords="ldo linear regulator automotive"))
add(ic("can_sensor_node:VN5E160S-E", "U",
       [("1", "VCC", "power_in"), ("8", "VCC", "power_in"), ("3", "INPUT", "input"), ("7", "CS_DIS", "input"), ("2", "GND", "power_in")],
       [("5", "OUTPUT", "power_out"), ("6", "OUTPUT", "power_out"), ("4", "CS", "output")],
       width=12.7, desc="Single-channel high-side driver, 160 mOhm, analog current sense, SO-8", keywords="high-side smart switch driver"))
add({"name": "engine_ecu:ACT45B-510-2P", "ref": "L", "desc": "Common mode choke for CAN, 51 uH, 2 lines",
     "keywords": "common mode choke filter CAN",
     "body": "(rectangle (start -2.54 3.81) (end 2.54 -3.81) (stroke (width 0.254) (type default)) (fill (type none)))",
     "pins": [("1", "1", "passive", -5.08, 2.54, 0, 2.54), ("2", "2", "passive", 5.08, 2.54, 180, 2.54),
              ("4", "4", "passive", -5.08, -2.54, 0, 2.54), ("3", "3", "passive", 5.08, -2.54, 180, 2.54)]})

# ---------------------------------------------------------------------------------------------
# Footprints used more than once.

R0402 = "Resistor_SMD:R_0402_1005Metric"
R0603 = "Resistor_SMD:R_0603_1608Metric"
R0805 = "Resistor_SMD:R_0805_2012Metric"
R1206 = "Resistor_SMD:R_1206_3216Metric"
C0603 = "Capacitor_SMD:C_0603_1608Metric"
C0805 = "Capacitor_SMD:C_0805_2012Metric"
C1206 = "Capacitor_SMD:C_1206_3216Metric"
C1210 = "Capacitor_SMD:C_1210_3225Metric"
SOIC8 = "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm"
TP_PAD = "TestPoint:TestPoint_Pad_D1.5mm"
SWD_HDR = "Connector_PinHeader_1.27mm:PinHeader_1x04_P1.27mm_Vertical"
XTAL = "Crystal:Crystal_SMD_3225-4Pin_3.2x2.5mm"


def yageo(value, size="0603"):
    """Yageo AC (automotive thick film) part number for a value like '10k', '4.99k', '120', '1M'."""
    v = value.replace("R", "")
    if v.endswith("k"):
        code = v[:-1].replace(".", "K") + ("K" if "." not in v else "")
    elif v.endswith("M"):
        code = v[:-1].replace(".", "M") + ("M" if "." not in v else "")
    else:
        code = v.replace(".", "R") + ("R" if "." not in v else "")
    return "AC%sFR-07%sL" % (size, code)


def res(sheet, ref, value, nets, fn, desc=None, size="0603", cls="resistor", dnp=False):
    fp = {"0402": R0402, "0603": R0603, "0805": R0805, "1206": R1206}[size]
    watts = {"0402": "1/16 W", "0603": "1/10 W", "0805": "1/8 W", "1206": "1/4 W"}[size]
    sheet.part(ref, "Device:R", value, fp, {"1": nets[0], "2": nets[1]}, mfr="Yageo", mpn=yageo(value, size),
               desc=desc or "Thick-film resistor %s 1%% %s %s, AEC-Q200" % (value, watts, size), cls=cls, fn=fn, dnp=dnp)


MLCC = {  # (value, voltage, size) -> (MPN, dielectric)
    ("100nF", "50V", "0603"): ("GCM188R71H104KA57D", "X7R"),
    ("100nF", "16V", "0603"): ("GCM188R71C104KA37D", "X7R"),
    ("1uF", "16V", "0603"): ("GCM188R71C105KA64D", "X7R"),
    ("1uF", "50V", "0805"): ("GCM21BR71H105KA03L", "X7R"),
    ("4.7uF", "10V", "0805"): ("GCM21BR71A475KA73L", "X7R"),
    ("10uF", "16V", "0805"): ("GCM21BR71C106KE22L", "X7R"),
    ("10uF", "25V", "1206"): ("GCM31CR71E106KA64L", "X7R"),
    ("10uF", "50V", "1210"): ("GCM32ER71H106KA12L", "X7R"),
    ("22uF", "10V", "1206"): ("GCM31CR71A226KE02L", "X7R"),
    ("22uF", "16V", "1210"): ("GCM32ER71C226ME19L", "X7R"),
    ("10nF", "50V", "0603"): ("GCM188R71H103KA37D", "X7R"),
    ("1nF", "50V", "0603"): ("GCM188R71H102KA37D", "X7R"),
    ("4.7nF", "50V", "0603"): ("GCM188R71H472KA37D", "X7R"),
    ("15pF", "50V", "0603"): ("GCM1885C1H150JA16D", "C0G"),
    ("220pF", "100V", "0603"): ("GCM1885C2A221JA16D", "C0G"),
    ("22nF", "50V", "0603"): ("GCM188R71H223KA37D", "X7R"),
}


def cap(sheet, ref, value, volts, size, nets, fn, dnp=False):
    mpn, diel = MLCC[(value, volts, size)]
    fp = {"0603": C0603, "0805": C0805, "1206": C1206, "1210": C1210}[size]
    sheet.part(ref, "Device:C", "%s %s" % (value, volts), fp, {"1": nets[0], "2": nets[1]}, mfr="Murata", mpn=mpn,
               desc="MLCC %s %s %s %s, AEC-Q200" % (diel, value, volts, size), cls="capacitor_ceramic", fn=fn, dnp=dnp)


def testpoint(sheet, ref, net, fn):
    sheet.part(ref, "Connector:TestPoint", net, TP_PAD, {"1": net}, desc="SMD test pad 1.5 mm", cls="mechanical", fn=fn)


def stm32_core(sheet, u, c, r, y, fb=None):
    """Decoupling, reset, boot straps and crystal of an STM32F1. u: MCU reference; c, r: first free
    capacitor and resistor numbers; y: crystal reference. Returns the next free numbers."""
    for k, what in enumerate(("VDD pin decoupling", "VDD pin decoupling", "VDD pin decoupling")):
        cap(sheet, "C%d" % (c + k), "100nF", "16V", "0603", ("+3V3", "GND"), "%s of %s" % (what, u))
    c += 3
    cap(sheet, "C%d" % c, "4.7uF", "10V", "0805", ("+3V3", "GND"), "bulk decoupling of %s on +3V3" % u)
    c += 1
    cap(sheet, "C%d" % c, "1uF", "16V", "0603", ("VDDA", "GND"), "VDDA decoupling of %s" % u)
    c += 1
    sheet.part(fb or "FB1", "Device:FerriteBead", "BLM18PG221", "Inductor_SMD:L_0603_1608Metric", {"1": "+3V3", "2": "VDDA"},
               mfr="Murata", mpn="BLM18PG221SN1D", desc="Ferrite bead 220 Ohm at 100 MHz, 1.4 A, 0603, AEC-Q200",
               cls="ferrite_bead", fn="VDDA supply filter of %s" % u)
    res(sheet, "R%d" % r, "10k", ("+3V3", "NRST"), "reset pull-up of %s (reset RC)" % u)
    cap(sheet, "C%d" % c, "100nF", "16V", "0603", ("NRST", "GND"), "reset RC capacitor of %s" % u)
    c += 1
    res(sheet, "R%d" % (r + 1), "10k", ("BOOT0", "GND"), "BOOT0 pull-down of %s (boot from flash)" % u)
    res(sheet, "R%d" % (r + 2), "10k", ("BOOT1", "GND"), "BOOT1 pull-down of %s" % u)
    r += 3
    sheet.part(y, "Device:Crystal", "8MHz", XTAL, {"1": "OSC_IN", "2": "OSC_OUT"}, mfr="Abracon", mpn="ABM8AIG-8.000MHZ-12-2Z-T3",
               desc="Crystal 8 MHz 12 pF load, +-20 ppm, -40 to 125 C, AEC-Q200", cls="crystal", fn="clock crystal of %s (HSE, CAN bit timing)" % u)
    cap(sheet, "C%d" % c, "15pF", "50V", "0603", ("OSC_IN", "GND"), "load capacitor of %s" % y)
    cap(sheet, "C%d" % (c + 1), "15pF", "50V", "0603", ("OSC_OUT", "GND"), "load capacitor of %s" % y)
    c += 2
    return c, r


def can_esd(sheet, ref, h, l_, fn="ESD protection of CAN_H/CAN_L at the connector"):
    sheet.part(ref, "Power_Protection:PESD1CAN", "PESD1CAN", "Package_TO_SOT_SMD:SOT-23", {"1": h, "2": l_, "3": "GND"},
               mfr="Nexperia", mpn="PESD1CAN-Q,215", desc="CAN bus ESD protection, 24 V working voltage, 200 W, SOT-23, AEC-Q101",
               cls="tvs", fn=fn)


def swd(sheet, ref, fn):
    sheet.part(ref, "Connector_Generic:Conn_01x04", "SWD", SWD_HDR, {"1": "+3V3", "2": "SWDIO", "3": "SWCLK", "4": "GND"},
               mfr="Samtec", mpn="FTSH-104-01-F-S", desc="SWD programming header 1x4 1.27 mm (unpopulated in series production)",
               cls="connector", fn=fn)


# ---------------------------------------------------------------------------------------------
# Board 1: 12 V LiFePO4 4S battery management board.

def bms_board():
    s = SheetDef("bms_board.kicad_sch", "12 V LiFePO4 4S battery management board")
    # Pack power path: cell stack B+/B- on J2, pack terminals on J3, low-side back-to-back FETs.
    s.part("J1", "Connector_Generic:Conn_01x05", "Cell taps", "Connector_Molex:Molex_Micro-Fit_3.0_43650-0500_1x05_P3.00mm_Horizontal",
           {"1": "CELL0", "2": "CELL1", "3": "CELL2", "4": "CELL3", "5": "CELL4"}, mfr="Molex", mpn="43650-0500",
           desc="Cell voltage sense harness, 5 pos", cls="connector", fn="cell tap inputs CELL0 to CELL4")
    s.part("J2", "Connector_Generic:Conn_01x02", "Cell stack", "Connector_AMASS:AMASS_XT60-M_1x02_P7.20mm_Vertical",
           {"1": "+BATT", "2": "GND"}, mfr="AMASS", mpn="XT60PW-M", desc="Cell stack power connector B+/B-, 30 A",
           cls="connector", fn="cell stack power entry B+/B-")
    s.part("J3", "Connector_Generic:Conn_01x02", "Pack terminals", "Connector_AMASS:AMASS_XT60-F_1x02_P7.20mm_Vertical",
           {"1": "PACK+", "2": "PACK-"}, mfr="AMASS", mpn="XT60PW-F", desc="Pack output PACK+/PACK-, 30 A",
           cls="connector", fn="pack output to vehicle PACK+/PACK-")
    s.part("F1", "Device:Fuse", "30A", "Fuse:Fuseholder_Blade_Mini_Keystone_3568", {"1": "+BATT", "2": "PACK+"}, mfr="Littelfuse",
           mpn="0297030.WXNV", desc="MINI blade fuse 30 A 32 V in Keystone 3568 holder", cls="fuse",
           fn="pack fuse, protects cell stack and FETs from external short")
    s.part("D1", "Device:D_TVS", "SMCJ22A", "Diode_SMD:D_SMC", {"1": "PACK+", "2": "PACK-"}, mfr="Littelfuse", mpn="SMCJ22A",
           desc="TVS 22 V stand-off, 35.5 V clamp, 1500 W, SMC", cls="tvs",
           fn="clamps PACK+ to PACK- at FET turn-off (protects Q1/Q2, 40 V)")
    s.part("RS1", "Device:R", "1m", "Resistor_SMD:R_2512_6332Metric", {"1": "GND", "2": "SHUNT_N"}, mfr="Vishay",
           mpn="WSLP2512R0010FEA", desc="Current shunt 1 mOhm 1% 3 W 2512, metal strip, AEC-Q200", cls="resistor_shunt",
           fn="pack current shunt for U1 SRP/SRN (20 A continuous, 0.4 W)")
    s.part("RS2", "Device:R", "1m", "Resistor_SMD:R_2512_6332Metric", {"1": "GND", "2": "SHUNT_N"}, mfr="Vishay",
           mpn="WSLP2512R0010FEA", desc="Current shunt 1 mOhm 1% 3 W 2512 (fitted on the 40 A variant only)", cls="not_fitted",
           fn="parallel shunt for the 40 A variant", dnp=True)
    s.part("Q1", "Device:Q_NMOS_GDS", "IPB120N04S4-02", "Package_TO_SOT_SMD:TO-263-2", {"1": "DSG_G", "2": "FET_MID", "3": "SHUNT_N"},
           mfr="Infineon", mpn="IPB120N04S4-02", desc="N-MOSFET 40 V 120 A 2.0 mOhm D2PAK, AEC-Q101", cls="mosfet",
           fn="discharge FET, low side, driven by U1 DSG")
    s.part("Q2", "Device:Q_NMOS_GDS", "IPB120N04S4-02", "Package_TO_SOT_SMD:TO-263-2", {"1": "CHG_G", "2": "FET_MID", "3": "PACK-"},
           mfr="Infineon", mpn="IPB120N04S4-02", desc="N-MOSFET 40 V 120 A 2.0 mOhm D2PAK, AEC-Q101", cls="mosfet",
           fn="charge FET, low side, back to back with Q1, driven by U1 CHG")
    res(s, "R1", "1k", ("DSG", "DSG_G"), "gate resistor of Q1")
    res(s, "R2", "1M", ("DSG_G", "SHUNT_N"), "gate pull-down of Q1 (holds discharge FET off)")
    res(s, "R3", "1k", ("CHG", "CHG_G"), "gate resistor of Q2")
    res(s, "R4", "1M", ("CHG_G", "PACK-"), "gate-source pull-down of Q2 (holds charge FET off)")
    s.part("D2", "Device:D_Zener", "BZX84-C15", "Package_TO_SOT_SMD:SOT-23", {"1": "CHG_G", "2": "PACK-"}, mfr="Nexperia",
           mpn="BZX84-C15,215", desc="Zener 15 V 250 mW SOT-23, AEC-Q101", cls="diode",
           fn="gate-source clamp of Q2 (VGS max 20 V)")
    s.part("D3", "Device:D_Zener", "BZX84-C15", "Package_TO_SOT_SMD:SOT-23", {"1": "DSG_G", "2": "SHUNT_N"}, mfr="Nexperia",
           mpn="BZX84-C15,215", desc="Zener 15 V 250 mW SOT-23 (not fitted: DSG output is limited to 12 V)", cls="not_fitted",
           fn="gate-source clamp of Q1, option", dnp=True)
    # Battery monitor AFE with cell input filters (the filter resistors also carry the internal balancing current).
    s.part("U1", "Battery_Management:BQ76920PW", "BQ7692003PW", "Package_SO:TSSOP-20_4.4x6.5mm_P0.65mm",
           {"10": "BAT_F", "9": "BAT_F", "12": "VC5_F", "13": "VC3_F", "14": "VC3_F", "15": "VC2_F", "16": "VC1_F", "17": "VC0_F",
            "18": "SRP_F", "19": "SRN_F", "3": "GND", "8": "REGOUT", "7": "CAP1", "6": "TS1", "4": "I2C_SDA", "5": "I2C_SCL",
            "20": "AFE_ALERT", "1": "DSG", "2": "CHG"},
           mfr="Texas Instruments", mpn="BQ7692003PWR", desc="3-5 cell battery monitor AFE, 3.3 V REGOUT, I2C, OV/UV/OCD/SCD protection",
           cls="battery_monitor", fn="cell voltage, current and temperature monitor; drives CHG/DSG FETs")
    for i in range(5):
        pin_net = "VC%d_F" % (5 if i == 4 else i)
        res(s, "R%d" % (5 + i), "100", ("CELL%d" % i, pin_net),
            "cell %d input filter and balancing current limit of U1" % i if i else "cell 0 (stack bottom) input filter of U1",
            size="1206", desc="Thick-film resistor 100 Ohm 1% 1/4 W 1206, AEC-Q200 (balance path, about 14 mA)")
    lo = ["VC0_F", "VC1_F", "VC2_F", "VC3_F"]
    hi = ["VC1_F", "VC2_F", "VC3_F", "VC5_F"]
    for i in range(4):
        cap(s, "C%d" % (1 + i), "1uF", "16V", "0603", (hi[i], lo[i]), "cell %d input filter capacitor of U1" % (i + 1))
    res(s, "R10", "100", ("+BATT", "BAT_F"), "BAT supply filter resistor of U1")
    cap(s, "C5", "10uF", "25V", "1206", ("BAT_F", "GND"), "BAT supply filter capacitor of U1")
    cap(s, "C6", "4.7uF", "10V", "0805", ("REGOUT", "GND"), "REGOUT output capacitor of U1")
    cap(s, "C7", "1uF", "16V", "0603", ("CAP1", "GND"), "CAP1 reference capacitor of U1")
    s.part("TH1", "Device:Thermistor_NTC", "10k B3435", "Resistor_SMD:R_0603_1608Metric", {"1": "TS1", "2": "GND"}, mfr="Murata",
           mpn="NCU18XH103F6SRB", desc="NTC thermistor 10 kOhm 1% B25/50 3380 K 0603, AEC-Q200", cls="thermistor",
           fn="cell temperature sensor on U1 TS1")
    res(s, "R11", "100", ("GND", "SRP_F"), "current sense filter resistor of U1 SRP")
    res(s, "R12", "100", ("SHUNT_N", "SRN_F"), "current sense filter resistor of U1 SRN")
    cap(s, "C8", "100nF", "16V", "0603", ("SRP_F", "SRN_F"), "differential current sense filter capacitor of U1")
    cap(s, "C9", "100nF", "16V", "0603", ("SRP_F", "GND"), "common-mode sense filter of U1 SRP, option", dnp=True)
    s.parts[-1].cls = "not_fitted"
    cap(s, "C10", "100nF", "16V", "0603", ("SRN_F", "GND"), "common-mode sense filter of U1 SRN, option", dnp=True)
    s.parts[-1].cls = "not_fitted"
    res(s, "R13", "4.7k", ("+3V3", "I2C_SDA"), "I2C SDA pull-up")
    res(s, "R14", "4.7k", ("+3V3", "I2C_SCL"), "I2C SCL pull-up")
    # Supplies: 5 V LDO from the stack for the CAN transceiver, 3.3 V LDO for the MCU.
    s.part("U2", "bms_board:TPS7B6950QDCYRQ1", "TPS7B6950-Q1", "Package_TO_SOT_SMD:SOT-223-3_TabPin2",
           {"1": "VSUP", "2": "GND", "3": "+5V", "4": "GND"}, mfr="Texas Instruments", mpn="TPS7B6950QDCYRQ1",
           desc="Automotive LDO 40 V in, 5.0 V 150 mA, 15 uA quiescent", cls="ldo", fn="5 V rail for U4 and U3 (60 mA)")
    s.part("R22", "Device:R", "10", R1206, {"1": "+BATT", "2": "VSUP"}, mfr="Vishay", mpn="CRCW120610R0FKEAHP",
           desc="Thick-film resistor 10 Ohm 1% 3/4 W 1206 pulse-proof, AEC-Q200", cls="resistor",
           fn="series resistor feeding U2 from the stack (limits a U2/C11 short, 0.6 V at 60 mA)")
    cap(s, "C11", "1uF", "50V", "0805", ("VSUP", "GND"), "input capacitor of U2")
    cap(s, "C12", "10uF", "16V", "0805", ("+5V", "GND"), "output capacitor of U2")
    s.part("U3", "Regulator_Linear:TLV70233_SOT23-5", "TLV70233", "Package_TO_SOT_SMD:SOT-23-5",
           {"1": "+5V", "3": "+5V", "2": "GND", "5": "+3V3"}, mfr="Texas Instruments", mpn="TLV70233QDBVRQ1",
           desc="Automotive LDO 300 mA 3.3 V SOT-23-5", cls="ldo", fn="3.3 V rail for U5 and U4 VIO (30 mA)")
    cap(s, "C13", "1uF", "16V", "0603", ("+5V", "GND"), "input capacitor of U3")
    cap(s, "C14", "1uF", "16V", "0603", ("+3V3", "GND"), "output capacitor of U3")
    # MCU.
    s.part("U5", "MCU_ST_STM32F1:STM32F103C8Tx", "STM32F103C8T6", "Package_QFP:LQFP-48_7x7mm_P0.5mm",
           {"1": "+3V3", "24": "+3V3", "36": "+3V3", "48": "+3V3", "9": "VDDA", "7": "NRST", "44": "BOOT0", "20": "BOOT1",
            "5": "OSC_IN", "6": "OSC_OUT", "23": "GND", "35": "GND", "47": "GND", "8": "GND",
            "42": "I2C_SCL", "43": "I2C_SDA", "18": "AFE_ALERT", "10": "NTC2_ADC", "11": "NTC3_ADC",
            "32": "CAN_RX", "33": "CAN_TX", "34": "SWDIO", "37": "SWCLK", "19": "CAN_S"},
           mfr="STMicroelectronics", mpn="STM32F103C8T6", desc="32-bit MCU Cortex-M3 72 MHz, 64 KB flash, LQFP-48",
           cls="mcu", fn="BMS controller: reads U1, state of charge, CAN reporting, FET commands")
    c, r = stm32_core(s, "U5", 15, 15, "Y1")
    s.part("TH2", "Device:Thermistor_NTC", "10k B3435", "Resistor_SMD:R_0603_1608Metric", {"1": "NTC2_ADC", "2": "GND"}, mfr="Murata",
           mpn="NCU18XH103F6SRB", desc="NTC thermistor 10 kOhm 1% 0603, AEC-Q200", cls="thermistor", fn="FET heatsink temperature sensor, NTC divider to U5 PA0")
    res(s, "R%d" % r, "10k", ("+3V3", "NTC2_ADC"), "NTC divider top of TH2 to U5 PA0")
    cap(s, "C%d" % c, "100nF", "16V", "0603", ("NTC2_ADC", "GND"), "ADC filter capacitor of TH2 divider")
    s.part("TH3", "Device:Thermistor_NTC", "10k B3435", "Resistor_SMD:R_0603_1608Metric", {"1": "NTC3_ADC", "2": "GND"}, mfr="Murata",
           mpn="NCU18XH103F6SRB", desc="NTC thermistor 10 kOhm 1% 0603 (second cell sensor, not fitted)", cls="not_fitted",
           fn="second cell temperature sensor, option", dnp=True)
    res(s, "R%d" % (r + 1), "10k", ("+3V3", "NTC3_ADC"), "NTC divider top of TH3, option", dnp=True, cls="not_fitted")
    r += 2
    c += 1
    # CAN.
    s.part("U4", "Interface_CAN_LIN:TJA1051T-3", "TJA1051T/3", SOIC8,
           {"1": "CAN_TX", "4": "CAN_RX", "8": "CAN_S", "5": "+3V3", "3": "+5V", "7": "CAN_H", "6": "CAN_L", "2": "GND"},
           mfr="NXP", mpn="TJA1051T/3/1J", desc="High-speed CAN transceiver with VIO, ISO 11898-2, AEC-Q100", cls="can_transceiver",
           fn="CAN interface of U5 to the vehicle bus")
    res(s, "R%d" % r, "10k", ("CAN_S", "GND"), "silent-mode pin pull-down of U4 (normal mode at reset)")
    cap(s, "C%d" % c, "100nF", "16V", "0603", ("+5V", "GND"), "VCC decoupling of U4")
    cap(s, "C%d" % (c + 1), "100nF", "16V", "0603", ("+3V3", "GND"), "VIO decoupling of U4")
    res(s, "R%d" % (r + 1), "120", ("CAN_H", "CAN_L"), "CAN termination 120 Ohm", size="1206")
    can_esd(s, "D4", "CAN_H", "CAN_L")
    s.part("J4", "Connector_Generic:Conn_01x03", "CAN", "Connector_Molex:Molex_Micro-Fit_3.0_43650-0300_1x03_P3.00mm_Horizontal",
           {"1": "CAN_H", "2": "CAN_L", "3": "GND"}, mfr="Molex", mpn="43650-0300", desc="CAN harness connector 3 pos",
           cls="connector", fn="CAN bus connector")
    swd(s, "J5", "SWD programming header of U5")
    for i, (net, what) in enumerate((("+BATT", "stack voltage"), ("GND", "stack ground B-"), ("PACK-", "pack negative"),
                                     ("+3V3", "3.3 V rail"), ("DSG_G", "Q1 gate"), ("CHG_G", "Q2 gate"))):
        testpoint(s, "TP%d" % (i + 1), net, "test point, %s" % what)
    lib = dict(LIB)
    return Board("bms_board", s.title, "A", "BMS-EX4", lib, s, ["+BATT", "GND"], paper="A1")


# ---------------------------------------------------------------------------------------------
# Board 2: engine ECU slice. The injector low-side channel is one sheet drawn twice.

def engine_ecu():
    inj = SheetDef("injector_channel.kicad_sch", "Injector low-side channel",
                   ports={"DRV": "input", "INJ": "passive", "DIAG": "output"})
    inj.part("Qn01", "Device:Q_NMOS_GDS", "IPD50N10S3L-16", "Package_TO_SOT_SMD:TO-252-2",
             {"1": "GATE", "2": "INJ", "3": "GND"}, mfr="Infineon", mpn="IPD50N10S3L-16",
             desc="N-MOSFET 100 V 50 A 16 mOhm logic level DPAK, AEC-Q101", cls="mosfet",
             fn="injector {n} low-side switch")
    inj.part("Rn01", "Device:R", "47", R0603, {"1": "DRV", "2": "GATE"}, mfr="Yageo", mpn=yageo("47"),
             desc="Thick-film resistor 47 Ohm 1% 1/10 W 0603, AEC-Q200", cls="resistor", fn="gate resistor of Q{n}01")
    inj.part("Rn02", "Device:R", "10k", R0603, {"1": "GATE", "2": "GND"}, mfr="Yageo", mpn=yageo("10k"),
             desc="Thick-film resistor 10 kOhm 1% 1/10 W 0603, AEC-Q200", cls="resistor", fn="gate pull-down of Q{n}01")
    inj.part("Dn01", "Device:D_TVS", "SMBJ51A", "Diode_SMD:D_SMB", {"1": "INJ", "2": "CLAMP"}, mfr="Littelfuse",
             mpn="SMBJ51A", desc="TVS 51 V stand-off, 56.7 V breakdown, 600 W, SMB", cls="tvs",
             fn="active drain-gate clamp of Q{n}01 at about 60 V (fast injector closing)")
    inj.part("Dn02", "Device:D", "BAV21W", "Diode_SMD:D_SOD-123", {"1": "GATE", "2": "CLAMP"}, mfr="Diodes Incorporated",
             mpn="BAV21W-7-F", desc="Switching diode 200 V 200 mA SOD-123", cls="diode",
             fn="blocking diode of the Q{n}01 clamp (keeps gate drive out of the TVS)")
    inj.part("Rn03", "Device:R", "100k", R0603, {"1": "INJ", "2": "DIAG"}, mfr="Yageo", mpn=yageo("100k"),
             desc="Thick-film resistor 100 kOhm 1% 1/10 W 0603, AEC-Q200", cls="resistor",
             fn="voltage sense divider top, injector {n} drain to ADC")
    inj.part("Rn04", "Device:R", "10k", R0603, {"1": "DIAG", "2": "GND"}, mfr="Yageo", mpn=yageo("10k"),
             desc="Thick-film resistor 10 kOhm 1% 1/10 W 0603, AEC-Q200", cls="resistor",
             fn="voltage sense divider bottom, injector {n} drain to ADC")
    inj.part("Cn01", "Device:C", "10nF 50V", C0603, {"1": "DIAG", "2": "GND"}, mfr="Murata", mpn="GCM188R71H103KA37D",
             desc="MLCC X7R 10 nF 50 V 0603, AEC-Q200", cls="capacitor_ceramic", fn="ADC filter of injector {n} drain sense")

    s = SheetDef("engine_ecu.kicad_sch", "Engine ECU slice: injector, ignition, crank, coolant, CAN, LIN")
    s.part("J1", "Connector_Generic:Conn_01x12", "Engine harness", "Connector_Molex:Molex_Micro-Fit_3.0_43650-1200_1x12_P3.00mm_Horizontal",
           {"1": "KL30", "2": "GND", "3": "INJ1", "4": "INJ2", "5": "IGN1", "6": "IGN2", "7": "CRANK_SUP", "8": "CRANK_SIG",
            "9": "CTS", "10": "GND", "11": "CAN_H", "12": "CAN_L"}, mfr="Molex", mpn="43650-1200",
           desc="Engine harness connector 12 pos: supply, injectors, coils, crank, coolant, CAN", cls="connector",
           fn="engine harness: supply, actuator outputs, sensor inputs, CAN")
    s.part("J2", "Connector_Generic:Conn_01x02", "LIN", "Connector_Molex:Molex_Micro-Fit_3.0_43650-0200_1x02_P3.00mm_Horizontal",
           {"1": "LIN", "2": "GND"}, mfr="Molex", mpn="43650-0200", desc="LIN connector 2 pos (alternator regulator)",
           cls="connector", fn="LIN bus connector")
    # Supply entry: TVS at the connector, P-MOSFET reverse-polarity switch, bulk.
    s.part("D1", "Device:D_TVS", "SMBJ26CA", "Diode_SMD:D_SMB", {"1": "KL30", "2": "GND"}, mfr="Littelfuse", mpn="SMBJ26CA",
           desc="TVS bidirectional 26 V stand-off, 42.1 V clamp, 600 W, SMB (survives reverse battery and 24 V jump start)",
           cls="tvs", fn="input TVS on KL30, clamps ISO 7637-2 pulses for Q1 and U1")
    s.part("Q1", "Device:Q_PMOS_GDS", "SQD50P06-15L", "Package_TO_SOT_SMD:TO-252-2", {"1": "RPP_G", "2": "KL30", "3": "VBAT_PROT"},
           mfr="Vishay", mpn="SQD50P06-15L_GE3", desc="P-MOSFET -60 V -50 A 15 mOhm DPAK, AEC-Q101", cls="mosfet",
           fn="reverse-polarity protection P-MOSFET in the KL30 line")
    res(s, "R1", "10k", ("RPP_G", "GND"), "gate pull-down of Q1 (turns Q1 on with correct polarity)")
    s.part("D2", "Device:D_Zener", "BZX84-C15", "Package_TO_SOT_SMD:SOT-23", {"1": "VBAT_PROT", "2": "RPP_G"}, mfr="Nexperia",
           mpn="BZX84-C15,215", desc="Zener 15 V 250 mW SOT-23, AEC-Q101", cls="diode", fn="gate-source clamp of Q1 (VGS max 20 V)")
    s.part("C1", "Device:C_Polarized", "100uF 50V", "Capacitor_SMD:CP_Elec_10x10.5", {"1": "VBAT_PROT", "2": "GND"},
           mfr="Panasonic", mpn="EEE-FK1H101P", desc="Aluminium electrolytic 100 uF 50 V 105 C, 10x10.5, AEC-Q200",
           cls="capacitor_electrolytic", fn="bulk capacitor of VBAT_PROT")
    cap(s, "C2", "100nF", "50V", "0603", ("VBAT_PROT", "GND"), "HF decoupling of VBAT_PROT")
    # 5 V buck.
    s.part("U1", "Regulator_Switching:LMR33630ADDA", "LMR33630ADDA", "Package_SO:SOIC-8-1EP_3.9x4.9mm_P1.27mm_EP2.41x3.3mm",
           {"2": "VBAT_PROT", "3": "BUCK_EN", "6": "BUCK_VCC", "1": "GND", "9": "GND", "7": "BUCK_BOOT", "8": "BUCK_SW", "5": "BUCK_FB",
            "4": "BUCK_PG"}, mfr="Texas Instruments", mpn="LMR33630ADDAR",
           desc="3.8-36 V 3 A synchronous buck 400 kHz, VFB 1.0 V, AEC-Q100 grade 1", cls="switching_regulator",
           fn="converts VBAT_PROT (9-16 V) to +5V at up to 1.2 A")
    cap(s, "C3", "10uF", "50V", "1210", ("VBAT_PROT", "GND"), "input capacitor of U1")
    cap(s, "C4", "10uF", "50V", "1210", ("VBAT_PROT", "GND"), "input capacitor of U1")
    cap(s, "C5", "100nF", "50V", "0603", ("VBAT_PROT", "GND"), "HF input capacitor of U1 at VIN pin")
    res(s, "R2", "100k", ("VBAT_PROT", "BUCK_EN"), "enable divider top of U1 (start at about 7.2 V)")
    res(s, "R3", "20k", ("BUCK_EN", "GND"), "enable divider bottom of U1")
    cap(s, "C6", "1uF", "16V", "0603", ("BUCK_VCC", "GND"), "VCC bias capacitor of U1")
    cap(s, "C7", "100nF", "16V", "0603", ("BUCK_BOOT", "BUCK_SW"), "bootstrap capacitor of U1")
    s.part("L1", "Device:L", "10uH", "Inductor_SMD:L_Coilcraft_XAL6060-XXX", {"1": "BUCK_SW", "2": "+5V"}, mfr="Coilcraft",
           mpn="XAL6060-103MEC", desc="Power inductor 10 uH 7.6 A sat 6x6 mm, AEC-Q200", cls="inductor", fn="output inductor of U1")
    cap(s, "C8", "22uF", "16V", "1210", ("+5V", "GND"), "output capacitor of U1")
    cap(s, "C9", "22uF", "16V", "1210", ("+5V", "GND"), "output capacitor of U1")
    res(s, "R4", "100k", ("+5V", "BUCK_FB"), "feedback divider top of U1 (5.02 V with R5)")
    res(s, "R5", "24.9k", ("BUCK_FB", "GND"), "feedback divider bottom of U1")
    res(s, "R6", "100k", ("+3V3", "BUCK_PG"), "power-good pull-up of U1 to U3")
    # 3.3 V LDO.
    s.part("U2", "Regulator_Linear:LM1117DT-3.3", "LM1117DT-3.3", "Package_TO_SOT_SMD:TO-252-2",
           {"3": "+5V", "1": "GND", "2": "+3V3"}, mfr="Texas Instruments", mpn="LM1117DTX-3.3/NOPB",
           desc="800 mA LDO 3.3 V TO-252", cls="ldo", fn="converts +5V to +3V3 for U3, U4 VIO, U6 at up to 120 mA")
    cap(s, "C10", "10uF", "16V", "0805", ("+5V", "GND"), "input capacitor of U2")
    s.part("C11", "Device:C_Polarized", "10uF 16V", "Capacitor_Tantalum_SMD:CP_EIA-3528-21_Kemet-B", {"1": "+3V3", "2": "GND"},
           mfr="KEMET", mpn="T491B106K016AT", desc="Tantalum MnO2 10 uF 16 V case B, output of U2 (ESR for stability)",
           cls="capacitor_tantalum", fn="output capacitor of U2")
    # MCU.
    s.part("U3", "MCU_ST_STM32F1:STM32F103RBTx", "STM32F103RBT6", "Package_QFP:LQFP-64_10x10mm_P0.5mm",
           {"1": "+3V3", "19": "+3V3", "32": "+3V3", "48": "+3V3", "64": "+3V3", "13": "VDDA", "7": "NRST", "60": "BOOT0",
            "28": "BOOT1", "5": "OSC_IN", "6": "OSC_OUT", "18": "GND", "31": "GND", "47": "GND", "63": "GND", "12": "GND",
            "41": "INJ1_CMD", "42": "INJ2_CMD", "58": "IGN1_CMD", "59": "IGN2_CMD", "14": "CRANK_IN", "8": "CTS_ADC",
            "9": "INJ1_DIAG", "10": "INJ2_DIAG", "11": "VBAT_SNS", "24": "BOARD_NTC", "61": "CAN_RX", "62": "CAN_TX",
            "16": "LIN_TX", "17": "LIN_RX", "27": "LIN_SLP", "26": "BUCK_PG", "46": "SWDIO", "49": "SWCLK"},
           mfr="STMicroelectronics", mpn="STM32F103RBT6", desc="32-bit MCU Cortex-M3 72 MHz, 128 KB flash, LQFP-64",
           cls="mcu", fn="engine control: injection and ignition timing from crank, sensor acquisition, CAN/LIN")
    cap(s, "C12", "100nF", "16V", "0603", ("+3V3", "GND"), "VDD pin decoupling of U3")
    c, r = stm32_core(s, "U3", 13, 7, "Y1")
    # Injector drivers: gate driver and two channel sheets.
    s.part("U4", "Driver_FET:UCC27524D", "UCC27524A-Q1", SOIC8,
           {"2": "INJ1_CMD", "4": "INJ2_CMD", "1": "+5V", "8": "+5V", "6": "+5V", "7": "INJ1_GATE", "5": "INJ2_GATE", "3": "GND"},
           mfr="Texas Instruments", mpn="UCC27524AQDRQ1", desc="Dual 5 A low-side gate driver, AEC-Q100", cls="gate_driver",
           fn="gate driver of injector FETs Q101, Q201")
    cap(s, "C%d" % c, "1uF", "16V", "0603", ("+5V", "GND"), "VDD decoupling of U4")
    s.place("INJ1", inj, {"DRV": "INJ1_GATE", "INJ": "INJ1", "DIAG": "INJ1_DIAG"}, 1)
    s.place("INJ2", inj, {"DRV": "INJ2_GATE", "INJ": "INJ2", "DIAG": "INJ2_DIAG"}, 2)
    # Ignition: second driver, two self-clamped ignition IGBTs.
    s.part("U5", "Driver_FET:UCC27524D", "UCC27524A-Q1", SOIC8,
           {"2": "IGN1_CMD", "4": "IGN2_CMD", "1": "+5V", "8": "+5V", "6": "+5V", "7": "IGN1_DRV", "5": "IGN2_DRV", "3": "GND"},
           mfr="Texas Instruments", mpn="UCC27524AQDRQ1", desc="Dual 5 A low-side gate driver, AEC-Q100", cls="gate_driver",
           fn="gate driver of ignition IGBTs Q2, Q3")
    cap(s, "C%d" % (c + 1), "1uF", "16V", "0603", ("+5V", "GND"), "VDD decoupling of U5")
    c += 2
    for k, q_ in ((1, "Q2"), (2, "Q3")):
        s.part(q_, "Device:Q_NIGBT_GCE", "ISL9V3040D3ST", "Package_TO_SOT_SMD:TO-252-2",
               {"1": "IGN%d_G" % k, "2": "IGN%d" % k, "3": "GND"}, mfr="onsemi", mpn="ISL9V3040D3ST",
               desc="Ignition IGBT 400 V self-clamped, 17 A, logic level, DPAK, AEC-Q101", cls="igbt",
               fn="ignition coil %d primary switch" % k)
        res(s, "R%d" % r, "470", ("IGN%d_DRV" % k, "IGN%d_G" % k), "gate resistor of %s" % q_)
        res(s, "R%d" % (r + 1), "10k", ("IGN%d_G" % k, "GND"), "gate pull-down of %s" % q_)
        r += 2
    # Crank Hall sensor input: protected 5 V sensor supply, pull-up, RC, clamp, Schmitt buffer.
    s.part("F1", "Device:Polyfuse", "0.1A", "Fuse:Fuse_1206_3216Metric", {"1": "+5V", "2": "CRANK_SUP"}, mfr="Bourns",
           mpn="MF-NSMF010-2", desc="PTC resettable fuse 0.1 A hold 60 V 1206", cls="pptc",
           fn="crank sensor supply fuse, protects +5V from a harness short")
    res(s, "R%d" % r, "1k", ("CRANK_SUP", "CRANK_SIG"), "pull-up of crank Hall sensor open-collector output")
    res(s, "R%d" % (r + 1), "10k", ("CRANK_SIG", "CRANK_F"), "crank input filter series resistor")
    cap(s, "C%d" % c, "1nF", "50V", "0603", ("CRANK_F", "GND"), "crank input filter capacitor (10 us with R15)")
    s.part("D3", "Device:D_Dual_Series_AKC", "BAT54S", "Package_TO_SOT_SMD:SOT-23", {"1": "GND", "2": "+3V3", "3": "CRANK_F"},
           mfr="Nexperia", mpn="BAT54S,215", desc="Dual Schottky series 30 V 200 mA SOT-23, AEC-Q101", cls="diode",
           fn="clamps crank input to GND and +3V3")
    s.part("U6", "74xGxx:74LVC1G17", "74LVC1G17", "Package_TO_SOT_SMD:SOT-23-5", {"2": "CRANK_F", "5": "+3V3", "4": "CRANK_IN", "3": "GND"},
           mfr="Nexperia", mpn="74LVC1G17GV-Q100,125", desc="Single Schmitt-trigger buffer SOT-23-5, AEC-Q100", cls="logic",
           fn="squares the crank signal for U3 timer capture")
    cap(s, "C%d" % (c + 1), "100nF", "16V", "0603", ("+3V3", "GND"), "VCC decoupling of U6")
    testpoint(s, "TP1", "CRANK_IN", "test point, conditioned crank signal")
    r += 2
    c += 2
    # Coolant temperature: off-board NTC on J1 pin 9, pull-up to VDDA, RC to the ADC.
    res(s, "R%d" % r, "2.49k", ("VDDA", "CTS"), "NTC divider top of the coolant sensor (2.5 kOhm at 20 C)",
        desc="Thin-film resistor 2.49 kOhm 0.1% 25 ppm 0603, AEC-Q200")
    s.parts[-1].mpn = "RT0603BRD072K49L"
    res(s, "R%d" % (r + 1), "10k", ("CTS", "CTS_ADC"), "coolant input filter series resistor to U3 PC0")
    cap(s, "C%d" % c, "100nF", "16V", "0603", ("CTS_ADC", "GND"), "coolant input ADC filter capacitor")
    # Board temperature NTC and battery voltage sense.
    s.part("TH1", "Device:Thermistor_NTC", "10k B3380", "Resistor_SMD:R_0603_1608Metric", {"1": "BOARD_NTC", "2": "GND"},
           mfr="Murata", mpn="NCU18XH103F6SRB", desc="NTC thermistor 10 kOhm 1% 0603, AEC-Q200", cls="thermistor",
           fn="board temperature sensor, NTC divider to U3 PC4")
    res(s, "R%d" % (r + 2), "10k", ("VDDA", "BOARD_NTC"), "NTC divider top of TH1")
    res(s, "R%d" % (r + 3), "100k", ("VBAT_PROT", "VBAT_SNS"), "voltage sense divider top, VBAT_PROT to U3 PC3")
    res(s, "R%d" % (r + 4), "15k", ("VBAT_SNS", "GND"), "voltage sense divider bottom, VBAT_PROT to U3 PC3")
    cap(s, "C%d" % (c + 1), "100nF", "16V", "0603", ("VBAT_SNS", "GND"), "ADC filter of VBAT_PROT sense")
    r += 5
    c += 2
    # CAN with common-mode choke and split termination.
    s.part("U7", "Interface_CAN_LIN:TJA1051T-3", "TJA1051T/3", SOIC8,
           {"1": "CAN_TX", "4": "CAN_RX", "8": "CAN_S", "5": "+3V3", "3": "+5V", "7": "CANH_T", "6": "CANL_T", "2": "GND"},
           mfr="NXP", mpn="TJA1051T/3/1J", desc="High-speed CAN transceiver with VIO, ISO 11898-2, AEC-Q100", cls="can_transceiver",
           fn="powertrain CAN interface of U3")
    res(s, "R%d" % r, "10k", ("CAN_S", "GND"), "silent-mode pin pull-down of U7 (normal mode)")
    cap(s, "C%d" % c, "100nF", "16V", "0603", ("+5V", "GND"), "VCC decoupling of U7")
    cap(s, "C%d" % (c + 1), "100nF", "16V", "0603", ("+3V3", "GND"), "VIO decoupling of U7")
    s.part("L2", "engine_ecu:ACT45B-510-2P", "ACT45B-510-2P", "Inductor_SMD:L_CommonModeChoke_TDK_ACT45B",
           {"1": "CANH_T", "2": "CAN_H", "4": "CANL_T", "3": "CAN_L"}, mfr="TDK", mpn="ACT45B-510-2P-TL003",
           desc="CAN common mode choke 51 uH, 2 lines, AEC-Q200", cls="common_mode_choke", fn="common mode choke on the CAN bus")
    s.part("R%d" % (r + 1), "Device:R", "60.4", R1206, {"1": "CAN_H", "2": "CAN_SPLIT"}, mfr="Yageo", mpn="AC1206FR-0760R4L",
           desc="Thick-film resistor 60.4 Ohm 1% 1/4 W 1206, AEC-Q200", cls="resistor", fn="CAN split termination, CAN_H half")
    s.part("R%d" % (r + 2), "Device:R", "60.4", R1206, {"1": "CAN_SPLIT", "2": "CAN_L"}, mfr="Yageo", mpn="AC1206FR-0760R4L",
           desc="Thick-film resistor 60.4 Ohm 1% 1/4 W 1206, AEC-Q200", cls="resistor", fn="CAN split termination, CAN_L half")
    cap(s, "C%d" % (c + 2), "4.7nF", "50V", "0603", ("CAN_SPLIT", "GND"), "CAN split termination common-mode capacitor")
    can_esd(s, "D4", "CAN_H", "CAN_L")
    r += 3
    c += 3
    # LIN master.
    s.part("U8", "Interface_CAN_LIN:TJA1021T", "TJA1021T/20", SOIC8,
           {"4": "LIN_TX", "1": "LIN_RX", "2": "LIN_SLP", "3": "GND", "7": "VBAT_PROT", "6": "LIN", "5": "GND"},
           mfr="NXP", mpn="TJA1021T/20/C,118", desc="LIN 2.x / SAE J2602 transceiver, AEC-Q100", cls="lin_transceiver",
           fn="LIN master interface of U3 (alternator regulator)")
    res(s, "R%d" % r, "10k", ("+3V3", "LIN_RX"), "pull-up of U8 open-drain RXD")
    res(s, "R%d" % (r + 1), "10k", ("LIN_SLP", "GND"), "sleep pin pull-down of U8 (sleep until U3 runs)")
    s.part("D5", "Device:D", "1N4148W", "Diode_SMD:D_SOD-123", {"1": "LIN_PU", "2": "VBAT_PROT"}, mfr="Nexperia",
           mpn="1N4148W-Q", desc="Switching diode 100 V 300 mA SOD-123, AEC-Q101", cls="diode", fn="LIN master pull-up diode")
    s.part("R%d" % (r + 2), "Device:R", "1k", R1206, {"1": "LIN_PU", "2": "LIN"}, mfr="Yageo", mpn="AC1206FR-071KL",
           desc="Thick-film resistor 1 kOhm 1% 1/4 W 1206, AEC-Q200", cls="resistor", fn="LIN master pull-up resistor 1 kOhm")
    cap(s, "C%d" % c, "220pF", "100V", "0603", ("LIN", "GND"), "LIN bus capacitor (master)")
    cap(s, "C%d" % (c + 1), "100nF", "50V", "0603", ("VBAT_PROT", "GND"), "BAT decoupling of U8")
    swd(s, "J3", "SWD programming header of U3")
    for i, (net, what) in enumerate((("VBAT_PROT", "protected battery"), ("+5V", "5 V rail"), ("+3V3", "3.3 V rail"), ("GND", "ground"))):
        testpoint(s, "TP%d" % (i + 2), net, "test point, %s" % what)
    return Board("engine_ecu", s.title, "B", "ECU-EX2", dict(LIB), s, ["KL30", "GND"], paper="A1")


# ---------------------------------------------------------------------------------------------
# Board 3: cabin climate CAN sensor node.

def can_sensor_node():
    s = SheetDef("can_sensor_node.kicad_sch", "Cabin climate CAN sensor node")
    s.part("J1", "Connector_Generic:Conn_01x06", "Harness", "Connector_Molex:Molex_Micro-Fit_3.0_43650-0600_1x06_P3.00mm_Horizontal",
           {"1": "KL30", "2": "GND", "3": "CAN_H", "4": "CAN_L", "5": "HEATER", "6": "GND"}, mfr="Molex", mpn="43650-0600",
           desc="Harness connector 6 pos: KL30, KL31, CAN, heater output", cls="connector",
           fn="vehicle harness: supply, CAN, heater load")
    s.part("F1", "Device:Fuse", "2A", "Fuse:Fuseholder_Cylinder-5x20mm_Schurter_0031_8201_Horizontal_Open",
           {"1": "KL30", "2": "VBAT_F"}, mfr="Littelfuse", mpn="0217002.MXP",
           desc="Glass cartridge fuse 5x20 mm 2 A fast-acting 250 V in Schurter 0031.8201 holder", cls="fuse",
           fn="input fuse, protects the harness feed from a board short")
    s.part("D1", "Device:D_Schottky", "MBRS340T3G", "Diode_SMD:D_SMC", {"1": "VBAT", "2": "VBAT_F"}, mfr="onsemi",
           mpn="MBRS340T3G", desc="Schottky 40 V 3 A SMC, reverse-polarity series diode", cls="diode",
           fn="series reverse-polarity diode in the KL30 feed")
    s.part("D2", "Device:D_TVS", "SMBJ24A", "Diode_SMD:D_SMB", {"1": "VBAT", "2": "GND"}, mfr="Littelfuse", mpn="SMBJ24A",
           desc="TVS 24 V stand-off, 38.9 V clamp, 600 W, SMB", cls="tvs", fn="input TVS, clamps VBAT for U1 and U4 (40 V)")
    s.part("C1", "Device:C_Polarized", "100uF 35V", "Capacitor_THT:CP_Radial_D6.3mm_P2.50mm", {"1": "VBAT", "2": "GND"},
           mfr="Panasonic", mpn="EEU-FR1V101", desc="Aluminium electrolytic 100 uF 35 V 105 C radial 6.3x11 mm, through-hole",
           cls="capacitor_electrolytic", fn="bulk capacitor of VBAT")
    cap(s, "C2", "100nF", "50V", "0603", ("VBAT", "GND"), "HF decoupling of VBAT")
    s.part("C3", "Device:C", "4.7nF 1kV", "Capacitor_THT:C_Disc_D7.5mm_W5.0mm_P5.00mm", {"1": "GND", "2": "CHASSIS"},
           mfr="Murata", mpn="DEBB33A472KC1B", desc="Disc ceramic 4.7 nF 1 kV Y5P, through-hole, 5 mm pitch", cls="capacitor_ceramic",
           fn="RF bond of board ground to the housing (ESD/EMC)")
    s.part("H1", "Mechanical:MountingHole_Pad", "MountingHole_Pad", "MountingHole:MountingHole_3.2mm_M3_Pad_Via", {"1": "CHASSIS"},
           desc="M3 plated mounting hole to housing", cls="mechanical", fn="mounting hole, housing contact for C3")
    s.part("H2", "Mechanical:MountingHole", "MountingHole", "MountingHole:MountingHole_3.2mm_M3", {},
           desc="M3 mounting hole", cls="mechanical", fn="mounting hole")
    # 3.3 V buck with catch diode.
    s.part("U1", "Regulator_Switching:LMR14030SDDA", "LMR14030SDDA", "Package_SO:SOIC-8-1EP_3.9x4.9mm_P1.27mm_EP2.41x3.3mm",
           {"2": "VBAT", "3": "BUCK_EN", "4": "BUCK_RT", "6": "BUCK_SS", "7": "GND", "9": "GND", "1": "BUCK_BOOT", "8": "BUCK_SW",
            "5": "BUCK_FB"}, mfr="Texas Instruments", mpn="LMR14030SQDDARQ1",
           desc="40 V 3.5 A non-synchronous buck, VFB 0.75 V, AEC-Q100 grade 1", cls="switching_regulator",
           fn="converts VBAT (9-16 V) to +3V3 at up to 150 mA")
    cap(s, "C4", "10uF", "50V", "1210", ("VBAT", "GND"), "input capacitor of U1")
    cap(s, "C5", "100nF", "50V", "0603", ("VBAT", "GND"), "HF input capacitor of U1")
    res(s, "R1", "100k", ("VBAT", "BUCK_EN"), "enable divider top of U1 (start at 6.0 V)")
    res(s, "R2", "24.9k", ("BUCK_EN", "GND"), "enable divider bottom of U1")
    res(s, "R3", "49.9k", ("BUCK_RT", "GND"), "switching frequency resistor of U1 (about 500 kHz)")
    cap(s, "C6", "22nF", "50V", "0603", ("BUCK_SS", "GND"), "soft-start capacitor of U1")
    cap(s, "C7", "100nF", "16V", "0603", ("BUCK_BOOT", "BUCK_SW"), "bootstrap capacitor of U1")
    s.part("D3", "Device:D_Schottky", "B340A", "Diode_SMD:D_SMA", {"1": "BUCK_SW", "2": "GND"}, mfr="Diodes Incorporated",
           mpn="B340AQ-13-F", desc="Schottky 40 V 3 A SMA, AEC-Q101", cls="diode", fn="catch diode of U1")
    s.part("L1", "Device:L", "22uH", "Inductor_SMD:L_Bourns_SRN6045TA", {"1": "BUCK_SW", "2": "+3V3"}, mfr="Bourns",
           mpn="SRN6045TA-220M", desc="Power inductor 22 uH 2.1 A 6x6 mm", cls="inductor", fn="output inductor of U1")
    cap(s, "C8", "22uF", "10V", "1206", ("+3V3", "GND"), "output capacitor of U1")
    cap(s, "C9", "22uF", "10V", "1206", ("+3V3", "GND"), "output capacitor of U1")
    res(s, "R4", "100k", ("+3V3", "BUCK_FB"), "feedback divider top of U1 (3.30 V with R5)")
    res(s, "R5", "29.4k", ("BUCK_FB", "GND"), "feedback divider bottom of U1")
    # MCU.
    s.part("U2", "MCU_ST_STM32F1:STM32F103C8Tx", "STM32F103C8T6", "Package_QFP:LQFP-48_7x7mm_P0.5mm",
           {"1": "+3V3", "24": "+3V3", "36": "+3V3", "48": "+3V3", "9": "VDDA", "7": "NRST", "44": "BOOT0", "20": "BOOT1",
            "5": "OSC_IN", "6": "OSC_OUT", "23": "GND", "35": "GND", "47": "GND", "8": "GND", "2": "LED_K_DRV",
            "42": "I2C_SCL", "43": "I2C_SDA", "10": "HS_CS_ADC", "11": "HS_IN_MCU", "32": "CAN_RX", "33": "CAN_TX",
            "34": "SWDIO", "37": "SWCLK"},
           mfr="STMicroelectronics", mpn="STM32F103C8T6", desc="32-bit MCU Cortex-M3 72 MHz, 64 KB flash, LQFP-48",
           cls="mcu", fn="node controller: reads U3, heater control, CAN messages")
    c, r = stm32_core(s, "U2", 10, 6, "Y1")
    # CAN.
    s.part("U4", "Interface_CAN_LIN:SN65HVD230", "SN65HVD230", SOIC8,
           {"1": "CAN_TX", "4": "CAN_RX", "8": "CAN_RS", "3": "+3V3", "7": "CAN_H", "6": "CAN_L", "2": "GND"},
           mfr="Texas Instruments", mpn="SN65HVD230QDRQ1", desc="3.3 V CAN transceiver, AEC-Q100", cls="can_transceiver",
           fn="body CAN interface of U2")
    res(s, "R%d" % r, "10k", ("CAN_RS", "GND"), "slope-control resistor on U4 Rs (mode select, about 15 V/us)")
    cap(s, "C%d" % c, "100nF", "16V", "0603", ("+3V3", "GND"), "VCC decoupling of U4")
    res(s, "R%d" % (r + 1), "120", ("CAN_H", "CAN_L"), "CAN termination 120 Ohm", size="1206")
    can_esd(s, "D4", "CAN_H", "CAN_L")
    r += 2
    c += 1
    # I2C humidity/temperature sensor.
    s.part("U3", "Sensor_Humidity:SHT31-DIS", "SHT31-DIS", "Sensor_Humidity:Sensirion_DFN-8-1EP_2.5x2.5mm_P0.5mm_EP1.1x1.7mm",
           {"1": "I2C_SDA", "4": "I2C_SCL", "2": "GND", "6": "SHT_RST", "5": "+3V3", "7": "GND", "8": "GND"},
           mfr="Sensirion", mpn="SHT31-DIS-B2.5kS", desc="Humidity and temperature sensor, I2C address 0x44, DFN-8", cls="sensor_ic",
           fn="cabin humidity and temperature measurement")
    res(s, "R%d" % r, "4.7k", ("+3V3", "I2C_SDA"), "I2C SDA pull-up")
    res(s, "R%d" % (r + 1), "4.7k", ("+3V3", "I2C_SCL"), "I2C SCL pull-up")
    res(s, "R%d" % (r + 2), "10k", ("+3V3", "SHT_RST"), "reset pull-up of U3")
    cap(s, "C%d" % c, "100nF", "16V", "0603", ("+3V3", "GND"), "VDD decoupling of U3")
    r += 3
    c += 1
    # High-side heater switch with current sense to the ADC.
    s.part("U5", "can_sensor_node:VN5E160S-E", "VN5E160S-E", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm",
           {"1": "VBAT", "8": "VBAT", "3": "HS_IN", "7": "HS_CSDIS", "2": "GND", "5": "HEATER", "6": "HEATER", "4": "HS_CS"},
           mfr="STMicroelectronics", mpn="VN5E160STR-E", desc="Single high-side driver 160 mOhm, analog current sense, SO-8, AEC-Q100",
           cls="smart_switch", fn="switches the heater element on J1 pin 5 (1.2 A)")
    res(s, "R%d" % r, "4.7k", ("HS_IN_MCU", "HS_IN"), "input protection resistor of U5 (limits reverse/GND-loss current)")
    res(s, "R%d" % (r + 1), "10k", ("HS_CSDIS", "GND"), "CS_DIS pull-down of U5 (current sense always enabled)")
    res(s, "R%d" % (r + 2), "1.5k", ("HS_CS", "GND"), "current sense resistor of U5 (K about 1250: 1.2 A gives about 1.4 V)")
    res(s, "R%d" % (r + 3), "1k", ("HS_CS", "HS_CS_ADC"), "current sense filter resistor to U2 PA0")
    cap(s, "C%d" % c, "10nF", "50V", "0603", ("HS_CS_ADC", "GND"), "current sense ADC filter capacitor")
    cap(s, "C%d" % (c + 1), "10nF", "50V", "0603", ("HEATER", "GND"), "output capacitor of U5 (ESD, ISO 7637 slow pulses)")
    cap(s, "C%d" % (c + 2), "100nF", "50V", "0603", ("VBAT", "GND"), "VCC decoupling of U5")
    r += 4
    c += 3
    # Status LED, debug, test points, fiducials, logo.
    s.part("D5", "Device:LED", "Green", "LED_SMD:LED_0603_1608Metric", {"1": "LED_K", "2": "+3V3"}, mfr="OSRAM",
           mpn="LG Q396-PS-25", desc="LED green 0603, AEC-Q102", cls="led", fn="status LED")
    res(s, "R%d" % r, "1k", ("LED_K", "LED_K_DRV"), "LED series resistor of D5 (1.3 mA)")
    swd(s, "J2", "SWD programming header of U2")
    for i, (net, what) in enumerate((("VBAT", "protected battery"), ("+3V3", "3.3 V rail"), ("GND", "ground"),
                                     ("CAN_H", "CAN_H"), ("HS_CS", "heater current sense"))):
        testpoint(s, "TP%d" % (i + 1), net, "test point, %s" % what)
    for i in range(3):
        s.part("FID%d" % (i + 1), "Mechanical:Fiducial", "Fiducial", "Fiducial:Fiducial_1mm_Mask2mm", {},
               desc="Fiducial mark 1 mm", cls="mechanical", fn="placement fiducial")
    s.part("#LOGO1", "Graphic:Logo_Open_Hardware_Small", "Logo", "Symbol:OSHW-Logo_5.7x6mm_SilkScreen", {},
           desc="Silkscreen logo", cls="mechanical", fn="silkscreen logo")
    return Board("can_sensor_node", s.title, "A", "CSN-EX3", dict(LIB), s, ["KL30", "GND"], paper="A2")


BOARDS = [bms_board, engine_ecu, can_sensor_node]


# ---------------------------------------------------------------------------------------------
# Checking a reader: every net must come back with exactly its pins.

def check(board, out_dir, binary):
    sch = os.path.join(out_dir, board.name + ".kicad_sch")
    run = subprocess.run([binary, "analyze", sch, "--format", "json"], capture_output=True, text=True)
    problems = []
    if run.returncode != 0:
        return ["analyze failed (%d): %s" % (run.returncode, run.stderr.strip())]
    if run.stderr.strip():
        problems.append("analyze wrote to standard error: %s" % run.stderr.strip())
    data = json.loads(run.stdout)
    got = {}
    for net in data["nets"]:
        pins = frozenset((r, p) for r, p in net["pins"])
        if pins:
            got[pins] = net["name"]
    want = board.expected_nets()
    for name, pins in sorted(want.items()):
        fs = frozenset(pins)
        if fs not in got:
            close = [n for p, n in got.items() if p & fs]
            problems.append("net %s %s not read as one net; its pins are in %s" % (name, sorted(pins), close))
    extra = [n for p, n in got.items() if p not in {frozenset(v) for v in want.values()}]
    if extra:
        problems.append("nets read that the board does not have: %s" % extra)
    refs = {c["reference"] for c in data["components"]}
    placed = {ref for ref, p, _s, _n in board.flat_parts() if not ref.startswith("#")}
    if placed - refs:
        problems.append("parts not read: %s" % sorted(placed - refs))
    print("%s: %d parts read, %d nets checked by their pins" % (board.name, len(refs), len(want)))
    return problems


def main():
    failed = False
    for make in BOARDS:
        board = make()
        out = os.path.join(EXAMPLES, board.name)
        n = board.write(out)
        print("wrote", out, "-", n, "parts")
        if "--check" in sys.argv:
            binary = os.environ.get("FAULTWEAVE") or os.path.join(os.path.dirname(EXAMPLES), "build", "bin", "faultweave")
            for p in check(board, out, binary):
                failed = True
                print("  " + p)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
