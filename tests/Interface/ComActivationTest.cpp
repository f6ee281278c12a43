// Class registration and activation of the agent's local server through the
// registry and run/com/{CLSID}.sock, with the results a client reacts to.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "FakeZevaAgentCom.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaComServer.h"
#include "Platform/Com.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

namespace zevatest {
namespace {

using namespace plat::com;

// Describes the agent as a local server by path, AppID, ProgIDs and type library; the tests copy
// this and alter fields of it.
ServerClassRegistration AgentClass() {
    ServerClassRegistration registration;
    registration.clsid = CLSID_ZevaAgentCom;
    registration.className = u"ZevaAgentCom Class";
    registration.serverPath = u"C:\\Program Files\\VRO\\zevaClientAgent.exe";
    registration.appId = APPID_zevaClientAgent;
    registration.progId = u"ZevaClientAgent.ZevaAgentCom.1";
    registration.versionIndependentProgId = u"ZevaClientAgent.ZevaAgentCom";
    registration.typeLib = LIBID_ZEVACLIENTAGENTLib;
    return registration;
}

// The fields are positional; these strings reappear as the AppID key values checked in the
// registration test.
AppIdRegistration AgentAppId() {
    return {APPID_zevaClientAgent, u"zevaClientAgent", u"zevaClientAgent.EXE", u"zevaClientAgent",
            u"-Service"};
}

// Each activation gets a new FakeZevaAgentCom, whatever the caller's credentials are.
ZevaAgentComFactory FakeFactory() {
    return [](const plat::PeerCredentials&) { return std::make_shared<FakeZevaAgentCom>(); };
}

// Reads a string value under HKEY_CLASSES_ROOT (the default value when name is empty) and returns
// "<missing>" when the key or value is absent, so a failed check shows that case apart from an
// empty string.
std::u16string DefaultValue(const std::u16string& subKey, const std::u16string& name = u"") {
    plat::reg::Key key;
    std::u16string value;
    if (key.Open(plat::reg::Hive::ClassesRoot, subKey) != ERROR_SUCCESS ||
        key.QueryString(name, value) != ERROR_SUCCESS)
        return u"<missing>";
    return value;
}

class ComActivation : public ::testing::Test {
protected:
    // m_agent receives the interface only when activation succeeds; failed cases below also check
    // that it stays empty.
    HRESULT Activate(DWORD context = CLSCTX_ALL, const IID& iid = IID_IZevaAgentCom) {
        return ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, context, iid, m_agent);
    }

    MachineRoot m_root;
    std::shared_ptr<IZevaAgentCom> m_agent;
};

TEST_F(ComActivation, ResultsFollowRegistrationAndServerState) {
    EXPECT_EQ(Activate(), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(m_agent);

    ASSERT_EQ(RegisterServerClass(AgentClass()), ERROR_SUCCESS);
    // Registered but with nobody listening on the class socket, so activation fails with
    // CO_E_SERVER_EXEC_FAILURE rather than REGDB_E_CLASSNOTREG.
    EXPECT_EQ(Activate(), CO_E_SERVER_EXEC_FAILURE) << "registered, but no server runs";

    ZevaComServer server(FakeFactory());
    ASSERT_EQ(server.ListenForClass(CLSID_ZevaAgentCom), ERROR_SUCCESS);
    ASSERT_EQ(Activate(23), S_OK); // the context the credential provider asks for
    ASSERT_TRUE(m_agent);
    BSTR challenge;
    // The fake answers with a sample result, so the call's result is compared with the sample
    // result FindZevaMethod gives for that same entry.
    EXPECT_EQ(m_agent->ZEVAGetInterfaceID(&challenge), SampleResult(*FindZevaMethod(19)));

    // Only a local server is registered, so an in-process-only context finds no class.
    EXPECT_EQ(Activate(CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG) << "no in-process server exists";
    // The server does not hand out the events interface, so asking for it gives E_NOINTERFACE.
    EXPECT_EQ(Activate(CLSCTX_ALL, DIID__IZevaAgentComEvents), E_NOINTERFACE);

    ZevaComServer second(FakeFactory());
    // While the first server listens, a second one for the same class is refused.
    EXPECT_EQ(second.ListenForClass(CLSID_ZevaAgentCom), ERROR_ALREADY_EXISTS);

    // After Stop the registration still exists, so activation fails as a server failure; only
    // unregistering brings back REGDB_E_CLASSNOTREG.
    server.Stop();
    EXPECT_EQ(Activate(), CO_E_SERVER_EXEC_FAILURE);
    ASSERT_EQ(UnregisterServerClass(AgentClass()), ERROR_SUCCESS);
    EXPECT_EQ(Activate(), REGDB_E_CLASSNOTREG);
}

TEST_F(ComActivation, SocketLeftByACrashedServerIsReplaced) {
    ASSERT_EQ(RegisterServerClass(AgentClass()), ERROR_SUCCESS);
    const std::string path = LocalServerSocketPath(CLSID_ZevaAgentCom);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A server that died: its socket file stays, nobody listens.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, and this assert keeps the strcpy below inside it.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    // Binding and then closing leaves the socket file on disk with no listener, so activation
    // fails instead of connecting, and ListenForClass must replace the stale file.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    EXPECT_EQ(Activate(), CO_E_SERVER_EXEC_FAILURE);
    ZevaComServer server(FakeFactory());
    ASSERT_EQ(server.ListenForClass(CLSID_ZevaAgentCom), ERROR_SUCCESS);
    EXPECT_EQ(Activate(), S_OK);
}

TEST_F(ComActivation, LongMachineRootStillReachesTheServer) {
    std::string longRoot = m_root.Path();
    // Grows the root to at least 200 characters, longer than sockaddr_un::sun_path holds on Linux
    // (108 bytes), so both the server and the client must still reach a socket at that full path.
    while (longRoot.size() < 200)
        longRoot += "/a-rather-long-folder-name";
    std::filesystem::create_directories(longRoot + "/run");
    setenv("ZEVA_ROOT", longRoot.c_str(), 1);

    ASSERT_EQ(RegisterServerClass(AgentClass()), ERROR_SUCCESS);
    ZevaComServer server(FakeFactory());
    ASSERT_EQ(server.ListenForClass(CLSID_ZevaAgentCom), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(LocalServerSocketPath(CLSID_ZevaAgentCom)));
    ASSERT_EQ(Activate(), S_OK);
    EXPECT_EQ(m_agent->ZEVALoginCancelNotify(), SampleResult(*FindZevaMethod(4)));
    server.Stop();
    // Stop removes the socket file as well as ending the listener.
    EXPECT_FALSE(std::filesystem::exists(LocalServerSocketPath(CLSID_ZevaAgentCom)));
}

TEST_F(ComActivation, RegistrationWritesTheClassAppIdAndProgIdKeys) {
    ASSERT_EQ(RegisterServerClass(AgentClass()), ERROR_SUCCESS);
    ASSERT_EQ(RegisterAppId(AgentAppId()), ERROR_SUCCESS);
    const std::u16string clsidKey = u"CLSID\\{336A6B44-0354-46DF-A3AC-3B04D3318192}";
    const std::u16string appId = u"{6440BA0B-F438-4A83-B640-D85659E7EFAC}";
    EXPECT_EQ(DefaultValue(clsidKey), u"ZevaAgentCom Class");
    EXPECT_EQ(DefaultValue(clsidKey, u"AppID"), appId);
    EXPECT_EQ(DefaultValue(clsidKey + u"\\LocalServer32"), u"C:\\Program Files\\VRO\\zevaClientAgent.exe");
    EXPECT_EQ(DefaultValue(clsidKey + u"\\ProgID"), u"ZevaClientAgent.ZevaAgentCom.1");
    EXPECT_EQ(DefaultValue(clsidKey + u"\\VersionIndependentProgID"), u"ZevaClientAgent.ZevaAgentCom");
    EXPECT_EQ(DefaultValue(clsidKey + u"\\TypeLib"), u"{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}");
    plat::reg::Key programmable;
    // Programmable holds no value, so only the key's presence is checked.
    EXPECT_EQ(programmable.Open(plat::reg::Hive::ClassesRoot, clsidKey + u"\\Programmable"), ERROR_SUCCESS);
    // The version-independent ProgID points to the versioned one through CurVer, and the versioned
    // one names the CLSID.
    EXPECT_EQ(DefaultValue(u"ZevaClientAgent.ZevaAgentCom\\CurVer"), u"ZevaClientAgent.ZevaAgentCom.1");
    EXPECT_EQ(DefaultValue(u"ZevaClientAgent.ZevaAgentCom.1\\CLSID"),
              u"{336A6B44-0354-46DF-A3AC-3B04D3318192}");
    EXPECT_EQ(DefaultValue(u"AppID\\" + appId), u"zevaClientAgent");
    EXPECT_EQ(DefaultValue(u"AppID\\" + appId, u"LocalService"), u"zevaClientAgent");
    EXPECT_EQ(DefaultValue(u"AppID\\" + appId, u"ServiceParameters"), u"-Service");
    EXPECT_EQ(DefaultValue(u"AppID\\zevaClientAgent.EXE", u"AppID"), appId);

    ASSERT_EQ(UnregisterServerClass(AgentClass()), ERROR_SUCCESS);
    ASSERT_EQ(UnregisterAppId(AgentAppId()), ERROR_SUCCESS);
    // After both unregister calls, each key the registration wrote must be gone from
    // HKEY_CLASSES_ROOT.
    for (const std::u16string& key : {clsidKey, std::u16string(u"ZevaClientAgent.ZevaAgentCom"),
                                      std::u16string(u"ZevaClientAgent.ZevaAgentCom.1"), u"AppID\\" + appId,
                                      std::u16string(u"AppID\\zevaClientAgent.EXE")}) {
        plat::reg::Key gone;
        EXPECT_EQ(gone.Open(plat::reg::Hive::ClassesRoot, key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(UnregisterServerClass(AgentClass()), ERROR_SUCCESS) << "nothing left to remove is no failure";
}

TEST_F(ComActivation, ServiceServerIsFoundThroughItsAppId) {
    ServerClassRegistration serviceOnly = AgentClass();
    // With no server path, no LocalServer32 is written, so the class can only be served through
    // its AppID.
    serviceOnly.serverPath.clear();
    ASSERT_EQ(RegisterServerClass(serviceOnly), ERROR_SUCCESS);
    LocalServerInfo info;
    EXPECT_EQ(LookupLocalServer(CLSID_ZevaAgentCom, info), REGDB_E_CLASSNOTREG) << "no server of any kind";

    ASSERT_EQ(RegisterAppId(AgentAppId()), ERROR_SUCCESS);
    // Once the AppID with LocalService exists, the lookup succeeds and names the service, with an
    // empty server path.
    ASSERT_EQ(LookupLocalServer(CLSID_ZevaAgentCom, info), S_OK);
    EXPECT_EQ(info.localService, u"zevaClientAgent");
    EXPECT_TRUE(info.serverPath.empty());
    EXPECT_EQ(info.appId, APPID_zevaClientAgent);
}

TEST(ComGuid, TextFormRoundTripsAndOtherFormsAreRefused) {
    // Output is uppercase in braces, while parsing also accepts lowercase hex digits.
    EXPECT_EQ(GuidToString(IID_IZevaAgentCom), u"{51828AD0-FD0F-4A60-9996-4A85E143C7E2}");
    GUID parsed{};
    ASSERT_TRUE(GuidFromString(u"{1b278769-e9ef-42cd-8126-f68e5cbecba7}", parsed));
    EXPECT_EQ(parsed, DIID__IZevaAgentComEvents);
    // Refused forms: empty, no braces, one digit short, a non-hex digit, a wrong separator, and
    // trailing text after the brace.
    for (const char16_t* bad :
         {u"", u"1B278769-E9EF-42CD-8126-F68E5CBECBA7", u"{1B278769-E9EF-42CD-8126-F68E5CBECBA}",
          u"{1B278769-E9EF-42CD-8126-F68E5CBECBAG}", u"{1B278769+E9EF-42CD-8126-F68E5CBECBA7}",
          u"{1B278769-E9EF-42CD-8126-F68E5CBECBA7}x"}) {
        // Preset so each check proves that a refused parse leaves the output GUID unchanged.
        GUID untouched = CLSID_ZevaAgentCom;
        EXPECT_FALSE(GuidFromString(bad, untouched)) << plat::text::ToUtf8(bad);
        EXPECT_EQ(untouched, CLSID_ZevaAgentCom);
    }
}

} // namespace
} // namespace zevatest
