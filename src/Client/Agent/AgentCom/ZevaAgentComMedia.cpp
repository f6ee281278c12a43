// The object's media registration: the IC card at the reader or a medium the
// caller names is registered to a user, a medium is looked up by its name, and the media monitor's removal
// lock is suspended while an administrator registers media (only for a client that passed the handshake).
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
// The failure kind goes with the add-failed code, and the success kind with the added code.
constexpr int SECLOG_KIND_FAILURE = 1;
constexpr int SECLOG_CATEGORY_MEDIA = 212;
constexpr int SECLOG_CODE_MEDIA_ADDED = 21200;
constexpr int SECLOG_CODE_MEDIA_ADD_FAILED = 21201;

// This is the errId of a call made before initialization; it is set before any user lookup.
constexpr std::int32_t MEDIA_ERR_NOT_INITIALIZED = 1;
// A failure without a code of the user manager: no medium, or several.
constexpr DWORD MEDIA_ERR_NO_MEDIUM = 1;

// The kind of medium the media monitor is asked for, from a user's media kind.
int MonitorKindOf(DWORD authMediaType) {
    // FeliCa users are asked for IC media, USB users for USB media, and any other kind for all
    // media.
    switch (MediaKindOf(authMediaType)) {
    case UM_MEDIAKIND_FELICA:
        return ZEVA_MEDIAINFO_IC;
    case UM_MEDIAKIND_USB:
        return ZEVA_MEDIAINFO_USB;
    default:
        return ZEVA_MEDIAINFO_ALL;
    }
}

// The all-zero id is what the login record holds for "no medium".
bool IsNoMedium(const BYTE* id) {
    // Reads exactly ZEVA_MEDIAID_SIZE bytes from id, so the pointer must cover a whole medium id.
    static constexpr BYTE kNoMedium[ZEVA_MEDIAID_SIZE] = {};
    return std::memcmp(id, kNoMedium, sizeof kNoMedium) == 0;
}

} // namespace

// Registers one medium for a user, holding the agent lock throughout. It loads the user store
// afresh, finds the user, lets chooseMedium fill the medium id, then adds the medium. Every
// outcome sets errId: 0 on success, the failing step's code on failure, or UM_FAILED when the
// agent is not running. Each failure after the running check writes a failed-registration security
// record with the code. Its media type is empty when the failure comes before the user is found.
HRESULT CZevaAgentCom::RegisterMedium(const std::u16string& userId, const std::u16string& entryName,
                                      const MediumChooser& chooseMedium, std::int32_t* errId) {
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
    UserMediaInfRec medium;
    medium.entryName = entryName;
    // The chooser runs with the agent lock held, and any nonzero result it gives is used as the
    // error code unchanged.
    if (const DWORD chosen = chooseMedium(user, medium.mediaId); chosen != 0)
        return fail(chosen, mediaType);
    if (const DWORD added = users.AddAuthMedia(user.userId, medium); added != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "AddAuthMedia() failed:%d", added);
        return fail(added, mediaType);
    }
    *errId = 0;
    WriteSecurityRecord(SECLOG_KIND_SUCCESS, SECLOG_CATEGORY_MEDIA, u"", SECLOG_CODE_MEDIA_ADDED,
                        text + u",MediaType=[" + mediaType + u"]", u"");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAAddICCard(const BSTR& userId, const BSTR& iccardName, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAAddICCard(userId:%s, iccardName:%s)", userId, iccardName);
    if (!IsInitialized()) {
        *errId = MEDIA_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    // The one medium of the user's kind at the readers now.
    const HRESULT hr = RegisterMedium(
        userId, iccardName,
        [](const UserMngInfRec& user, BYTE(&mediaId)[ZEVA_MEDIAID_SIZE]) -> DWORD {
            // Without a media monitor the count stays 0 and the call fails as media not found. Two
            // or more media at the readers are refused too, and both cases give
            // MEDIA_ERR_NO_MEDIUM.
            ZEVAMEDIASLOT slot;
            int count = 0;
            if (_MediaMonitor)
                _MediaMonitor->GetMediaInfo(u"", MonitorKindOf(user.authMediaType), TRUE, slot, count);
            ZTRACE(ZEVA_LOG_NORMAL, "GetMediaInfo() cnt:%d", count);
            if (count > 1) {
                ZTRACE(ZEVA_LOG_ERROR, "only one media.");
                return MEDIA_ERR_NO_MEDIUM;
            }
            if (count == 0 || IsNoMedium(slot.mediaId)) {
                ZTRACE(ZEVA_LOG_ERROR, "media not found.");
                return MEDIA_ERR_NO_MEDIUM;
            }
            std::memcpy(mediaId, slot.mediaId, ZEVA_MEDIAID_SIZE);
            return 0;
        },
        errId);
    if (hr == S_OK)
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAAddICCard()");
    return hr;
}

// Stops the media monitor's removal lock for the given kind until ZEVAEndAddMedia starts it again.
// Nothing here pairs the two calls or takes the agent lock, and the kind is cut to 16 bits.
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
    // The medium id comes from pMediaInfo, which must not be null. An all-zero id is refused with
    // MEDIA_ERR_NO_MEDIUM before the id is copied.
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAddMedia(userId:%s, entryName:%s)", userId, entryName);
    if (!IsInitialized()) {
        *errId = MEDIA_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    // The medium the caller names.
    const HRESULT hr = RegisterMedium(
        userId, entryName,
        [pMediaInfo](const UserMngInfRec&, BYTE(&mediaId)[ZEVA_MEDIAID_SIZE]) -> DWORD {
            if (IsNoMedium(pMediaInfo->mediaId)) {
                ZTRACE(ZEVA_LOG_ERROR, "media not found.");
                return MEDIA_ERR_NO_MEDIUM;
            }
            std::memcpy(mediaId, pMediaInfo->mediaId, ZEVA_MEDIAID_SIZE);
            return 0;
        },
        errId);
    if (hr == S_OK)
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAddMedia()");
    return hr;
}

HRESULT CZevaAgentCom::ZEVAGetMedia(const BSTR& userId, const BSTR& entryName, ZEVAMEDIAINFO* pMediaInfo,
                                    std::int32_t* errId) {
    // Reads the id of the user's medium named entryName straight into pMediaInfo->mediaId. errId
    // is set on every path: 1 before initialization, UM_FAILED when the agent is not running,
    // otherwise the load or lookup result, which is 0 on success.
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
