#include "app/check.h"
#include "app/command_line.h"
#include "app/file_report.h"
#include "app/main_sequence.h"
#include "host/os_host.h"

int main(int argc, char** argv) {
  tavik::OsHost host;
  const std::span<const char* const> arguments(argv + 1, argc > 0 ? argc - 1 : 0);
  const tavik::CommandLine line = tavik::parseCommandLine(arguments);
  if (auto status = tavik::answerCommandLine(host, line)) host.exit(*status);
  // The line after a report that names the file, where the host has one: on
  // a host without, the code that writes it is not even linked.
  const auto nameFile = host.namesFilesAfterReports() ? tavik::nameFileAfterReport : nullptr;
  if (line.action == tavik::Action::check) tavik::runCheck(host, nameFile);
  tavik::Job job;
  if (line.action == tavik::Action::record) job = {tavik::JobKind::record, line.first, line.last};
  tavik::runTavik(host, job, nameFile);
}
