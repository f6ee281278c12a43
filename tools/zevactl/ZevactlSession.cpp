/*
 * Connects zevactl to the agent as one product and turns HRESULTs into text and exit codes for the
 * commands' output. Open creates the agent's COM object on the local server, advises an event
 * queue when asked, and then runs Handshake. Handshake hashes the agent's challenge with the
 * machine's ClientKey and registers the product id. Close undoes these steps in reverse and is
 * also called by the destructor, so a session that stopped partway through Open is still wound
 * down.
 */
#include "ZevactlSession.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Com.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"

// Names the results zevactl meets most often. Any other code prints as "0x" and eight upper-case
// hex digits, e.g. "0x80004005", which fits the 16-byte buffer with room to spare.
std::string HresultText(HRESULT hr) {
    switch (hr) {
    case S_OK:
        return "S_OK";
    case S_FALSE:
        return "S_FALSE";
    case E_NOTIMPL:
        return "E_NOTIMPL";
    case RPC_E_DISCONNECTED:
        return "RPC_E_DISCONNECTED";
    case REGDB_E_CLASSNOTREG:
        return "REGDB_E_CLASSNOTREG";
    case CO_E_SERVER_EXEC_FAILURE:
        return "CO_E_SERVER_EXEC_FAILURE";
    case E_ACCESSDENIED:
        return "E_ACCESSDENIED";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        return text;
    }
    }
}

// S_FALSE, and every other failure except a broken connection, gives ZEVACTL_EXIT_REFUSED (1).
int ExitCodeFor(HRESULT hr) {
    if (hr == S_OK)
        return ZEVACTL_EXIT_OK;
    return hr == RPC_E_DISCONNECTED ? ZEVACTL_EXIT_UNREACHABLE : ZEVACTL_EXIT_REFUSED;
}

ZevactlSession::ZevactlSession(std::u16string productId) : m_productId(std::move(productId)) {}

ZevactlSession::~ZevactlSession() {
    Close();
}

// Fills key with the 32-byte ClientKey. On failure only error is set, and a missing key is told
// apart from one that does not open.
bool ZevactlSession::ReadClientKey(BYTE key[32], std::string& error) {
    // The configuration manager holds the built-in key that opens the sealed keys.
    const CZevaComManager keyHolder;
    switch (keyHolder.OpenSealedKey(u"ClientKey", key)) {
    case CZevaComManager::SealedKeyResult::Ok:
        return true;
    case CZevaComManager::SealedKeyResult::Missing:
        error = "the machine has no ClientKey (is the agent installed?)";
        return false;
    default:
        error = "the machine's ClientKey does not open with the program's key";
        return false;
    }
}

int ZevactlSession::Open(bool withEvents, std::string& error) {
    std::shared_ptr<IZevaAgentCom> object;
    const HRESULT hr = ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER,
                                                     IID_IZevaAgentCom, object);
    // An unregistered class and a server that fails to start get their own messages. All three
    // failure paths return ZEVACTL_EXIT_UNREACHABLE before m_agent is set.
    if (hr == REGDB_E_CLASSNOTREG) {
        error = "the agent's class is not registered on this machine";
        return ZEVACTL_EXIT_UNREACHABLE;
    }
    if (hr == CO_E_SERVER_EXEC_FAILURE) {
        error = "the agent is not running";
        return ZEVACTL_EXIT_UNREACHABLE;
    }
    if (FAILED(hr)) {
        error = "cannot reach the agent (" + HresultText(hr) + ")";
        return ZEVACTL_EXIT_UNREACHABLE;
    }
    m_agent = object;
    // m_client is null if the object is not a ZevaComClient, and IsConnected then reports false.
    m_client = std::dynamic_pointer_cast<ZevaComClient>(object);
    if (withEvents) {
        m_events = std::make_shared<ZevactlEventQueue>();
        // On an Advise failure m_agent stays set, so Close still runs its checks when the session
        // is destroyed.
        if (const HRESULT advised = m_agent->Advise(m_events, &m_cookie); advised != S_OK) {
            error = "the agent does not take an event sink (" + HresultText(advised) + ")";
            return ZEVACTL_EXIT_UNREACHABLE;
        }
    }
    return Handshake(error);
}

// The ClientKey lives only in this stack array. It is wiped with OPENSSL_cleanse on both paths
// after the hash, before any return that follows it.
int ZevactlSession::Handshake(std::string& error) {
    BYTE clientKey[ZEVA_KEY_SIZE];
    if (!ReadClientKey(clientKey, error))
        return ZEVACTL_EXIT_UNREACHABLE;
    BSTR challenge;
    HRESULT hr = m_agent->ZEVAGetInterfaceID(&challenge);
    ZEVAINTERFACEIDINFO idInfo{};
    // The hash is computed only if the challenge was received. A failed ZEVAGetInterfaceID keeps
    // its HRESULT and falls through to the final "handshake failed" message.
    if (hr == S_OK && g_ZevaUtil.CZEKeyedHash(challenge, clientKey, idInfo.id) != 0) {
        OPENSSL_cleanse(clientKey, sizeof clientKey);
        error = "cannot compute the answer to the agent's challenge";
        return ZEVACTL_EXIT_REFUSED;
    }
    OPENSSL_cleanse(clientKey, sizeof clientKey);
    if (hr == S_OK)
        hr = m_agent->ZEVAInterfaceInitialize(&idInfo, m_productId);
    if (hr == S_OK) {
        // Only here does the session count as registered, which tells Close to call
        // ZEVAInterfaceUnInitialize.
        m_initialized = true;
        return ZEVACTL_EXIT_OK;
    }
    if (hr == S_FALSE) {
        error = "the agent refused the handshake of product " + plat::text::ToUtf8(m_productId);
        return ZEVACTL_EXIT_REFUSED;
    }
    error = "the handshake failed (" + HresultText(hr) + ")";
    // A broken connection here gives exit code 2; any other failure gives 1.
    return ExitCodeFor(hr);
}

// Returns at once when no agent is held, and resets every member it uses, so a second call, such
// as the destructor's after an explicit Close, does nothing.
void ZevactlSession::Close() {
    if (!m_agent)
        return;
    if (m_initialized)
        m_agent->ZEVAInterfaceUnInitialize(m_productId, 0, 0);
    m_initialized = false;
    if (m_cookie != 0)
        m_agent->Unadvise(m_cookie);
    m_cookie = 0;
    m_client.reset();
    m_agent.reset();
}
