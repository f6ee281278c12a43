/*
 * Helpers that build the data a credential provider hands back. They copy field descriptors and
 * strings into COM task memory, point counted strings at existing text, look up the Negotiate
 * package id through LSA, and pack Kerberos logon records into one block. PackLogon writes the
 * header and the three strings into a single allocation, and _UnicodeStringPackedUnicodeStringCopy
 * stores each string's position as a byte offset into that block instead of a pointer. The Base64
 * wrappers forward to plat::text and return the size of what they produced.
 */
#include "helpers.h"

#include <cstring>
#include <new>

#include "Common/ZevaUtil.h"
#include "Platform/Text.h"

using namespace plat::credui;
using namespace plat::lsa;

namespace {

// A counted string holds at most this many bytes.
constexpr std::size_t kMaxCountedBytes = 0xFFFF;
// The scan is limited in characters, so a text that passes can still be too long in bytes. For
// example, 40000 characters with 2-byte WCHARs are 80000 bytes, which fails the byte check in
// UnicodeStringInitWithString.
constexpr std::size_t kMaxTextChars = 0xFFFF;

// Length of a text that must end within max characters; false when it does not.
template <class Char>
bool BoundedLength(const Char* text, std::size_t max, std::size_t& length) {
    // When this returns true, length is below max. A text with no zero among its first max
    // characters is rejected.
    for (length = 0; length < max; ++length) {
        if (text[length] == 0)
            return true;
    }
    return false;
}

template <class Packed, class Record>
HRESULT PackLogon(const KERB_INTERACTIVE_LOGON& logon, const Record* unlock, BYTE** prgb, DWORD* pcb) {
    const DWORD cbHeader = sizeof(Packed);
    // The block holds no terminators, only the header and the byte lengths of the three strings.
    // For example, with domain 8, user 10 and password 12 bytes, the domain starts at the header
    // size H, the user at H+8 and the password at H+18, and the total is H+30.
    const DWORD cbTotal = cbHeader + logon.LogonDomainName.Length + logon.UserName.Length + logon.Password.Length;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(cbTotal));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    // Zeroing the block makes header padding and any bytes not written below read as zero.
    std::memset(block, 0, cbTotal);

    Packed packed{};
    KERB_INTERACTIVE_LOGON_PACKED* kil = nullptr;
    // The unlock record wraps a logon record, so its strings are filled through packed.Logon; the
    // interactive record is the logon record itself.
    if constexpr (std::is_same_v<Packed, KERB_INTERACTIVE_UNLOCK_LOGON_PACKED>) {
        kil = &packed.Logon;
        (void)unlock; // the LogonId of the packed record is always zero
        packed.LogonIdLowPart = 0;
        packed.LogonIdHighPart = 0;
    } else {
        kil = &packed;
    }
    kil->MessageType = logon.MessageType;

    // Offsets count from the start of the block, so the receiver can locate the strings wherever
    // the block ends up.
    DWORD offset = cbHeader;
    _UnicodeStringPackedUnicodeStringCopy(logon.LogonDomainName, block + offset, offset, &kil->LogonDomainName);
    offset += logon.LogonDomainName.Length;
    _UnicodeStringPackedUnicodeStringCopy(logon.UserName, block + offset, offset, &kil->UserName);
    offset += logon.UserName.Length;
    _UnicodeStringPackedUnicodeStringCopy(logon.Password, block + offset, offset, &kil->Password);

    // The header is copied in last, once the three packed strings in it have their lengths and
    // offsets filled.
    std::memcpy(block, &packed, cbHeader);
    *prgb = block;
    *pcb = cbTotal;
    return S_OK;
}

} // namespace

HRESULT FieldDescriptorCoAllocCopy(const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& rcpfd,
                                   CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) {
    ZTRACE(ZEVA_LOG_DEBUG, ">>> FieldDescriptorCoAllocCopy()");
    HRESULT hr = S_OK;
    *ppcpfd = nullptr;
    auto* pcpfd = static_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(
        CoTaskMemAlloc(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR)));
    if (pcpfd == nullptr) {
        hr = E_OUTOFMEMORY;
    } else {
        // The descriptor is zero-initialized, so its label stays null when the source label is
        // null.
        new (pcpfd) CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR{};
        pcpfd->dwFieldID = rcpfd.dwFieldID;
        pcpfd->cpft = rcpfd.cpft;
        if (rcpfd.pszLabel != nullptr)
            hr = SHStrDupW(rcpfd.pszLabel, &pcpfd->pszLabel);
        if (SUCCEEDED(hr)) {
            *ppcpfd = pcpfd;
        } else {
            // SHStrDupW failed, so no label was stored; freeing the block alone leaves nothing
            // allocated.
            CoTaskMemFree(pcpfd);
        }
    }
    ZTRACE(ZEVA_LOG_DEBUG, "<<< FieldDescriptorCoAllocCopy() hr = %d", hr);
    return hr;
}

HRESULT FieldDescriptorCopy(const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& rcpfd,
                            CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* pcpfd) {
    ZTRACE(ZEVA_LOG_DEBUG, ">>> FieldDescriptorCopy()");
    HRESULT hr = S_OK;
    // The copy is built in a local, so *pcpfd is left untouched when SHStrDupW fails.
    CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR cpfd{};
    cpfd.dwFieldID = rcpfd.dwFieldID;
    cpfd.cpft = rcpfd.cpft;
    if (rcpfd.pszLabel != nullptr)
        hr = SHStrDupW(rcpfd.pszLabel, &cpfd.pszLabel);
    if (SUCCEEDED(hr))
        *pcpfd = cpfd;
    ZTRACE(ZEVA_LOG_DEBUG, "<<< FieldDescriptorCopy() hr = %d", hr);
    return hr;
}

HRESULT StrCpyTskMem(LPCWSTR pwzSrc, LPWSTR* ppwzDst) {
    ZTRACE(ZEVA_LOG_DEBUG, ">>> StrCpyTskMem()");
    HRESULT hr = S_OK;
    if (pwzSrc == nullptr || ppwzDst == nullptr) {
        hr = E_INVALIDARG;
    } else {
        const std::size_t length = std::char_traits<WCHAR>::length(pwzSrc);
        // The four extra zeroed bytes follow the copied characters, so the copy always ends in
        // zero bytes. With 2-byte WCHARs, "abc" takes 6 + 4 = 10 bytes.
        const std::size_t cb = length * sizeof(WCHAR) + 4;
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
        if (copy == nullptr) {
            hr = E_OUTOFMEMORY;
        } else {
            std::memset(copy, 0, cb);
            std::memcpy(copy, pwzSrc, length * sizeof(WCHAR));
            *ppwzDst = copy;
        }
    }
    ZTRACE(ZEVA_LOG_DEBUG, "<<< StrCpyTskMem() hr = %d", hr);
    return hr;
}

HRESULT UnicodeStringInitWithString(LPWSTR pwz, UNICODE_STRING* pus) {
    ZTRACE(ZEVA_LOG_DEBUG, ">>> UnicodeStringInitWithString()");
    HRESULT hr = S_OK;
    std::size_t length = 0;
    if (pwz == nullptr || pus == nullptr || !BoundedLength(pwz, kMaxTextChars, length)) {
        hr = E_INVALIDARG;
    } else if (length * sizeof(WCHAR) > kMaxCountedBytes) {
        hr = HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    } else {
        pus->Buffer = pwz;
        // Both counts exclude the terminating zero, so no room is counted for it.
        pus->Length = static_cast<USHORT>(length * sizeof(WCHAR));
        pus->MaximumLength = pus->Length;
    }
    ZTRACE(ZEVA_LOG_DEBUG, "<<< UnicodeStringInitWithString() hr = %d", hr);
    return hr;
}

HRESULT LsaInitString(char* psz, LSA_STRING* pls) {
    ZTRACE(ZEVA_LOG_DEBUG, ">>> LsaInitString()");
    HRESULT hr = S_OK;
    std::size_t length = 0;
    // MaximumLength counts the zero too, so the text has one byte less room.
    if (psz == nullptr || pls == nullptr || !BoundedLength(psz, kMaxCountedBytes, length)) {
        hr = E_INVALIDARG;
    } else {
        pls->Buffer = psz;
        pls->Length = static_cast<USHORT>(length);
        // For "Negotiate" (9 bytes), Length is 9 and MaximumLength is 10.
        pls->MaximumLength = static_cast<USHORT>(length + 1);
    }
    ZTRACE(ZEVA_LOG_DEBUG, "<<< LsaInitString() hr = %d", hr);
    return hr;
}

HRESULT RetrieveNegotiateAuthPackage(ULONG* pulAuthPackage) {
    ZTRACE(ZEVA_LOG_DEBUG, ">>> RetrieveNegotiateAuthPackage()");
    HRESULT hr = S_OK;
    LSA_HANDLE hLsa = 0;
    NTSTATUS status = LsaConnectUntrusted(hLsa);
    if (status == STATUS_SUCCESS) {
        char szNegotiate[] = "Negotiate";
        LSA_STRING lsaszKerberosName;
        hr = LsaInitString(szNegotiate, &lsaszKerberosName);
        if (SUCCEEDED(hr)) {
            ULONG ulAuthPackage = 0;
            status = LsaLookupAuthenticationPackage(hLsa, lsaszKerberosName, ulAuthPackage);
            if (status == STATUS_SUCCESS) {
                *pulAuthPackage = ulAuthPackage;
            } else {
                hr = HRESULT_FROM_NT(status);
            }
        }
        // Once the connection succeeded, it is deregistered whether or not the lookup worked.
        LsaDeregisterLogonProcess(hLsa);
    } else {
        hr = HRESULT_FROM_NT(status);
    }
    ZTRACE(ZEVA_LOG_DEBUG, "<<< RetrieveNegotiateAuthPackage() hr = %d", hr);
    return hr;
}

void _UnicodeStringPackedUnicodeStringCopy(const UNICODE_STRING& rus, BYTE* pwzBuffer, DWORD offset,
                                           PACKED_UNICODE_STRING* pus) {
    pus->Length = rus.Length;
    // MaximumLength equals Length because the packed block reserves no space beyond each text.
    pus->MaximumLength = rus.Length;
    pus->BufferOffset = offset;
    // An empty or null string copies nothing but still receives an offset, which then equals the
    // next string's start or the block's end.
    if (rus.Length != 0 && rus.Buffer != nullptr)
        std::memcpy(pwzBuffer, rus.Buffer, rus.Length);
}

HRESULT KerbUnlockLogonPack(const KERB_INTERACTIVE_UNLOCK_LOGON& rkiulIn, BYTE** prgb, DWORD* pcb) {
    ZTRACE(ZEVA_LOG_DEBUG, ">>> KerbUnlockLogonPack()");
    const HRESULT hr =
        PackLogon<KERB_INTERACTIVE_UNLOCK_LOGON_PACKED>(rkiulIn.Logon, &rkiulIn, prgb, pcb);
    ZTRACE(ZEVA_LOG_DEBUG, "<<< KerbUnlockLogonPack() hr = %d", hr);
    return hr;
}

HRESULT KerbInteractiveLogonPack(const KERB_INTERACTIVE_LOGON& rkilIn, BYTE** prgb, DWORD* pcb) {
    ZTRACE(ZEVA_LOG_DEBUG, ">>> KerbInteractiveLogonPack()");
    // The interactive form has no outer record, so it passes nullptr.
    const HRESULT hr = PackLogon<KERB_INTERACTIVE_LOGON_PACKED, KERB_INTERACTIVE_LOGON>(rkilIn, nullptr, prgb, pcb);
    ZTRACE(ZEVA_LOG_DEBUG, "<<< KerbInteractiveLogonPack() hr = %d", hr);
    return hr;
}

DWORD Base64Encode(const BYTE* data, DWORD length, std::string& text) {
    text = plat::text::Base64Encode(data, length);
    // The return value is the number of characters in text.
    return static_cast<DWORD>(text.size());
}

DWORD Base64Decode(std::string_view text, std::vector<BYTE>& data) {
    data = plat::text::Base64Decode(text);
    // The return value is the number of decoded bytes.
    return static_cast<DWORD>(data.size());
}
