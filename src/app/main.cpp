#include "app/check.h"
#include "app/command_line.h"
#include "app/main_sequence.h"
#include "host/os_host.h"

int main(int argc, char** argv) {
  tavik::OsHost host;
  const std::span<const char* const> arguments(argv + 1, argc > 0 ? argc - 1 : 0);
  const tavik::CommandLine line = tavik::parseCommandLine(arguments);
  if (auto status = tavik::answerCommandLine(host, line)) host.exit(*status);
  if (line.action == tavik::Action::check) tavik::runCheck(host);
  tavik::Job job;
  if (line.action == tavik::Action::record) job = {tavik::JobKind::record, line.first, line.last};
  tavik::runTavik(host, job);
}
