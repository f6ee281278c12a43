/*
 * Reads a sealed XML import file and writes parts of it back out as sealed files.
 * LoadUserPolicyFile unseals the file under a named mutex, first with the key GetComKey returns
 * and then with the one GetBuiltinKey returns, and passes the text to LoadXML. LoadXML keeps the
 * root attributes, a rebuilt root start tag, the profile wrapped in that tag, and the name and XML
 * of each policy and user. WriteXmlProfile and WriteXmlPolicy work only after a load has succeeded
 * (m_ready) and seal with the client key. Every load starts by clearing all state, so after a
 * failed load nothing is ready.
 */
#include "Store/CZevaUserPolicy.h"

#include <exception>
#include <memory>
#include <new>

#include <pugixml.hpp>

#include "Platform/LastError.h"
#include "Platform/Sync.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaXmlCommon.h"
#include "Store/ZevaDataStore.h"

namespace {

// An attribute value as it is written between double quotation marks.
std::u16string EscapeAttribute(std::u16string_view value) {
    std::u16string out;
    out.reserve(value.size());
    for (const char16_t c : value) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        // Tab, newline and carriage return become character references because an XML parser turns
        // literal ones inside attribute values into spaces, which would change the values when the
        // rebuilt tag is read again.
        case u'\t':
            out += u"&#9;";
            break;
        case u'\n':
            out += u"&#10;";
            break;
        case u'\r':
            out += u"&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

CZevaUserPolicy::CZevaUserPolicy(SecurityReportCallback reportCallback) : m_reportCallback(reportCallback) {}

// LoadUserPolicyFile and LoadXML both call this first, and LoadXML calls it again on late
// failures, so m_ready is false after any failed load.
void CZevaUserPolicy::Clear() {
    m_ready = false;
    m_version.clear();
    m_date.clear();
    m_type.clear();
    m_header.clear();
    m_profileText.clear();
    m_policies.clear();
    m_users.clear();
}

DWORD CZevaUserPolicy::LoadUserPolicyFile(const std::u16string& path) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LoadUserPolicyFile(%s)", path);
    Clear();
    // Every key comes from _ComManager, so without it nothing can be unsealed.
    if (!_ComManager) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserPolicyFile() CZEUnseal FALSE err=%d", ZEVA_SEAL_FAILED);
        return ZEVA_SEAL_FAILED;
    }

    std::u16string text;
    DWORD result;
    {
        // A holder that never lets go must not stop the agent: after the time
        // limit the file is read without the mutex (it is replaced only as a
        // whole, so a reader sees the old or the new file).
        plat::NamedMutex mutex;
        bool locked = false;
        DWORD waited = WAIT_FAILED;
        // If Create or Wait fails, locked stays false and the file is read without the mutex, just
        // as after a timeout.
        if (!mutex.Create(MUTEX_NAME_ZEVMEDIAID))
            ZTRACE(ZEVA_LOG_ERROR, "Create(MUTEX_NAME_ZEVMEDIAID) failed(%d)", plat::GetLastError());
        else if ((waited = mutex.Wait(kImportMutexWaitMs)) == WAIT_TIMEOUT)
            ZTRACE(ZEVA_LOG_ERROR,
                   "Wait(MUTEX_NAME_ZEVMEDIAID) timed out after %d ms: another process holds it; reading "
                   "without it",
                   static_cast<int>(plat::time::ScaleMs(kImportMutexWaitMs)));
        else if (waited == WAIT_FAILED)
            ZTRACE(ZEVA_LOG_ERROR, "Wait(MUTEX_NAME_ZEVMEDIAID) failed(%d)", plat::GetLastError());
        else
            locked = true;

        result = g_ZevaUtil.CZEUnseal(_ComManager->GetComKey(), path, text);
        // Only a wrong-key result is retried with the built-in key; any other unseal failure is
        // returned as it is.
        if (result == ZEVA_SEAL_WRONG_KEY) {
            ZTRACE(ZEVA_LOG_WARNING, "LoadUserPolicyFile() CZEUnseal FALSE err=%d", result);
            result = g_ZevaUtil.CZEUnseal(_ComManager->GetBuiltinKey(), path, text);
        }
        // Release only after a successful wait; Close is called in every case.
        if (locked)
            mutex.Release();
        mutex.Close();
    }
    if (result != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserPolicyFile() CZEUnseal FALSE err=%d", result);
        // Unseal failures return the seal code, while parse failures below return 1, so callers
        // can tell the two apart.
        return result;
    }
    if (const DWORD loaded = LoadXML(text); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserPolicyFile() LoadXML FALSE err=%d", loaded);
        return loaded;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LoadUserPolicyFile()");
    return 0;
}

DWORD CZevaUserPolicy::LoadXML(const std::u16string& text) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LoadXML()");
    Clear();
    // Allocated separately so that running out of memory becomes return value 1 instead of an
    // exception.
    std::unique_ptr<pugi::xml_document> document;
    try {
        document = std::make_unique<pugi::xml_document>();
    } catch (const std::bad_alloc&) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadXML() CreateInstance FALSE err=%d", E_OUTOFMEMORY);
        return 1;
    }
    try {
        if (const HRESULT hr = CZevaXmlCommon::LoadDocument(*document, text); hr != S_OK) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadXML() loadXML FALSE err=%d", hr);
            return 1;
        }
        // If the root is missing, the cleared state is left untouched because nothing has been
        // assigned yet.
        const pugi::xml_node root = CZevaXmlCommon::SelectSingleNode(*document, "quillmar_c");
        if (!root) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadXML() selectSingleNode FALSE err=%d", S_FALSE);
            return 1;
        }
        m_version = CZevaXmlCommon::GetAttributeValue(root, "ver");
        m_date = CZevaXmlCommon::GetAttributeValue(root, "date");
        m_type = CZevaXmlCommon::GetAttributeValue(root, "type");
        // Only these three attributes are kept, so any other root attribute is dropped from the
        // written files. The values are escaped again so a quote or ampersand in them keeps the
        // tag well formed.
        m_header = u"<quillmar_c  ver=\"" + EscapeAttribute(m_version) + u"\" date=\"" +
                   EscapeAttribute(m_date) + u"\" type=\"" + EscapeAttribute(m_type) + u"\">\r\n";

        const pugi::xml_node profile = CZevaXmlCommon::SelectSingleNode(root, "profile");
        if (!profile) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadXML() selectSingleNode FALSE err=%d", S_FALSE);
            // m_version, m_date, m_type and m_header are already set at this point, so clearing is
            // needed to leave no partial state.
            Clear();
            return 1;
        }
        // The profile text is a complete document on its own: the rebuilt start tag, the profile
        // element and the closing tag.
        m_profileText = m_header + CZevaXmlCommon::NodeXml(profile) + u"\r\n</quillmar_c>\r\n";

        // All policies elements and their policy children are collected in document order. None
        // are required, so a file with none still loads successfully.
        for (const pugi::xml_node& policies : root.children("policies")) {
            for (const pugi::xml_node& policy : policies.children("policy")) {
                ZevaImportPolicy entry;
                entry.name = CZevaXmlCommon::GetAttributeValue(policy, "name");
                entry.xml = CZevaXmlCommon::NodeXml(policy);
                ZTRACE(ZEVA_LOG_NORMAL, "LoadXML() pd name=%s", entry.name);
                m_policies.push_back(std::move(entry));
            }
        }
        for (const pugi::xml_node& users : root.children("users")) {
            for (const pugi::xml_node& user : users.children("user")) {
                ZevaImportUser entry;
                entry.userId = CZevaXmlCommon::GetAttributeValue(user, "userid");
                entry.polName = CZevaXmlCommon::GetAttributeValue(user, "polname");
                entry.pwd = CZevaXmlCommon::GetChildValue(CZevaXmlCommon::SelectSingleNode(user, "pwd"));
                entry.comment =
                    CZevaXmlCommon::GetChildValue(CZevaXmlCommon::SelectSingleNode(user, "comment"));
                entry.xml = CZevaXmlCommon::NodeXml(user);
                ZTRACE(ZEVA_LOG_NORMAL, "LoadXML() GetUserData UID=%s:UCOM=%s:POL=%s", entry.userId,
                       entry.comment, entry.polName);
                m_users.push_back(std::move(entry));
            }
        }
    } catch (const std::exception&) {
        // An exception thrown while reading nodes discards everything collected so far.
        ZTRACE(ZEVA_LOG_ERROR, "LoadXML() throw");
        Clear();
        return 1;
    }
    // This is the only place that sets m_ready, so both writers depend on this successful path.
    m_ready = true;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LoadXML()");
    return 0;
}

const ZevaImportUser* CZevaUserPolicy::FindUser(const std::u16string& userId) const {
    for (const ZevaImportUser& user : m_users) {
        // User ids are compared without regard to case, and the first match wins when ids repeat.
        // The pointer stays valid until the next Clear.
        if (plat::text::EqualsNoCase(user.userId, userId))
            return &user;
    }
    return nullptr;
}

DWORD CZevaUserPolicy::WriteXmlProfile() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> WriteXmlProfile()");
    if (!m_ready || !_ComManager) {
        ZTRACE(ZEVA_LOG_ERROR, "WriteXmlProfile() FALSE (NOTREADY)");
        return UM_NOT_READY;
    }
    // The file name is the install directory followed by the profile file name. It is sealed with
    // the client key, not the key that unsealed it.
    const std::u16string fileName = _ComManager->GetInstallDirPath() + ZEVA_PROFILE_FILE;
    ZTRACE(ZEVA_LOG_NORMAL, "WriteXmlProfile() WriteXmlProfile FileName [%s]", fileName);
    const DWORD result =
        g_ZevaUtil.CZESeal(_ComManager->GetClientKey(), m_profileText, fileName, m_reportCallback);
    if (result != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "WriteXmlProfile() FALSE (g_ZevaUtil.CZESeal) err=%d", result);
        return result;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< WriteXmlProfile()");
    return 0;
}

DWORD CZevaUserPolicy::WriteXmlPolicy(const std::u16string& userId, const std::u16string& file) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> WriteXmlPolicy(%s)", userId);
    if (!m_ready || !_ComManager) {
        ZTRACE(ZEVA_LOG_ERROR, "WriteXmlPolicy() FALSE (NOTREADY)");
        return UM_NOT_READY;
    }
    const ZevaImportUser* user = FindUser(userId);
    const ZevaImportPolicy* policy = nullptr;
    if (user) {
        for (const ZevaImportPolicy& candidate : m_policies) {
            // Policy names are compared exactly, unlike user ids. A missing user or a missing
            // policy both give UM_NOT_FOUND.
            if (candidate.name == user->polName) {
                policy = &candidate;
                break;
            }
        }
    }
    if (!policy) {
        ZTRACE(ZEVA_LOG_ERROR, "WriteXmlPolicy() NotFound Data");
        return UM_NOT_FOUND;
    }
    // The written document holds the header, the user's policy element and a users element
    // containing only this user. For example, user "a" with policy "p" yields the header, p's XML,
    // then users holding only a's XML.
    const std::u16string text = m_header + policy->xml + u"\r\n" + u"<users>" + u"\r\n" + user->xml +
                                u"\r\n" + u"</users>" + u"\r\n</quillmar_c>\r\n";
    ZTRACE(ZEVA_LOG_NORMAL, "WriteXmlPolicy() WriteXmlProfile FileName [%s]", file);
    const DWORD result = g_ZevaUtil.CZESeal(_ComManager->GetClientKey(), text, file, m_reportCallback);
    if (result != ZEVA_SEAL_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "WriteXmlPolicy() FALSE err=%d", result);
        return result;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< WriteXmlPolicy()");
    return 0;
}
