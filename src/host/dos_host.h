// The DOS host: tavik's seam to DOS, through INT 21h.
//
// Resolved names go to DOS as they stand ("C:\BBS\ACK.TXT"), but with a
// backslash for each separator, and DOS's answer is the host's answer; only a
// name with an empty part or a separator at its end is answered by the host
// itself, as the other hosts answer it.  Calls newer than the running version
// are never made: the cause of a refusal comes from the extended error (59h)
// only on DOS 3 and later, a create that must not truncate uses 5Bh there and
// an existence test before 3Ch below, and the lock (5Ch) is tried only on DOS
// 3 and later, where it works when SHARE is loaded.  A critical-error handler
// (INT 24h) answers every hardware failure by abandoning the call, so that
// DOS never asks "Abort, Retry, Fail?", and the failure it noted becomes the
// call's Fault.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace tavik {

// A DOS error code (the value a call leaves in AX, or the extended error of
// 59h) sorted into the conditions the error rules tell apart.  `device`: the
// call was on a character device, where "not ready" is a device timeout.
Fault faultFromDosError(std::uint16_t code, bool device);

// What the INT 24h handler noted, sorted likewise: the error code it was
// given (DI) and whether a character device rather than a disk failed.
Fault faultFromCriticalError(std::uint8_t code, bool device);

// What one INT 21h call gave (dos_host.cpp).
struct DosAnswer;

class DosHost final : public Host, public StartUp, public Devices {
 public:
  // Reads the DOS version and, on DOS 2 and later, installs the
  // critical-error handler.
  DosHost();

  OpenResult openRead(const ResolvedName& name) override;
  OpenResult openReadWrite(const ResolvedName& name) override;
  Fault create(const ResolvedName& name) override;
  Fault close(FileHandle file) override;

  TransferResult read(FileHandle file, unsigned char* data, std::size_t size) override;
  TransferResult write(FileHandle file, const unsigned char* data, std::size_t size) override;

  PositionResult seek(FileHandle file, std::int64_t offset) override;
  PositionResult seekEnd(FileHandle file) override;
  Fault setLength(FileHandle file, std::int64_t length) override;
  void writeAtEnd(FileHandle file) override;
  Fault commit(FileHandle file) override;

  Fault lock(FileHandle file, LockMode mode, std::chrono::milliseconds bound) override;
  void unlock(FileHandle file) override;

  bool isCharacterDevice(FileHandle file) override;
  Fault setRawTransfer(FileHandle file) override;

  char currentDrive() override;
  std::optional<std::string> currentDirectory(char drive) override;

  bool inputIsConsole() override;
  bool outputIsConsole() override;
  void writeOutput(char c) override;
  void pause() override;
  void discardKeysAndWaitForKey() override;
  bool writeText(Stream stream, std::string_view text) override;
  Fault changeDirectory(const std::string& directory) override;

  std::uint16_t codeBase() override;
  [[noreturn]] void exit(int status) override;

  SystemCheck checkSystem() override;
  void switchOffBreakChecking() override;
  void restoreBreakChecking() override;
  OpenResult openDevice(Device device, bool forWriting) override;
  // A report stays exactly as it always was: no line after it.
  bool namesFilesAfterReports() override { return false; }
  // DOS looks the resolved name up as it is; it keeps no cause beyond the
  // error code, and no right to write but what an open finds.
  std::string hostPath(const ResolvedName& name, bool) override { return name.text; }
  std::string refusalCause() override { return {}; }
  Fault checkWriteAccess(const ResolvedName&) override { return Fault::none; }

 private:
  // Version as major * 100 + minor: 210 for DOS 2.10, 330 for 3.30.
  bool atLeast(unsigned version) const { return version_ >= version; }
  // A resolved name as DOS is handed it.
  class Name;
  Fault directoryNameFault(Name& name);
  OpenResult open(const char* name, std::uint16_t function);
  bool lockRegion(std::uint16_t handle, std::uint16_t first, std::uint16_t count, Fault& fault);
  Fault faultOf(const DosAnswer& answer, bool device);
  std::uint16_t deviceInformation(FileHandle file, bool& ok);

  unsigned version_ = 0;
  bool breakSaved_ = false;
  std::uint8_t savedBreak_ = 0;

  // Device information found before setRawTransfer changed it, put back at
  // close; and the handles holding the append lock.
  static constexpr int trackedHandles = 32;
  std::uint16_t savedDeviceInformation_[trackedHandles] = {};
  bool deviceInformationSaved_[trackedHandles] = {};
  // The lock held through each handle: the first byte and the count of
  // bytes of the lock region (none when count is 0).
  std::uint16_t lockFirst_[trackedHandles] = {};
  std::uint16_t lockCount_[trackedHandles] = {};
};

}  // namespace tavik
