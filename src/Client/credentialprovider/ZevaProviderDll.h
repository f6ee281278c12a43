// What the library exports: the logon screen finds these two by name.
#pragma once

#include "Platform/CredUi.h"

extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
}
