// Microbenchmarks of the log scan on the in-memory host: the loop the main
// sequence runs over the upload log (the end-of-file test, then two items),
// and line input over the same bytes.
//
// Each iteration opens the log on a fresh host, scans it to its end and
// closes it; building the host is not timed.  Rates are bytes of log per
// second and nanoseconds per pair of items.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "files/files.h"
#include "files/input/input.h"
#include "host/memory_host.h"

namespace {

using tavik::Files;
using tavik::MemoryHost;

constexpr std::size_t logSize = 64u << 20;
const std::string logName = "C:\\BBS\\UPLOAD.LOG";

enum class Shape { plain, quoted, longNames, lfOnly };

std::string randomName(std::mt19937& rng, std::size_t minLength, std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(minLength, maxLength);
  std::uniform_int_distribution<int> letter(0, 25);
  std::string name(length(rng), 'a');
  for (char& c : name) c = static_cast<char>('a' + letter(rng));
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// About logSize bytes of whole lines of the given shape.
std::string makeLog(Shape shape, std::size_t& pairs) {
  std::mt19937 rng(20261222);
  std::string log;
  log.reserve(logSize + 1024);
  pairs = 0;
  const std::size_t minLength = shape == Shape::longNames ? 100 : 4;
  const std::size_t maxLength = shape == Shape::longNames ? 300 : 12;
  while (log.size() < logSize) {
    const std::string first = randomName(rng, minLength, maxLength);
    const std::string last = randomName(rng, minLength, maxLength);
    if (shape == Shape::quoted) {
      log += '"' + first + "\",\"" + last + '"';
    } else {
      log += first + ',' + last;
    }
    log += shape == Shape::lfOnly ? "\n" : "\r\n";
    ++pairs;
  }
  // Without CRs, n lines hold n + 1 items; keep the count even.
  if (shape == Shape::lfOnly && pairs % 2 == 0) {
    log += "Odd,Line\n";
    ++pairs;
  }
  return log;
}

struct Source {
  explicit Source(Shape shape) : log(makeLog(shape, pairs)) {}
  std::string log;
  std::size_t pairs = 0;
};

// Each log is built once, when a benchmark first asks for it.
const Source& source(Shape shape) {
  switch (shape) {
    case Shape::quoted: {
      static const Source quoted(Shape::quoted);
      return quoted;
    }
    case Shape::longNames: {
      static const Source longNames(Shape::longNames);
      return longNames;
    }
    case Shape::lfOnly: {
      static const Source lfOnly(Shape::lfOnly);
      return lfOnly;
    }
    case Shape::plain:
      break;
  }
  static const Source plain(Shape::plain);
  return plain;
}

void setRates(benchmark::State& state, const Source& s, std::size_t pairs) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.log.size()));
  state.counters["per_pair"] =
      benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The scan loop of the main sequence.
void scanItems(benchmark::State& state, Shape shape) {
  const Source& s = source(shape);
  std::size_t pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<MemoryHost>();
    host->addFile(logName, s.log);
    auto files = std::make_unique<Files>(*host);
    std::string first, last;
    state.ResumeTiming();

    tavik::openChannel(*files, "UPLOAD.LOG", 2, tavik::ChannelMode::Input);
    pairs = 0;
    while (!tavik::endOfFile(*files, 2)) {
      tavik::readItem(*files, 2, first);
      tavik::readItem(*files, 2, last);
      ++pairs;
    }
    tavik::closeChannel(*files, 2);
    benchmark::DoNotOptimize(first.data());
    benchmark::DoNotOptimize(last.data());

    state.PauseTiming();
    files.reset();
    host.reset();
    state.ResumeTiming();
  }
  // An LF-only log runs its lines together, so count the pairs the scan saw.
  setRates(state, s, pairs);
}

// The scan loop as the main sequence runs it: the pairs that lie whole in
// the buffer are gone past and only the last of them stored, then the next
// pair is read with the three statements.
void scanLog(benchmark::State& state, Shape shape) {
  const Source& s = source(shape);
  std::size_t pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<MemoryHost>();
    host->addFile(logName, s.log);
    auto files = std::make_unique<Files>(*host);
    std::string first, last;
    state.ResumeTiming();

    tavik::openChannel(*files, "UPLOAD.LOG", 2, tavik::ChannelMode::Input);
    pairs = 0;
    for (;;) {
      tavik::BufferedPair pair;
      const std::size_t skipped = tavik::skipBufferedPairs(*files, 2, pair);
      if (skipped > 0) {
        tavik::storeItem(pair.first, first);
        tavik::storeItem(pair.last, last);
        pairs += skipped;
      }
      if (tavik::endOfFile(*files, 2)) break;
      tavik::readItem(*files, 2, first);
      tavik::readItem(*files, 2, last);
      ++pairs;
    }
    tavik::closeChannel(*files, 2);
    benchmark::DoNotOptimize(first.data());
    benchmark::DoNotOptimize(last.data());

    state.PauseTiming();
    files.reset();
    host.reset();
    state.ResumeTiming();
  }
  setRates(state, s, pairs);
}

// Line input over the same bytes: the configuration file's reader.
void scanLines(benchmark::State& state, Shape shape) {
  const Source& s = source(shape);
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<MemoryHost>();
    host->addFile(logName, s.log);
    auto files = std::make_unique<Files>(*host);
    std::string line;
    state.ResumeTiming();

    tavik::openChannel(*files, "UPLOAD.LOG", 2, tavik::ChannelMode::Input);
    lines = 0;
    while (!tavik::endOfFile(*files, 2)) {
      tavik::readLine(*files, 2, line);
      ++lines;
    }
    tavik::closeChannel(*files, 2);
    benchmark::DoNotOptimize(line.data());

    state.PauseTiming();
    files.reset();
    host.reset();
    state.ResumeTiming();
  }
  setRates(state, s, lines);
}

BENCHMARK_CAPTURE(scanItems, plain_crlf, Shape::plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanItems, quoted_crlf, Shape::quoted)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanItems, long_names, Shape::longNames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanItems, lf_only, Shape::lfOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanLog, plain_crlf, Shape::plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanLog, quoted_crlf, Shape::quoted)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanLog, long_names, Shape::longNames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanLog, lf_only, Shape::lfOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanLines, plain_crlf, Shape::plain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
