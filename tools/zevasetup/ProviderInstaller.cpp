/*
 * Copies the credential provider library into the machine's system folder under
 * ZEVA_SETUP_PROVIDER_FILE and registers it under HKEY_LOCAL_MACHINE, or removes both again.
 * Install resolves the source file, copies it through a ".new" name and renames it into place. It
 * then writes the class key with its InprocServer32 subkey and one entry named by the class id in
 * each logon list. The helpers in the anonymous namespace build those paths, so Install and
 * Uninstall name the same keys. Uninstall deletes the three registry trees first and the file
 * last, and every failure is reported through Fail on the error stream.
 */
#include "ProviderInstaller.h"

#include <filesystem>

#include "Platform/Com.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "ZevaProvider.h"

namespace {

namespace stdfs = std::filesystem;
using plat::reg::Hive;

constexpr char16_t kProviderName[] = u"ZevaProvider";

// The class key path is the CLSID folder plus the provider's class id as text; it is reused for
// the InprocServer32 subkey and by Uninstall.
std::u16string ClassKey() {
    return u"SOFTWARE\\Classes\\CLSID\\" + plat::com::GuidToString(CLSID_ZevaProvider);
}

// A subkey named by the class id under one of the logon lists, either the providers key or the
// filters key from the header.
std::u16string ListEntry(const char16_t* list) {
    return std::u16string(list) + u"\\" + plat::com::GuidToString(CLSID_ZevaProvider);
}

// The system folder path plus the file name, passed through plat::fs::MapPath before it becomes a
// std::filesystem path.
stdfs::path InstalledPath() {
    return stdfs::path(plat::fs::MapPath(plat::fs::GetSystemDirectory() + u"\\" + ZEVA_SETUP_PROVIDER_FILE));
}

} // namespace

bool ProviderInstaller::Fail(const std::string& message) {
    m_err << "zevasetup: " << message << "\n";
    return false;
}

bool ProviderInstaller::Install(const std::string& providerPath) {
    // With no path given, the source is two folders up from zevasetup's own file, then
    // lib/ZevaProvider.so; for example, /opt/z/bin/zevasetup gives /opt/z/lib/ZevaProvider.so.
    const stdfs::path source =
        providerPath.empty()
            ? stdfs::path(plat::text::ToUtf8(plat::fs::GetModuleFileName())).parent_path().parent_path() / "lib" /
                  "ZevaProvider.so"
            : stdfs::path(providerPath);
    std::error_code ec;
    if (!stdfs::is_regular_file(source, ec))
        return Fail("the credential provider " + source.string() + " does not exist");
    const stdfs::path target = InstalledPath();
    stdfs::create_directories(target.parent_path(), ec);
    // Through a temporary name, so that a loaded copy is replaced, not overwritten.
    stdfs::path temp = target;
    temp += ".new";
    // Each step runs only while ec is clear, so the first failure, including one from
    // create_directories, is the one reported.
    if (!ec)
        stdfs::copy_file(source, temp, stdfs::copy_options::overwrite_existing, ec);
    if (!ec)
        stdfs::permissions(temp, stdfs::perms::owner_all, ec);
    if (!ec)
        stdfs::rename(temp, target, ec);
    if (ec)
        return Fail("cannot copy the credential provider to " + target.string() + ": " + ec.message());

    plat::reg::Key classKey, server, provider, filter;
    // The || chain stops at the first call that does not return ERROR_SUCCESS; keys written before
    // that call stay in place.
    if (classKey.Create(Hive::LocalMachine, ClassKey()) != ERROR_SUCCESS ||
        classKey.SetString(u"", kProviderName) != ERROR_SUCCESS ||
        server.Create(Hive::LocalMachine, ClassKey() + u"\\InprocServer32") != ERROR_SUCCESS ||
        server.SetString(u"", ZEVA_SETUP_PROVIDER_FILE) != ERROR_SUCCESS ||
        server.SetString(u"ThreadingModel", u"Apartment") != ERROR_SUCCESS ||
        provider.Create(Hive::LocalMachine, ListEntry(ZEVA_SETUP_CREDENTIAL_PROVIDERS_KEY)) != ERROR_SUCCESS ||
        provider.SetString(u"", kProviderName) != ERROR_SUCCESS ||
        filter.Create(Hive::LocalMachine, ListEntry(ZEVA_SETUP_CREDENTIAL_PROVIDER_FILTERS_KEY)) != ERROR_SUCCESS ||
        filter.SetString(u"", kProviderName) != ERROR_SUCCESS)
        return Fail("cannot register the credential provider");
    m_out << "Installed the credential provider " << target.string() << " as "
          << plat::text::ToUtf8(plat::com::GuidToString(CLSID_ZevaProvider)) << "\n";
    return true;
}

bool ProviderInstaller::Uninstall() {
    // The DeleteTree results are not checked, so only a failure to remove the file makes Uninstall
    // return false.
    plat::reg::DeleteTree(Hive::LocalMachine, ListEntry(ZEVA_SETUP_CREDENTIAL_PROVIDERS_KEY));
    plat::reg::DeleteTree(Hive::LocalMachine, ListEntry(ZEVA_SETUP_CREDENTIAL_PROVIDER_FILTERS_KEY));
    plat::reg::DeleteTree(Hive::LocalMachine, ClassKey());
    std::error_code ec;
    const stdfs::path target = InstalledPath();
    // Removing a file that is not there sets no error, so a second uninstall still succeeds.
    stdfs::remove(target, ec);
    if (ec)
        return Fail("cannot remove " + target.string() + ": " + ec.message());
    m_out << "Removed the credential provider\n";
    return true;
}
