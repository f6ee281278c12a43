/*
 * Reads a UTF-8 XML file whole, converts it to UTF-16 and writes it sealed with the installed
 * agent's ComKey. An unreadable, empty or non-UTF-8 file is refused before the agent's
 * configuration is read. CZevaComManager::Init must succeed, since it supplies the key, and the
 * target is passed as an absolute UTF-16 path.
 */
#include "ImportFileSealer.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Common/ZevaUtil.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"

bool ImportFileSealer::Seal(const std::string& xmlFile, const std::string& sealedFile) {
    std::ifstream in(xmlFile, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
        m_err << "zevasetup: cannot read " << xmlFile << "\n";
        return false;
    }
    std::u16string wide;
    if (!plat::text::MultiByteToWide(CP_UTF8, text.str(), wide) || wide.empty()) {
        m_err << "zevasetup: " << xmlFile << " is not a UTF-8 text\n";
        return false;
    }

    CZevaComManager comManager;
    if (!comManager.Init()) {
        m_err << "zevasetup: the agent's configuration cannot be read; is the agent installed?\n";
        return false;
    }
    std::error_code ec;
    std::u16string target = plat::text::FromUtf8(std::filesystem::absolute(sealedFile, ec).string());
    if (g_ZevaUtil.CZESeal(comManager.GetComKey(), wide, target, nullptr) != ZEVA_SEAL_OK) {
        m_err << "zevasetup: cannot write " << sealedFile << "\n";
        return false;
    }
    return true;
}
