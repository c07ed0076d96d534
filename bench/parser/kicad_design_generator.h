// A synthetic hierarchical KiCad 8 design: a root sheet with `sheets` sub-sheet symbols, each its
// own file of sensor input channels (series resistor, filter capacitor to ground); the first
// eight inputs of every sheet come in through hierarchical labels and sheet pins.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/parser/kicad_sch_generator.h"

namespace fwbench {

// Writes root.kicad_sch and sheet_<i>.kicad_sch into `dir` with `components_per_sheet` parts
// each (rounded down to whole channels); returns the root's path.
inline std::filesystem::path write_kicad_design(const std::filesystem::path& dir, std::size_t sheets,
                                                std::size_t components_per_sheet) {
  using detail::num;
  const std::string root_uuid = detail::uuid(0, 0);
  std::string root = "(kicad_sch\n\t(version 20231120)\n\t(generator \"eeschema\")\n\t(generator_version \"8.0\")\n";
  root += "\t(uuid \"" + root_uuid + "\")\n\t(paper \"A0\")\n" + detail::lib_symbols();
  std::size_t serial = 0;
  for (std::size_t i = 0; i < sheets; ++i) {
    const std::string sheet_uuid = detail::uuid(9, i + 1);
    const std::string path = "/" + root_uuid + "/" + sheet_uuid;
    std::string s = "(kicad_sch\n\t(version 20231120)\n\t(generator \"eeschema\")\n\t(generator_version \"8.0\")\n";
    s += "\t(uuid \"" + detail::uuid(8, i + 1) + "\")\n\t(paper \"A0\")\n" + detail::lib_symbols();
    auto place = [&](const char* lib_id, const std::string& ref, const std::string& value, double x, double y,
                     int angle, const char* footprint) {
      ++serial;
      s += std::string("\t(symbol\n\t\t(lib_id \"") + lib_id + "\")\n\t\t(at " + num(x) + " " + num(y) + " " +
           std::to_string(angle) + ")\n\t\t(unit 1)\n\t\t(in_bom yes)\n\t\t(on_board yes)\n";
      s += "\t\t(uuid \"" + detail::uuid(1, serial) + "\")\n";
      s += detail::property("Reference", ref, x + 2.54, y - 1.27, ref[0] == '#');
      s += detail::property("Value", value, x + 2.54, y + 1.27, false);
      s += detail::property("Footprint", footprint, x, y, true);
      s += "\t\t(instances\n\t\t\t(project \"bench\"\n\t\t\t\t(path \"" + path + "\"\n\t\t\t\t\t(reference \"" + ref +
           "\")\n\t\t\t\t\t(unit 1)\n\t\t\t\t)\n\t\t\t)\n\t\t)\n\t)\n";
    };
    auto wire = [&](double x1, double y1, double x2, double y2) {
      s += "\t(wire\n\t\t(pts\n\t\t\t(xy " + num(x1) + " " + num(y1) + ") (xy " + num(x2) + " " + num(y2) +
           ")\n\t\t)\n\t\t(stroke\n\t\t\t(width 0)\n\t\t\t(type default)\n\t\t)\n\t)\n";
    };
    auto label = [&](const char* kind, const std::string& name, double x, double y) {
      s += std::string("\t(") + kind + " \"" + name + "\"\n" + (kind[0] == 'h' ? "\t\t(shape input)\n" : "") +
           "\t\t(at " + num(x) + " " + num(y) + " 0)\n" + detail::effects("\t\t", false) + "\t)\n";
    };
    const std::size_t channels = components_per_sheet / 2;
    for (std::size_t c = 0; c < channels; ++c) {
      double x = 25.4 + 40.64 * static_cast<double>(c % 40);
      double y = 25.4 + 50.8 * static_cast<double>(c / 40);
      std::string n = std::to_string(i * 1000 + c + 1);
      place("Device:R", "R" + n, "10k", x, y, 90, "Resistor_SMD:R_0603_1608Metric");
      wire(x - 3.81, y, x - 10.16, y);
      label(c < 8 ? "hierarchical_label" : "label", "IN" + std::to_string(c), x - 10.16, y);
      place("Device:C", "C" + n, "100nF", x + 7.62, y + 7.62, 0, "Capacitor_SMD:C_0603_1608Metric");
      wire(x + 3.81, y, x + 15.24, y);
      wire(x + 7.62, y, x + 7.62, y + 3.81);
      label("label", "OUT" + std::to_string(c), x + 15.24, y);
      place("power:GND", "#PWR" + n, "GND", x + 7.62, y + 11.43, 0, "");
    }
    s += ")\n";
    std::ofstream(dir / ("sheet_" + std::to_string(i) + ".kicad_sch"), std::ios::binary) << s;

    // The sheet symbol on the root, its eight input pins wired to global inputs.
    double sx = 25.4 + 60.96 * static_cast<double>(i % 5);
    double sy = 25.4 + 50.8 * static_cast<double>(i / 5);
    root += "\t(sheet\n\t\t(at " + num(sx) + " " + num(sy) + ")\n\t\t(size 30.48 25.4)\n\t\t(uuid \"" + sheet_uuid +
            "\")\n" + detail::property("Sheetname", "Sensors" + std::to_string(i), sx, sy - 1, false) +
            detail::property("Sheetfile", "sheet_" + std::to_string(i) + ".kicad_sch", sx, sy + 26, false);
    std::string wires;
    for (int p = 0; p < 8; ++p) {
      double py = sy + 2.54 * (p + 1);
      root += "\t\t(pin \"IN" + std::to_string(p) + "\" input\n\t\t\t(at " + num(sx) + " " + num(py) + " 180)\n" +
              detail::effects("\t\t\t", false) + "\t\t)\n";
      wires += "\t(wire\n\t\t(pts\n\t\t\t(xy " + num(sx - 7.62) + " " + num(py) + ") (xy " + num(sx) + " " + num(py) +
               ")\n\t\t)\n\t)\n";
      wires += "\t(global_label \"AIN" + std::to_string(i) + "_" + std::to_string(p) +
               "\"\n\t\t(shape input)\n\t\t(at " + num(sx - 7.62) + " " + num(py) + " 180)\n" +
               detail::effects("\t\t", false) + "\t)\n";
    }
    root += "\t\t(instances\n\t\t\t(project \"bench\"\n\t\t\t\t(path \"/" + root_uuid + "\"\n\t\t\t\t\t(page \"" +
            std::to_string(i + 2) + "\")\n\t\t\t\t)\n\t\t\t)\n\t\t)\n\t)\n" + wires;
  }
  root += "\t(sheet_instances\n\t\t(path \"/\"\n\t\t\t(page \"1\")\n\t\t)\n\t)\n)\n";
  std::ofstream(dir / "root.kicad_sch", std::ios::binary) << root;
  return dir / "root.kicad_sch";
}

}  // namespace fwbench
