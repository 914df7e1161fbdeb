// tavik with its classifying path forced, for the end-to-end benchmark only:
// TAVIK_SCAN_PATH=avx2, sse2 or scalar picks the path before the run (the
// program itself reads no environment variable).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main_sequence.h"
#include "files/input/pair_scan.h"
#include "host/posix_host.h"

int main() {
  if (const char* wanted = std::getenv("TAVIK_SCAN_PATH")) {
    bool found = false;
    for (tavik::ScanPath p :
         {tavik::ScanPath::avx2, tavik::ScanPath::sse2, tavik::ScanPath::scalar}) {
      if (std::strcmp(wanted, tavik::scanPathName(p)) == 0) found = tavik::useScanPath(p);
    }
    if (!found) {
      std::fprintf(stderr, "tavik_forced_path: no path %s here\n", wanted);
      return 2;
    }
  }
  tavik::PosixHost host;
  tavik::runTavik(host);
}
