// The trace log.
#pragma once

#include "Platform/Types.h"

class CCommLog {
public:
    enum Level : int { ZEV_ERR = 1, ZEV_WARNING = 2, ZEV_INFO = 3, ZEV_DEBUG = 4 };
};

extern "C" {
// Reads the trace settings and opens the log; 0 on success.
int ZEVDbgLog_Initialize();
// Writes one line. The format understands %s (a wide string), %S (a narrow
// string), %d, %u, %x, %X, %c and %% with optional width and '-'/'0' flags.
void ZEVDbgLog_PutLog(int moduleId, const WCHAR* moduleName, int level, const WCHAR* format, ...);
// Waits until every line written so far is in the file.
void ZEVDbgLog_Flush();
void ZEVDbgLog_Terminate();
}
