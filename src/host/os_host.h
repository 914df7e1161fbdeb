// The host of the system the program is built for, as OsHost: the one place
// that knows which system that is.
#pragma once

#if defined(TAVIK_DOS)
#include "host/dos_host.h"
namespace tavik {
using OsHost = DosHost;
}
#elif defined(_WIN32)
#include "host/win32_host.h"
namespace tavik {
using OsHost = Win32Host;
}
#else
#include "host/posix_host.h"
namespace tavik {
using OsHost = PosixHost;
}
#endif
