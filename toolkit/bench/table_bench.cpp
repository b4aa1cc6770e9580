// The selectable table with 1,000 and 10,000 rows of ten short texts, as the account tables show
// them: the model reset (columns sized to contents), and the reset followed by the first paint of
// a window-sized table. Run with QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "kovrel/toolkit/selectable_table.h"

using kovrel::toolkit::ColumnSizing;
using kovrel::toolkit::SelectableTable;

namespace {

// Nine headings, in the same order as the nine texts that makeRows puts into each row.
const QStringList kHeadings{"Domain Admin", "Domain", "First Name", "Middle Name", "Last Name",
                            "Email",        "Mobile", "Country",    "UID"};

// Texts carry the row number, so rows differ; only the country repeats, row 195 showing "Country
// 0" again.
std::vector<QStringList> makeRows(int count) {
  std::vector<QStringList> rows;
  rows.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const QString n = QString::number(i);
    rows.push_back({"Yes", "company" + n + ".com", "First" + n, "N/A", "Last" + n, "user" + n + "@company" + n + ".com",
                    "+1 555 " + n, "Country " + QString::number(i % 195), "uid-" + n + "-0123456789abcdef"});
  }
  return rows;
}

// The table is never shown or painted here. Rows are built before the loop, so the timing leaves
// out their creation.
void reset(benchmark::State& state) {
  SelectableTable table;
  table.resize(1280, 720);
  table.setColumnSizing(ColumnSizing::contents);
  table.tableModel().setHeadings(kHeadings);
  const std::vector<QStringList> rows = makeRows(int(state.range(0)));
  for (auto _ : state) {
    table.tableModel().setRows(rows);
    benchmark::ClobberMemory();
  }
}

// Painting goes into an image of the table's size, so each round includes a full render and not
// just a scheduled repaint.
void resetAndFirstPaint(benchmark::State& state) {
  SelectableTable table;
  table.resize(1280, 720);
  table.setColumnSizing(ColumnSizing::contents);
  table.tableModel().setHeadings(kHeadings);
  table.show();
  QImage frame(table.size(), QImage::Format_ARGB32_Premultiplied);
  const std::vector<QStringList> rows = makeRows(int(state.range(0)));
  for (auto _ : state) {
    table.tableModel().setRows(rows);
    table.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
}

}  // namespace

// Each Arg is the row count that the functions read as range(0).
BENCHMARK(reset)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(resetAndFirstPaint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform when constructed; a value already set
  // is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so what is left is a mistake and ends the run with
  // code 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
