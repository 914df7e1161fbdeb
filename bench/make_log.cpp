// Writes an upload log of one shape to standard output, for bench/run:
//   make_log SHAPE BYTES [SEED]
// SHAPE is one of the names of tests/common/log_shapes.h (plain, quoted,
// mixed, spaced, long_names, lf_only, indented, quoted_comma, blank_quoted,
// cr_only, quoted_lf, tab_quoted, blank_quoted_lf); the log holds whole
// lines, about BYTES of them.  The number of pairs it holds goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log_shapes.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_log SHAPE BYTES [SEED]\n");
    return 2;
  }
  const std::string wanted = argv[1];
  const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);
  for (tavik::logs::Shape shape : tavik::logs::allShapes) {
    if (tavik::logs::shapeName(shape) != wanted) continue;
    tavik::logs::LogMaker maker(seed);
    // Written in pieces, so that a log of 1 GB needs no 1 GB string.
    std::string text;
    std::size_t written = 0, lines = 0;
    while (written + text.size() < bytes || tavik::logs::LogMaker::wantsAnotherLine(shape, lines)) {
      if (text.size() >= (1u << 16)) {
        written += std::fwrite(text.data(), 1, text.size(), stdout);
        text.clear();
      }
      text += maker.line(shape);
      ++lines;
    }
    if (tavik::logs::LogMaker::endsWithoutLf(shape)) text.pop_back();
    std::fwrite(text.data(), 1, text.size(), stdout);
    const std::size_t pairs = tavik::logs::LogMaker::pairsIn(shape, lines);
    std::fprintf(stderr, "pairs %zu\n", pairs);
    return 0;
  }
  std::fprintf(stderr, "make_log: no shape %s\n", argv[1]);
  return 2;
}
