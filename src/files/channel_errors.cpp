#include "files/files.h"
#include "runtime/run_time_error.h"

namespace tavik {

namespace {

// Hardware failures take their own row whatever the operation.
std::uint8_t hardwareError(Fault fault) {
  switch (fault) {
    case Fault::writeProtected:
      return permissionDenied;
    case Fault::unknownUnit:
      return deviceUnavailable;
    case Fault::outOfPaper:
      return outOfPaper;
    case Fault::writeFault:
      return deviceFault;
    case Fault::deviceNotReady:
      return deviceTimeout;
    case Fault::driveNotReady:
      return diskNotReady;
    case Fault::badMedia:
      return diskMediaError;
    default:
      return deviceIoError;
  }
}

std::uint8_t openError(Fault fault, Operation op) {
  switch (fault) {
    case Fault::sharing:
      return permissionDenied;
    case Fault::pathNotFound:
      return pathNotFound;
    case Fault::accessDenied:
      return pathFileAccessError;
    case Fault::directoryFull:
      if (op == Operation::create) return tooManyFiles;
      break;
    default:
      break;
  }
  // A missing file, or any other failure of the open: an Input open reports
  // it as not found, the opens an Append channel makes as an access error.
  return op == Operation::openInput ? fileNotFound : pathFileAccessError;
}

}  // namespace

namespace {

std::uint8_t numberFor(Fault fault, Operation op, bool device) {
  if (isHardwareFault(fault)) return hardwareError(fault);
  switch (op) {
    case Operation::openInput:
    case Operation::openAppend:
    case Operation::create:
      return openError(fault, op);
    case Operation::seek:
      return badRecordNumber;
    case Operation::rawTransfer:
      return deviceIoError;
    case Operation::read:
    case Operation::write:
    case Operation::close:
    case Operation::setLength:
      if (device) return deviceIoError;
      return fault == Fault::sharing ? permissionDenied : pathFileAccessError;
  }
  return pathFileAccessError;
}

}  // namespace

std::uint8_t errorFor(Fault fault, Operation op, bool device) {
  const std::uint8_t number = numberFor(fault, op, device);
  noteRefusalError(number);
  return number;
}

}  // namespace tavik
