// A synthetic KiCad 8 schematic of a chosen size, written the way eeschema writes (tab-indented,
// one element per line): rows of sensor input channels, each a series resistor, a filter
// capacitor and one half of a dual op-amp buffer, wired, labelled and tied to power symbols.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace fwbench {

namespace detail {

inline std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

inline std::string uuid(std::size_t a, std::size_t b) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%08zx-0000-4000-8000-%012zx", a, b);
  return buf;
}

inline std::string effects(const char* indent, bool hide) {
  std::string i = indent;
  std::string s = i + "(effects\n" + i + "\t(font\n" + i + "\t\t(size 1.27 1.27)\n" + i + "\t)\n";
  if (hide) s += i + "\t(hide yes)\n";
  return s + i + ")\n";
}

inline std::string property(const std::string& name, const std::string& value, double x, double y, bool hide) {
  return "\t\t(property \"" + name + "\" \"" + value + "\"\n\t\t\t(at " + num(x) + " " + num(y) + " 0)\n" +
         effects("\t\t\t", hide) + "\t\t)\n";
}

inline std::string lib_pin(const char* type, double x, double y, int angle, const char* name, const char* number,
                           bool hide = false) {
  std::string s = std::string("\t\t\t\t(pin ") + type + " line" + (hide ? " hide" : "") + "\n\t\t\t\t\t(at " + num(x) +
                  " " + num(y) + " " + std::to_string(angle) + ")\n\t\t\t\t\t(length 2.54)\n";
  s += std::string("\t\t\t\t\t(name \"") + name + "\"\n" + effects("\t\t\t\t\t\t", false) + "\t\t\t\t\t)\n";
  s += std::string("\t\t\t\t\t(number \"") + number + "\"\n" + effects("\t\t\t\t\t\t", false) + "\t\t\t\t\t)\n";
  return s + "\t\t\t\t)\n";
}

inline std::string lib_symbols() {
  std::string s = "\t(lib_symbols\n";
  auto head = [&](const char* name, bool power) {
    s += std::string("\t\t(symbol \"") + name + "\"\n";
    if (power) s += "\t\t\t(power)\n";
    s += "\t\t\t(exclude_from_sim no)\n\t\t\t(in_bom yes)\n\t\t\t(on_board yes)\n";
  };
  head("Device:R", false);
  s += "\t\t\t(symbol \"R_1_1\"\n" + lib_pin("passive", 0, 3.81, 270, "~", "1") + lib_pin("passive", 0, -3.81, 90, "~", "2") +
       "\t\t\t)\n\t\t)\n";
  head("Device:C", false);
  s += "\t\t\t(symbol \"C_1_1\"\n" + lib_pin("passive", 0, 3.81, 270, "~", "1") + lib_pin("passive", 0, -3.81, 90, "~", "2") +
       "\t\t\t)\n\t\t)\n";
  head("Amplifier_Operational:LM2904", false);
  s += "\t\t\t(symbol \"LM2904_1_1\"\n" + lib_pin("input", -7.62, 2.54, 0, "+", "3") + lib_pin("input", -7.62, -2.54, 0, "-", "2") +
       lib_pin("output", 7.62, 0, 180, "~", "1") + "\t\t\t)\n";
  s += "\t\t\t(symbol \"LM2904_2_1\"\n" + lib_pin("input", -7.62, 2.54, 0, "+", "5") + lib_pin("input", -7.62, -2.54, 0, "-", "6") +
       lib_pin("output", 7.62, 0, 180, "~", "7") + "\t\t\t)\n";
  s += "\t\t\t(symbol \"LM2904_0_0\"\n" + lib_pin("power_in", -2.54, 7.62, 270, "V+", "8", true) +
       lib_pin("power_in", -2.54, -7.62, 90, "V-", "4", true) + "\t\t\t)\n\t\t)\n";
  head("power:GND", true);
  s += "\t\t\t(symbol \"GND_1_1\"\n" + lib_pin("power_in", 0, 0, 270, "GND", "1", true) + "\t\t\t)\n\t\t)\n";
  head("power:+5V", true);
  s += "\t\t\t(symbol \"+5V_1_1\"\n" + lib_pin("power_in", 0, 0, 90, "+5V", "1", true) + "\t\t\t)\n\t\t)\n";
  return s + "\t)\n";
}

}  // namespace detail

// About `target_bytes` of schematic text (a little more: whole channels only).
inline std::string generate_kicad_sch(std::size_t target_bytes) {
  using detail::num;
  std::string s = "(kicad_sch\n\t(version 20231120)\n\t(generator \"eeschema\")\n\t(generator_version \"8.0\")\n";
  s += "\t(uuid \"" + detail::uuid(0, 0) + "\")\n\t(paper \"A0\")\n" + detail::lib_symbols();
  std::size_t serial = 0;
  auto place = [&](const char* lib_id, const std::string& ref, const std::string& value, double x, double y, int angle,
                   int unit, const char* footprint) {
    ++serial;
    s += std::string("\t(symbol\n\t\t(lib_id \"") + lib_id + "\")\n\t\t(at " + num(x) + " " + num(y) + " " +
         std::to_string(angle) + ")\n\t\t(unit " + std::to_string(unit) +
         ")\n\t\t(exclude_from_sim no)\n\t\t(in_bom yes)\n\t\t(on_board yes)\n\t\t(dnp no)\n";
    s += "\t\t(uuid \"" + detail::uuid(1, serial) + "\")\n";
    s += detail::property("Reference", ref, x + 2.54, y - 1.27, ref[0] == '#');
    s += detail::property("Value", value, x + 2.54, y + 1.27, false);
    s += detail::property("Footprint", footprint, x, y, true);
    s += detail::property("Datasheet", "~", x, y, true);
    s += "\t\t(pin \"1\"\n\t\t\t(uuid \"" + detail::uuid(2, serial) + "\")\n\t\t)\n";
    s += "\t\t(instances\n\t\t\t(project \"bench\"\n\t\t\t\t(path \"/" + detail::uuid(0, 0) + "\"\n\t\t\t\t\t(reference \"" + ref +
         "\")\n\t\t\t\t\t(unit " + std::to_string(unit) + ")\n\t\t\t\t)\n\t\t\t)\n\t\t)\n\t)\n";
  };
  auto wire = [&](double x1, double y1, double x2, double y2) {
    ++serial;
    s += "\t(wire\n\t\t(pts\n\t\t\t(xy " + num(x1) + " " + num(y1) + ") (xy " + num(x2) + " " + num(y2) +
         ")\n\t\t)\n\t\t(stroke\n\t\t\t(width 0)\n\t\t\t(type default)\n\t\t)\n\t\t(uuid \"" + detail::uuid(3, serial) +
         "\")\n\t)\n";
  };
  auto label = [&](const std::string& name, double x, double y) {
    ++serial;
    s += "\t(label \"" + name + "\"\n\t\t(at " + num(x) + " " + num(y) + " 0)\n\t\t(fields_autoplaced yes)\n" +
         detail::effects("\t\t", false) + "\t\t(uuid \"" + detail::uuid(4, serial) + "\")\n\t)\n";
  };

  std::size_t channel = 0;
  int pwr = 0;
  while (s.size() < target_bytes) {
    // 40 channels per row, 40.64 mm apart; rows 50.8 mm apart.
    double x = 25.4 + 40.64 * static_cast<double>(channel % 40);
    double y = 25.4 + 50.8 * static_cast<double>(channel / 40);
    std::string n = std::to_string(channel + 1);
    // Series resistor lying horizontally: pin 1 at x - 3.81, pin 2 at x + 3.81.
    place("Device:R", "R" + n, "10k", x, y, 90, 1, "Resistor_SMD:R_0603_1608Metric");
    wire(x - 3.81, y, x - 10.16, y);
    label("SENS_IN" + n, x - 10.16, y);
    // Filter capacitor below the resistor's output, to ground.
    place("Device:C", "C" + n, "100nF", x + 7.62, y + 7.62, 0, 1, "Capacitor_SMD:C_0603_1608Metric");
    wire(x + 3.81, y, x + 15.24, y);            // resistor output to the buffer input
    wire(x + 7.62, y, x + 7.62, y + 3.81);      // T onto the middle of that wire
    place("power:GND", "#PWR" + std::to_string(++pwr), "GND", x + 7.62, y + 11.43, 0, 1, "");
    // One half of a dual op-amp as a voltage follower.
    std::string u = "U" + std::to_string(channel / 2 + 1);
    bool second = channel % 2 == 1;
    place("Amplifier_Operational:LM2904", u, "LM2904", x + 22.86, y + 2.54, 0, second ? 2 : 1,
          "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm");
    wire(x + 30.48, y + 2.54, x + 33.02, y + 2.54);
    label("SENS_BUF" + n, x + 33.02, y + 2.54);
    if (channel % 8 == 0) place("power:+5V", "#PWR" + std::to_string(++pwr), "+5V", x - 3.81, y - 5.08, 0, 1, "");
    ++channel;
  }
  s += "\t(sheet_instances\n\t\t(path \"/\"\n\t\t\t(page \"1\")\n\t\t)\n\t)\n)\n";
  return s;
}

}  // namespace fwbench
