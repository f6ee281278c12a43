// The library's one count of live objects (providers, filters, credentials,
// class-factory locks): the logon screen may unload the library when it is 0.
#pragma once

#include "Platform/Types.h"

void DllAddRef();
void DllRelease();
LONG DllObjectCount();
