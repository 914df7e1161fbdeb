// One whole run on the in-memory host.
//
// Input layout: byte 0 holds flags, the rest is split at each "|||" into the
// configuration, the log and the target, in that order (missing parts are
// empty).
//   bit 0: Tavik.cfg is the configuration part as given; otherwise it names
//          LOG.TXT and ACK.TXT (or LOG.TXT twice with bit 2).
//   bit 1: ACK.TXT exists, holding the target part; otherwise it is missing.
//   bit 2: with bit 0 clear, the target is the log itself.
//   bits 3 and 4: the classifying path of the log scan's pass: 0 the best
//          the processor has, 1 scalar, 2 SSE2, 3 AVX2 (the best where the
//          build or the processor has no such path).
// The run must end; a report must be well formed and, for the log's own
// errors, the one the model of the text rules (tests/common/text_model.h) predicts; a failure
// before the target's open must leave every file as it was; and a good run
// must have appended exactly the acknowledgement line for the last pair of
// items, at the place the Append rules give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/main_sequence.h"
#include "common/raise.h"
#include "common/text_model.h"
#include "files/input/pair_scan.h"
#include "host/memory_host.h"
#include "runtime/run_time_error.h"

namespace {

using tavik::model::TextReader;

const std::string configName = "C:\\BBS\\TAVIK.CFG";
const std::string logName = "C:\\BBS\\LOG.TXT";
const std::string targetName = "C:\\BBS\\ACK.TXT";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "whole_run: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

std::string hex4(unsigned v) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", v & 0xFFFFu);
  return text;
}

std::string report(std::string_view message, tavik::StepLocation at) {
  return "\r\n" + std::string(message) + " in module TAVIK    at address " +
         hex4(tavik::fixedCodeBase) + ":" + hex4(at) + "\r\n";
}

// The location of the first report in the output, if it has one.
std::optional<unsigned> reportedLocation(const std::string& out) {
  const std::size_t at = out.find(" at address ");
  if (at == std::string::npos) return std::nullopt;
  const std::string hex = out.substr(at + 12 + 5, 4);
  return static_cast<unsigned>(std::strtoul(hex.c_str(), nullptr, 16));
}

// What a good run appends, with the names of the last pair.
std::string acknowledgement(const std::string& first, const std::string& last) {
  const long pad = 41L - 2L * static_cast<long>(first.size()) - static_cast<long>(last.size());
  return " Uploaded by " + first + " " + last + "..Thanks for the upload, " + first +
         std::string(pad > 0 ? static_cast<std::size_t>(pad) : 0, ' ') + ".\r\n";
}

// The file after appending `text` to `before` (nothing when it was missing):
// the new text starts at the first 0x1A among the last 128 bytes, or at the
// end, and the file ends with it.
std::string appended(const std::optional<std::string>& before, const std::string& text) {
  if (!before) return text;
  const std::size_t window = before->size() >= 128 ? before->size() - 128 : 0;
  const std::size_t mark = before->find('\x1A', window);
  return before->substr(0, mark) + text;
}

// How the log scan ends: the names of the last pair, or the error and where.
struct Scan {
  int error = 0;
  tavik::StepLocation at = 0;
  std::string first, last;
};

Scan scanLog(const std::string& log) {
  TextReader reader(log, false);
  Scan s;
  while (!reader.endOfFile()) {
    const auto a = reader.readItem();
    if (a.error) return {a.error, tavik::readFirstName, {}, {}};
    s.first = a.text;
    const auto b = reader.readItem();
    if (b.error) return {b.error, tavik::readLastName, {}, {}};
    s.last = b.text;
  }
  return s;
}

std::optional<std::string> contents(const tavik::MemoryHost& host, const std::string& name) {
  const tavik::MemoryHost::File* f = host.file(name);
  return f ? std::optional<std::string>(f->data) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string parts[3];
  for (std::string& part : parts) {
    const std::size_t cut = rest.find("|||");
    part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 3);
  }
  static const tavik::ScanPath best = tavik::scanPath();
  constexpr tavik::ScanPath named[4] = {tavik::ScanPath::scalar, tavik::ScanPath::scalar,
                                        tavik::ScanPath::sse2, tavik::ScanPath::avx2};
  const unsigned path = (flags >> 3) & 3;
  if (path == 0 || !tavik::useScanPath(named[path])) tavik::useScanPath(best);
  const bool rawConfig = (flags & 1) != 0;
  const bool targetIsLog = !rawConfig && (flags & 4) != 0;
  const std::string config = rawConfig     ? parts[0]
                             : targetIsLog ? "LOG.TXT\r\nLOG.TXT\r\n"
                                           : "log.txt\r\nAck.Txt\r\n";

  tavik::MemoryHost host;
  host.addFile(configName, config);
  host.addFile(logName, parts[1]);
  if (flags & 2) host.addFile(targetName, parts[2]);
  const auto logBefore = contents(host, logName);
  const auto targetBefore = contents(host, targetName);

  const int status = tavik::exitStatus([&] { tavik::runTavik(host); });
  const std::string& out = host.output();
  require(host.openHandles() == 0, "a file was left open");
  require(status == (out.empty() ? 0 : 1), "exit status does not match the output");

  if (!out.empty()) {
    const auto at = reportedLocation(out);
    require(at.has_value(), "report without a location");
    require(out.size() >= 2 && out.substr(out.size() - 2) == "\r\n", "report without a line end");
    if (*at < tavik::openTarget) {
      require(contents(host, configName) == config, "failed run changed the configuration");
      require(contents(host, logName) == logBefore, "failed run changed the log");
      require(contents(host, targetName) == targetBefore, "failed run touched the target");
    }
  }
  if (rawConfig) {
    // Unless the two lines happen to name the two files, only the checks
    // above apply.
    TextReader lines(config, false);
    const auto one = lines.readLine(), two = lines.readLine();
    auto upper = [](std::string s) {
      for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      return s;
    };
    if (one.error || two.error || upper(one.text) != "LOG.TXT" || upper(two.text) != "ACK.TXT")
      return 0;
  }

  require(contents(host, configName) == config, "the configuration changed");
  const Scan scan = scanLog(parts[1]);
  if (scan.error) {
    const char* message = scan.error == 5 ? "Illegal function call" : "Input past end of file";
    require(out == report(message, scan.at), "log error differs from the model");
    return 0;
  }
  require(out.empty(), "a good log gave a report");
  const std::string line = acknowledgement(scan.first, scan.last);
  if (targetIsLog) {
    require(contents(host, logName) == appended(logBefore, line),
            "wrong bytes appended to the log");
  } else {
    require(contents(host, logName) == logBefore, "the log changed");
    require(contents(host, targetName) == appended(targetBefore, line),
            "wrong bytes appended to the target");
  }
  return 0;
}
