#include "app/main_sequence.h"

#ifdef _WIN32
#include "host/win32_host.h"
using OsHost = tavik::Win32Host;
#else
#include "host/posix_host.h"
using OsHost = tavik::PosixHost;
#endif

int main() {
  OsHost host;
  host.exit(tavik::runTavik(host));
}
