// Microbenchmarks of the log scan on the in-memory host: scanLog, the
// function the main sequence runs over the upload log, on 16 MB logs of each
// shape, with each classifying path the processor has.
//
// Each iteration scans the log on a fresh host; building the host is not
// timed.  Rates are bytes of log per second and nanoseconds per pair; the
// counters named after the ways are the buffers each way took in a scan
// (of 32,768 in 16 MB; the rest went to the statements).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/main_sequence.h"
#include "common/log_shapes.h"
#include "common/text_model.h"
#include "files/input/pair_scan.h"
#include "host/memory_host.h"

namespace {

using tavik::logs::Shape;

constexpr std::size_t logSize = 16u << 20;
const std::string logName = "C:\\BBS\\UPLOAD.LOG";

struct Source {
  std::string log;
  std::size_t pairs = 0;
};

// Each log is built once, when a benchmark first asks for it; its pairs are
// counted by the model.
const Source& source(Shape shape) {
  static std::map<Shape, Source> made;
  auto [at, fresh] = made.try_emplace(shape);
  if (fresh) {
    at->second.log = tavik::logs::LogMaker(20261222).log(shape, logSize);
    tavik::model::TextReader reader(at->second.log);
    while (!reader.endOfFile()) {
      reader.readItem();
      reader.readItem();
      ++at->second.pairs;
    }
  }
  return at->second;
}

void scanLog(benchmark::State& state, Shape shape, tavik::ScanPath path) {
  if (!tavik::useScanPath(path)) {
    state.SkipWithError("the processor has no such path");
    return;
  }
  const Source& s = source(shape);
  std::uint64_t before[tavik::scanWays];
  for (std::size_t w = 0; w < tavik::scanWays; ++w) {
    before[w] = tavik::buffersTaken(static_cast<tavik::ScanWay>(w));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<tavik::MemoryHost>();
    host->addFile(logName, s.log);
    auto run = std::make_unique<tavik::Run>(*host);
    tavik::Names names;
    names.logFileName = "UPLOAD.LOG";
    state.ResumeTiming();

    tavik::scanLog(*run, names, true);
    benchmark::DoNotOptimize(names.firstName.data());
    benchmark::DoNotOptimize(names.lastName.data());

    state.PauseTiming();
    run.reset();
    host.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.log.size()));
  // The buffers each way took, per scan; the rest went to the statements.
  static constexpr const char* wayNames[tavik::scanWays] = {
      "automaton",     "words",       "quote_free",        "against_ends",
      "beside_quotes", "data_quotes", "data_quotes_no_cr", "data_quotes_blanks"};
  for (std::size_t w = 0; w < tavik::scanWays; ++w) {
    const std::uint64_t taken = tavik::buffersTaken(static_cast<tavik::ScanWay>(w)) - before[w];
    if (taken != 0) {
      state.counters[wayNames[w]] =
          benchmark::Counter(static_cast<double>(taken) / static_cast<double>(state.iterations()));
    }
  }
  state.counters["per_pair"] = benchmark::Counter(
      static_cast<double>(s.pairs),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerAll() {
  for (tavik::ScanPath path :
       {tavik::ScanPath::avx2, tavik::ScanPath::sse2, tavik::ScanPath::scalar}) {
    for (Shape shape : tavik::logs::allShapes) {
      const std::string name = std::string("scanLog/") + tavik::scanPathName(path) + "/" +
                               std::string(tavik::logs::shapeName(shape));
      benchmark::RegisterBenchmark(name.c_str(), scanLog, shape, path)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
