// The run's output side under faults: a folder that refuses new files, a full disk, a path whose
// parent is a file, a report path that is a folder. Each gives "Output error: " with the file or
// folder named and a hint, and leaves no partial workbook or temporary file behind; an earlier
// workbook at the same path stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "engine/excel/dfmea_writer.h"
#include "engine/paths.h"
#include "engine/pipeline/pipeline.h"
#include "engine/xlsx/xlsx.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::pipeline;
namespace fs = std::filesystem;

fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

PipelineConfig type_b(const fs::path& output) {
  PipelineConfig config;
  config.input_type = models::InputType::BOM_NETLIST;
  config.bom_csv_path = example("typeb_bom.csv").string();
  config.netlist_path = example("typeb_netlist.csv").string();
  config.output_path = output.string();
  return config;
}

// Names in a folder other than the file-system filler.
std::vector<std::string> left_in(const fs::path& dir) {
  std::vector<std::string> names = fwtest::list_dir(dir);
  std::erase(names, ".filler");
  return names;
}

TEST(PipelineOutputFaults, EachFaultNamesWhatFailedAndLeavesNothingHalfWritten) {
  struct Case {
    const char* name;
    // Prepares `dir`; gives the workbook path, or nothing with a reason to skip.
    std::function<std::optional<fs::path>(const fs::path& dir, std::string& skip)> prepare;
    std::string expected_error;  // prefix; "{dir}" and "{file}" filled in
    std::string expected_hint;
    // false: refused up front, before the inputs are read (a folder that takes no file, or a
    // workbook path that is a folder); a full disk shows only when the workbook is written.
    bool document_made;
  };
  std::unique_ptr<fwtest::UnwritableDir> unwritable;
  std::unique_ptr<fwtest::SmallFilesystem> small;
  const Case cases[] = {
      {"folder refuses new files",
       [&](const fs::path& dir, std::string& skip) -> std::optional<fs::path> {
         unwritable = std::make_unique<fwtest::UnwritableDir>(dir);
         if (!unwritable->ok()) {
           skip = unwritable->reason();
           return std::nullopt;
         }
         return dir / "dfmea.xlsx";
       },
       "Output error: Output directory is not writable: {dir}", "Check write permissions for the output directory",
       false},
      {"disk full",
       [&](const fs::path& dir, std::string& skip) -> std::optional<fs::path> {
         small = std::make_unique<fwtest::SmallFilesystem>(dir, 256 * 1024);
         if (!small->ok()) {
           skip = small->reason();
           return std::nullopt;
         }
         small->fill();
         return dir / "dfmea.xlsx";
       },
       "Output error: Not enough disk space to write {file}", "Free some disk space or choose another output folder",
       true},
      {"parent is a file",
       [](const fs::path& dir, std::string&) -> std::optional<fs::path> {
         fwtest::write_text(dir / "plain", "not a folder");
         return dir / "plain" / "dfmea.xlsx";
       },
       "Output error: Output directory is not writable: {dir}/plain",
       "Check write permissions for the output directory", false},
      {"workbook path is a folder",
       [](const fs::path& dir, std::string&) -> std::optional<fs::path> {
         fs::create_directories(dir / "dfmea.xlsx");
         return dir / "dfmea.xlsx";
       },
       "Output error: Cannot write {file}: it is a folder", "Choose a file name, not an existing folder", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fwtest::TempDir dir;
    std::string skip;
    std::optional<fs::path> output = c.prepare(dir.path(), skip);
    if (!output) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << skip << "\n";
      unwritable.reset();
      small.reset();
      continue;
    }
    PipelineResult r = run_pipeline(type_b(*output));
    EXPECT_FALSE(r.success);
    std::string expected = c.expected_error;
    auto fill = [&](const std::string& key, const std::string& value) {
      if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
    };
    fill("{dir}", dir.path().string());
    fill("{file}", output->string());
    EXPECT_EQ(r.error.substr(0, expected.size()), expected) << r.error;
    EXPECT_EQ(r.error_hint, c.expected_hint);
    EXPECT_TRUE(r.excel_path.empty());
    // Only the write failed: the document was made, unless the target was refused up front.
    EXPECT_EQ(r.document.has_value(), c.document_made);
    if (fs::is_directory(output->parent_path())) {
      std::vector<std::string> left = left_in(output->parent_path());
      for (const auto& name : left) EXPECT_EQ(name, output->filename().string()) << "left behind";
    }
    unwritable.reset();
    small.reset();
  }
}

TEST(PipelineOutputFaults, FailedWriteKeepsTheEarlierWorkbook) {
  fwtest::TempDir dir;
  fwtest::SmallFilesystem small(dir.path(), 512 * 1024);
  if (!small.ok()) GTEST_SKIP() << small.reason();
  fs::path output = dir / "dfmea.xlsx";
  PipelineResult first = run_pipeline(type_b(output));
  ASSERT_TRUE(first.success) << first.error;
  std::string before = fwtest::read_text(output);

  small.fill();
  PipelineResult second = run_pipeline(type_b(output));
  EXPECT_FALSE(second.success);
  EXPECT_EQ(second.error, "Output error: Not enough disk space to write " + output.string());
  // The earlier workbook is whole: same bytes, and it still opens.
  EXPECT_EQ(fwtest::read_text(output), before);
  EXPECT_NO_THROW(xlsx::Workbook::open(output));
  // Besides it only the back-up of the earlier workbook (a second name of the same file).
  EXPECT_EQ(left_in(dir.path()), (std::vector<std::string>{"dfmea.bak.xlsx", "dfmea.xlsx"}));
  EXPECT_EQ(fwtest::read_text(dir / "dfmea.bak.xlsx"), before);
}

TEST(PipelineOutputFaults, ReportThatCannotBeWrittenIsAnOutputError) {
  fwtest::TempDir dir;
  PipelineConfig config = type_b(dir / "dfmea.xlsx");
  fs::create_directories(dir / "summary.md");
  config.report_path = (dir / "summary.md").string();
  PipelineResult r = run_pipeline(config);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Output error: Cannot write " + (dir / "summary.md").string() + ": it is a folder");
  EXPECT_EQ(r.error_hint, "Choose a file name, not an existing folder");
  EXPECT_TRUE(fs::is_directory(dir / "summary.md"));
  EXPECT_TRUE(fs::is_empty(dir / "summary.md"));
}

// The workbook library keeps sheets in temporary files and does not notice a failed write to
// them: with a full /tmp it used to package truncated sheets and report success. The output
// folder here stays on the real disk (reached through a descriptor opened before /tmp was
// covered by a full tmpfs), so the run must either succeed with a whole workbook or fail.
TEST(PipelineOutputFaults, FullTemporaryFolderGivesNoTruncatedWorkbook) {
  // The tmpfs hides whatever lies under /tmp, and the run reads its example and data files from the
  // source tree.
  for (const fs::path& needed : {fwtest::source_dir(), engine::get_data_dir()}) {
    fs::path inside = fs::weakly_canonical(needed).lexically_relative("/tmp");
    if (!inside.empty() && *inside.begin() != "..")
      GTEST_SKIP() << needed << " lies under /tmp, which this test covers with a full file system";
  }
  fwtest::TempDir out;
  int fd = ::open(out.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::path output = fs::path("/proc/self/fd") / std::to_string(fd) / "dfmea.xlsx";
  std::size_t rows = 0;
  {
    fwtest::SmallFilesystem tmp("/tmp", 64 * 1024);
    if (!tmp.ok()) {
      ::close(fd);
      GTEST_SKIP() << tmp.reason();
    }
    tmp.fill();
    PipelineResult r = run_pipeline(type_b(output));
    ASSERT_TRUE(r.success) << r.error;
    ASSERT_TRUE(r.document);
    rows = r.document->rows.size();
  }
  xlsx::Workbook book = xlsx::Workbook::open(out / "dfmea.xlsx");
  // Every row of the run is in the main sheet (the header rows, then one per failure mode), and
  // the run is big enough for its sheets to outgrow the full temporary folder.
  const auto& sheet = book.sheet(0);
  EXPECT_GT(rows, 150u);
  EXPECT_EQ(sheet.max_row(), excel::FIRST_DATA_ROW - 1 + static_cast<int>(rows));
  ::close(fd);
}

}  // namespace
