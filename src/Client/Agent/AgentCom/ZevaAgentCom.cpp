// The object itself: instance list, events, the handshake and the products'
// answers.
#include "AgentCom/ZevaAgentCom.h"

#include <algorithm>
#include <mutex>

#include "AgentCom/ZevaAgentComFields.h"
#include "AgentCom/ZevaInterfaceManager.h"
#include "Common/ZevaUtil.h"
#include "Monitors/ZevaServiceMonitor.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"

// A zero-filled buffer of ZEVA_SAVED_PASSWORD_UNITS units, declared extern in the header.
WCHAR SavedWindowsPassword[ZEVA_SAVED_PASSWORD_UNITS] = {};

// Shared by all instances; the accesses in this file all happen under the agent lock.
std::vector<CZevaAgentCom::InstanceRecord> CZevaAgentCom::s_instances;

namespace {

// Compares two digests in a time that does not depend on where they differ.
bool SameDigest(const BYTE* a, const BYTE* b, size_t length) {
    // Every byte difference is ORed in with no early exit, so all bytes are visited wherever a
    // mismatch lies.
    BYTE difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<BYTE>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

// Every object holds the module: an agent that runs outside the service
// manager ends when the last object of its last client is released.
CZevaAgentCom::CZevaAgentCom() {
    ZTRACE(ZEVA_LOG_NORMAL, "CZevaAgentCom threadId():%d", plat::GetCurrentThreadId());
    // The module is locked before the list entry is added, and the destructor undoes both in
    // reverse order.
    _Module.Lock();
    std::lock_guard agentLock(_Module.AgentLock());
    // The new entry starts inactive with no product, so broadcasts skip it until
    // ZEVAInterfaceInitialize succeeds.
    s_instances.push_back({this, u"", false});
}

CZevaAgentCom::~CZevaAgentCom() {
    {
        std::lock_guard agentLock(_Module.AgentLock());
        // A separate block, so the agent lock is released before _Module.Unlock.
        std::erase_if(s_instances, [this](const InstanceRecord& record) { return record.pCom == this; });
    }
    _Module.Unlock();
}

CZevaAgentCom::InstanceRecord* CZevaAgentCom::FindInstanceRecord() {
    // A linear search by object pointer; it returns nullptr when this object has no entry.
    for (auto& record : s_instances)
        if (record.pCom == this)
            return &record;
    return nullptr;
}

BOOL CZevaAgentCom::IsInitialized() {
    if (!m_initialized) {
        ZTRACE(ZEVA_LOG_NORMAL, "not initialized.");
        return FALSE;
    }
    return TRUE;
}

bool CZevaAgentCom::IsAgentRunning() {
    // The agent counts as running exactly when _ComManager is set.
    if (_ComManager)
        return true;
    ZTRACE(ZEVA_LOG_ERROR, "agent is not running.");
    return false;
}

// ---------------------------------------------------------------------------
// Events

void CZevaAgentCom::ZEVAEventBroadcast(std::int32_t id, std::int32_t subId, const std::u16string& message) {
    std::lock_guard agentLock(_Module.AgentLock());
    // Sinks of in-process clients run on this thread and may create objects,
    // which grows the list: it is walked by position.
    for (size_t i = 0; i < s_instances.size(); ++i) {
        if (!s_instances[i].active)
            continue;
        CZevaAgentCom* pCom = s_instances[i].pCom;
        // The id and pointer are copied out because a sink call may grow s_instances and
        // reallocate it, which would leave a reference into it dangling.
        const std::u16string productId = s_instances[i].productId;
        ZTRACE(ZEVA_LOG_NORMAL, "Pre Fire_ZEVAEvent(productid=%s id=%d, subId=%d, message:%s pCom:%p)",
               productId, id, subId, message, static_cast<void*>(pCom));
        // Called with the agent lock still held.
        pCom->Fire_ZEVAEvent(id, subId, message);
        ZTRACE(ZEVA_LOG_NORMAL, "Fire_ZEVAEvent(productid=%s id=%d, subId=%d, message:%s pCom:%p)", productId,
               id, subId, message, static_cast<void*>(pCom));
    }
}

void CZevaAgentCom::Fire_ZEVAEvent(std::int32_t id, std::int32_t subId, const std::u16string& message) {
    const BSTR text = message;
    size_t count;
    {
        std::lock_guard guard(m_sinkLock);
        // A snapshot of the count, so slots added during delivery are not visited. Each slot is
        // reread under the lock, which skips a sink emptied meanwhile, and the call itself runs
        // without m_sinkLock, so a sink may call Advise or Unadvise.
        count = m_sinks.size();
    }
    for (size_t index = 0; index < count; ++index) {
        std::shared_ptr<IZevaAgentComEvents> sink;
        {
            std::lock_guard guard(m_sinkLock);
            if (index < m_sinks.size())
                sink = m_sinks[index];
        }
        if (sink)
            sink->ZEVAEvent(id, subId, text);
    }
}

HRESULT CZevaAgentCom::Advise(const std::shared_ptr<IZevaAgentComEvents>& sink, DWORD* cookie) {
    if (!sink || !cookie)
        return E_POINTER;
    std::lock_guard guard(m_sinkLock);
    // The first empty slot is reused. With slots [sink, empty, sink] the new cookie is 2, and with
    // three full slots it is 4; cookie 0 is never issued.
    auto slot = std::find(m_sinks.begin(), m_sinks.end(), nullptr);
    if (slot == m_sinks.end())
        slot = m_sinks.insert(m_sinks.end(), nullptr);
    *slot = sink;
    *cookie = static_cast<DWORD>(slot - m_sinks.begin()) + 1;
    return S_OK;
}

HRESULT CZevaAgentCom::Unadvise(DWORD cookie) {
    std::lock_guard guard(m_sinkLock);
    // Rejects 0, out-of-range cookies and slots already emptied. The vector never shrinks, so the
    // cookies of other sinks stay valid.
    if (cookie == 0 || cookie > m_sinks.size() || !m_sinks[cookie - 1])
        return CONNECT_E_NOCONNECTION;
    m_sinks[cookie - 1].reset();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Digests and the security log

BOOL CZevaAgentCom::GetHashedID(const std::u16string& challenge, ZEVAINTERFACEIDINFO& idInfo) {
    std::lock_guard agentLock(_Module.AgentLock());
    if (!_ComManager)
        return FALSE;
    // Any nonzero result from CZEKeyedHash becomes FALSE.
    return g_ZevaUtil.CZEKeyedHash(challenge, _ComManager->GetClientKey(), idInfo.id) == 0 ? TRUE : FALSE;
}

std::u16string CZevaAgentCom::GetHashedID(const std::u16string& text) {
    std::u16string hashed = CZevaUserManager::HashToText(text);
    if (hashed.empty())
        ZTRACE(ZEVA_LOG_ERROR, "CZEHash() failed ");
    return hashed;
}

void CZevaAgentCom::WriteSecurityRecord(int kind, int category, const std::u16string& userId, int code,
                                        const std::u16string& text1, const std::u16string& text2) {
    ZEVALOGININFO login{};
    _ComManager->GetLoginUserInfo(login);
    const std::u16string winAccount = RecordText(login.winDomainName) + u"\\" + RecordText(login.winUserName);
    const std::u16string user = userId.empty() ? RecordText(login.userId) : userId;
    g_ZevaUtil.StoreSecurityLog(kind, category, user.c_str(), u"", winAccount.c_str(), code, text1.c_str(),
                                text2.c_str());
}

// ---------------------------------------------------------------------------
// The handshake

HRESULT CZevaAgentCom::ZEVAGetInterfaceID(BSTR* id) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetInterfaceID()");
    // An object that is already initialised refuses a second handshake and leaves its challenge
    // untouched.
    if (m_initialized)
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    // The challenge is the tick count as decimal text, so a count of 123456 gives u"123456". Each
    // call replaces the previous challenge.
    m_challenge = plat::text::IntToText(static_cast<long long>(plat::time::GetTickCount()));
    *id = m_challenge;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetInterfaceID() id:%s", m_challenge);
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAInterfaceInitialize(const ZEVAINTERFACEIDINFO* pIdInfo, const BSTR& productId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAInterfaceInitialize(productID:%s)", productId);
    if (m_initialized)
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    ZEVAINTERFACEIDINFO expected{};
    // The expected digest comes from this object's own stored challenge; the client supplies only
    // its answer.
    if (!GetHashedID(m_challenge, expected)) {
        ZTRACE(ZEVA_LOG_ERROR, "GetHashedID() failed");
        return S_FALSE;
    }
    // Without an outstanding challenge there is nothing to answer: the digest
    // of the empty text would be the same for every client and every time.
    if (m_challenge.empty() || !SameDigest(expected.id, pIdInfo->id, sizeof expected.id)) {
        ZTRACE(ZEVA_LOG_ERROR, "no match id.");
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "id was matched.ok");
    m_initialized = true;
    // Cleared, so the same answer cannot initialise the object again; after an uninitialise, a new
    // ZEVAGetInterfaceID is needed.
    m_challenge.clear();
    if (InstanceRecord* record = FindInstanceRecord()) {
        record->productId = productId;
        record->active = true;
    }
    if (CZevaInterfaceManager* ifManager = _Module.m_ifManager)
        ifManager->Connect(productId);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAInterfaceInitialize()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAInterfaceUnInitialize(const BSTR& productId, std::int32_t eventFlag,
                                                 std::int32_t eventId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAInterfaceUnInitialize(productId:%s, eventFlag:%d, eventId:%d)",
           productId, eventFlag, eventId);
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    // Marked inactive before the broadcast below, so this instance does not receive its own
    // log-stop event.
    m_initialized = false;
    if (InstanceRecord* record = FindInstanceRecord())
        record->active = false;
    // The broadcast happens only with a nonzero eventFlag from the product ZEVA_PRODUCTID_LOGSTOP;
    // eventId is passed on as the subId.
    if (eventFlag != 0 && productId == ZEVA_PRODUCTID_LOGSTOP) {
        ZTRACE(ZEVA_LOG_NORMAL, "ZEVAEventBroadcast(ZEVACOM_EVENT_LOGSTOP, %d)", eventId);
        ZEVAEventBroadcast(ZEVACOM_EVENT_LOGSTOP, eventId, u"");
    }
    if (CZevaInterfaceManager* ifManager = _Module.m_ifManager)
        ifManager->Disconnect(productId);
    if (_ServiceMonitor)
        _ServiceMonitor->LeaveOutApp(productId);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAInterfaceUnInitialize()");
    return S_OK;
}

// ---------------------------------------------------------------------------
// The products' answers

HRESULT CZevaAgentCom::ZEVAUserAuthenticateResponse(const BSTR& productId, std::int32_t cont) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAUserAuthenticateResponse(productId:%s, cont:%d)", productId, cont);
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning() || !_Module.m_ifManager)
        return S_FALSE;
    // A product that does not let the login continue vetoes it.
    const DWORD dwRet = _Module.m_ifManager->Response(CZAI_REQ_AUTH, productId, cont == 0 ? 1 : 0);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "Response(CZAI_REQ_AUTH) failed:%d", dwRet);
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAUserAuthenticateResponse()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVALogoutNotificationResponse(const BSTR& productId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVALogoutNotificationResponse(productId:%s)", productId);
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning() || !_Module.m_ifManager)
        return S_FALSE;
    // The logoff response always carries 0.
    const DWORD dwRet = _Module.m_ifManager->Response(CZAI_REQ_LOGOFF, productId, 0);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "Response(CZAI_REQ_LOGOFF) failed:%d", dwRet);
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVALogoutNotificationResponse()");
    return S_OK;
}
