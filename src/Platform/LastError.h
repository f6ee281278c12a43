// The calling thread's last error value, shared by every library of the process.
#pragma once

#include "Types.h"

namespace plat {

DWORD GetLastError();
void SetLastError(DWORD err);

// Maps an errno value to the nearest platform error number.
DWORD ErrorFromErrno(int err);

// Saves the last error on construction and puts it back on destruction.
class LastErrorKeeper {
public:
    LastErrorKeeper() : m_saved(GetLastError()) {}
    ~LastErrorKeeper() { SetLastError(m_saved); }
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    DWORD m_saved;
};

} // namespace plat
