#include "app/command_line.h"
#include "app/main_sequence.h"

#ifdef _WIN32
#include "host/win32_host.h"
using OsHost = tavik::Win32Host;
#else
#include "host/posix_host.h"
using OsHost = tavik::PosixHost;
#endif

int main(int argc, char** argv) {
  OsHost host;
  const std::span<const char* const> arguments(argv + 1, argc > 0 ? argc - 1 : 0);
  if (auto status = tavik::answerCommandLine(host, arguments)) host.exit(*status);
  tavik::runTavik(host);
}
