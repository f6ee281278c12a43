// The object's media registration: a medium the caller names is registered to
// a user or looked up by its name, and the media monitor's removal lock is
// suspended while an administrator registers media (only for a client that
// passed the handshake).
#include <cstring>
#include <mutex>

#include "AgentCom/ZevaAgentCom.h"
#include "Common/ZevaUtil.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/Text.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"

namespace {

// Security-log records of media registration.
constexpr int SECLOG_KIND_SUCCESS = 4;
constexpr int SECLOG_KIND_FAILURE = 1;
constexpr int SECLOG_CATEGORY_MEDIA = 212;
constexpr int SECLOG_CODE_MEDIA_ADDED = 21200;
constexpr int SECLOG_CODE_MEDIA_ADD_FAILED = 21201;

constexpr std::int32_t MEDIA_ERR_NOT_INITIALIZED = 1;
constexpr DWORD MEDIA_ERR_NO_MEDIUM = 1;

} // namespace

HRESULT CZevaAgentCom::ZEVAStartAddMedia(std::uint32_t mediaType) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAStartAddMedia()");
    // Suspending the removal lock is for a client that passed the handshake.
    if (!IsInitialized())
        return S_FALSE;
    if (_MediaMonitor)
        _MediaMonitor->LockStop(static_cast<WORD>(mediaType));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAStartAddMedia()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAEndAddMedia() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAEndAddMedia()");
    if (!IsInitialized())
        return S_FALSE;
    if (_MediaMonitor)
        _MediaMonitor->LockStart();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAEndAddMedia()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAAddMedia(const BSTR& userId, const BSTR& entryName,
                                    const ZEVAMEDIAINFO* pMediaInfo, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAddMedia(userId:%s, entryName:%s)", userId, entryName);
    if (!IsInitialized()) {
        *errId = MEDIA_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = static_cast<std::int32_t>(UM_FAILED);
        return S_FALSE;
    }
    const std::u16string text = u"UserName=[" + userId + u"], MediaName=[" + entryName + u"]";
    const auto fail = [&](DWORD code, const std::u16string& mediaType) {
        *errId = static_cast<std::int32_t>(code);
        WriteSecurityRecord(SECLOG_KIND_FAILURE, SECLOG_CATEGORY_MEDIA, u"", SECLOG_CODE_MEDIA_ADD_FAILED,
                            text + u", MediaType=[" + mediaType + u"], ErrorCode=[" +
                                plat::text::IntToText(static_cast<long long>(code)) + u"]",
                            u"");
        return S_FALSE;
    };

    CZevaUserManager users(ReportEventCallBack);
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        return fail(loaded, u"");
    }
    UserMngInfRec user;
    if (const DWORD found = users.GetUserInfo(userId, user); found != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo() failed:%d", found);
        return fail(found, u"");
    }
    const std::u16string mediaType = MediaKindName(user.authMediaType);
    // The all-zero id is what the login record holds for "no medium".
    static constexpr BYTE kNoMedium[ZEVA_MEDIAID_SIZE] = {};
    if (std::memcmp(pMediaInfo->mediaId, kNoMedium, sizeof kNoMedium) == 0) {
        ZTRACE(ZEVA_LOG_ERROR, "media not found.");
        return fail(MEDIA_ERR_NO_MEDIUM, mediaType);
    }
    UserMediaInfRec medium;
    medium.entryName = entryName;
    std::memcpy(medium.mediaId, pMediaInfo->mediaId, sizeof medium.mediaId);
    if (const DWORD added = users.AddAuthMedia(user.userId, medium); added != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "AddAuthMedia() failed:%d", added);
        return fail(added, mediaType);
    }
    *errId = 0;
    WriteSecurityRecord(SECLOG_KIND_SUCCESS, SECLOG_CATEGORY_MEDIA, u"", SECLOG_CODE_MEDIA_ADDED,
                        text + u",MediaType=[" + mediaType + u"]", u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAddMedia()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAGetMedia(const BSTR& userId, const BSTR& entryName, ZEVAMEDIAINFO* pMediaInfo,
                                    std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAddMedia(userId:%s, entryName:%s)", userId, entryName);
    if (!IsInitialized()) {
        *errId = MEDIA_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = static_cast<std::int32_t>(UM_FAILED);
        return S_FALSE;
    }
    CZevaUserManager users(ReportEventCallBack);
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        *errId = static_cast<std::int32_t>(loaded);
        return S_FALSE;
    }
    const DWORD found = users.GetMediaDetail(userId, entryName, pMediaInfo->mediaId);
    *errId = static_cast<std::int32_t>(found);
    if (found != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetMediaDetail() failed:%d", found);
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAddMedia()");
    return S_OK;
}
