// ZEVPATCH14306: replaces the installed agent and credential provider with the
// copies it carries, at the machine's next restart.
//
//   ZEVPATCH14306            asks before applying and shows the outcome
//   ZEVPATCH14306 /s         silent: no message boxes
//   ZEVPATCH14306 /sr        silent, and restarts the machine at the end
//   "/d" is accepted alone or after /s or /sr and changes nothing.
//
// Exit statuses: 0 the patch was applied or was already applied; 1 cancelled
// or failed (see zevsetup.log in the Windows directory).
#include <exception>
#include <string>
#include <vector>

#include "CZevPatch14306.h"
#include "CZevPatchLog.h"
#include "CZevPatchMessageBox.h"
#include "Platform/Console.h"
#include "Platform/Text.h"

int main(int argc, char** argv) {
    try {
        // Like a program of the windowed subsystem, the patch leaves no console behind.
        plat::FreeConsole();
        std::vector<std::u16string> args;
        for (int i = 1; i < argc; ++i) {
            std::u16string arg;
            // An argument that is not UTF-8 cannot be one of the options: it stays
            // as a replacement character and is refused as an argument error.
            if (!plat::text::MultiByteToWide(CP_UTF8, argv[i], arg))
                arg = u"\uFFFD";
            args.push_back(arg);
        }
        CZevPatchMessageBox ui;
        CZevPatchLog log;
        CZevPatch14306 patch(ui, log);
        return patch.Run(args);
    } catch (const std::exception&) {
        return CZevPatch14306::kExitFailed;
    }
}
