// The text side of a language switch: the display line of every stored entry.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/sample_lines.h"
#include "ui/model/log_model.h"

static void BM_DisplayTextOfAllEntries(benchmark::State& state) {
  std::vector<mendaro::ui::LogEntry> entries;
  for (int i = 0; i < state.range(0); ++i)
    entries.push_back(mendaro::ui::MakeLogEntry(12, 0, 0, bench::SampleLine(i), L""));
  for (auto _ : state) {
    std::wstring all;
    for (const auto& e : entries) all += mendaro::ui::RenderedLogLine(e, true);
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_DisplayTextOfAllEntries)->Arg(5000)->Unit(benchmark::kMillisecond);
