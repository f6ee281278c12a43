#include "ZevaProviderDll.h"

#include "Common/ZevaUtil.h"
#include "ZevaClassFactory.h"
#include "ZevaDllObjectCount.h"
#include "ZevaProvider.h"

namespace {

// Every trace line and security-log record of the library carries the
// provider's product id.
struct ModuleIdentity {
    ModuleIdentity() { g_ZevaUtil.SetModuleId(ZEVA_PROVIDER_MODULE_ID); }
};
const ModuleIdentity s_moduleIdentity;

} // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_ZevaProvider)
        return CLASS_E_CLASSNOTAVAILABLE;
    return ZevaClassFactory::Create(riid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() {
    return DllObjectCount() == 0 ? S_OK : S_FALSE;
}
