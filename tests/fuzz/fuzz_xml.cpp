// The XML readers on any text: the policy, profile and import parsers must
// accept or refuse it cleanly; a document they accept must give an XML text
// that parses again, and an accepted import file must split into a profile and
// policy files that parse again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaPolicy.h"
#include "Store/CZevaProfile.h"
#include "Store/CZevaUserPolicy.h"
#include "Store/CZevaXmlCommon.h"
#include "support/MachineRoot.h"

namespace {

const std::u16string kInstallDir = u"C:\\zeva";

// Built once per process by the static below: it sets the client key and install folder, creates
// the policy folder that WriteXmlPolicy writes into, and points _ComManager at this manager.
struct Machine {
    zevatest::MachineRoot root;
    CZevaComManager comManager;
    Machine() {
        const BYTE key[32] = {0x24, 0x71};
        comManager.SetClientKey(key);
        comManager.SetInstallDirPath(kInstallDir);
        plat::fs::CreateDirectories(kInstallDir + u"\\bin\\data\\policy");
        _ComManager = &comManager;
        g_ZevaUtil.ReopenLog();
    }
};

// A failed parse calls abort, so the fuzzer records the input as a crash.
void RequireParses(const std::u16string& text) {
    pugi::xml_document document;
    if (CZevaXmlCommon::LoadDocument(document, text) != S_OK)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the machine root and manager are shared by every input of the run.
    static Machine machine;
    const std::u16string text =
        plat::text::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));

    CZevaPolicy policy;
    // Policy and profile LoadXML report success as true, while the user policy's LoadXML reports
    // it as 0.
    if (policy.LoadXML(text)) {
        BSTR xml, comment;
        if (policy.GetPolicyInfo(xml) != 0)
            std::abort();
        RequireParses(xml);
        std::u16string products;
        policy.GetPolicyProductInf(products);
        // Results are ignored here; these calls only have to return without crashing.
        policy.GetPolicyProductDetail(policy.GetUserId(), policy.GetSso(), policy.GetAuthMedia(), comment);
    }

    CZevaProfile profile;
    if (profile.LoadXML(text)) {
        BSTR xml, comment;
        if (profile.GetProfileInfo(xml) != 0 || profile.GetPortCtrlComment(comment) != 0)
            std::abort();
        RequireParses(xml);
        // Whatever the input lists, the loaded standby servers must not exceed the maximum.
        if (profile.GetStandbyServers().size() > ZEVA_STANDBY_SERVER_MAX)
            std::abort();
    }

    CZevaUserPolicy userPolicy;
    if (userPolicy.LoadXML(text) == 0) {
        RequireParses(userPolicy.GetProfileText());
        if (!userPolicy.GetUsers().empty()) {
            // Every input that gets this far overwrites the same file.
            const std::u16string file = kInstallDir + u"\\bin\\data\\policy\\fuzz.zea";
            const std::u16string& userId = userPolicy.GetUsers().front().userId;
            if (userPolicy.WriteXmlPolicy(userId, file) == 0) {
                std::u16string written;
                // The written policy must unseal with the machine's client key and parse as XML.
                if (g_ZevaUtil.CZEUnseal(machine.comManager.GetClientKey(), file, written) != 0)
                    std::abort();
                RequireParses(written);
            }
        }
    }
    return 0;
}
