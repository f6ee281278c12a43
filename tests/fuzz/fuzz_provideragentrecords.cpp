// What the credential provider receives from the agent through its wrappers:
// the authentication, login, error and agent records and the numbers beside
// them. An agent (or whatever answers on its socket) may fill a record's text
// fields without their zero and its numbers with anything; the provider must
// read every text field as ending inside its own array and never read past a
// record.
//
// Input: one byte choosing the logon state and the order of the calls, then the
// bytes the agent answers with (used in a cycle: record bytes, numbers, texts).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "Common/ZevaUtil.h"
#include "Interface/ZevaAgentComForwarder.h"
#include "Platform/CredUi.h"
#include "ZevaProvider.h"

#include "FuzzMachineRoot.h"

namespace {

using zevafuzz::Require;

constexpr std::size_t kMaxInput = 16384;

// A machine root of this run's own (see FuzzMachineRoot.h).
__attribute__((constructor(101))) void MakeMachineRoot() {
    zevafuzz::MakeMachineRoot("agentrecords");
}

// Answers every call with bytes of the input: each record, number and text the
// method hands back, and a result that does not fail (a failing result makes
// the provider bind again, which is the binding's business, not the records').
class ReplayingAgent final : public ZevaAgentComForwarder {
public:
    void Reset(const std::uint8_t* data, std::size_t size) {
        m_data = data;
        m_size = size;
        m_next = 0;
    }

    // The provider's wrappers never advise.
    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>&, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }

protected:
    HRESULT Forward(const ZevaMethodEntry&, ZevaArgs& args, bool& answered) override {
        answered = true;
        for (ZevaValue& value : args) {
            if (auto* record = std::get_if<ZevaRecordBytes>(&value)) {
                for (auto& b : *record)
                    b = Byte();
            } else if (auto* number = std::get_if<std::int32_t>(&value)) {
                *number = static_cast<std::int32_t>(Word());
            } else if (auto* unsignedNumber = std::get_if<std::uint32_t>(&value)) {
                *unsignedNumber = Word();
            } else if (auto* text = std::get_if<std::u16string>(&value)) {
                text->clear();
                const std::size_t length = Byte() * 8u;
                for (std::size_t i = 0; i < length; ++i)
                    text->push_back(static_cast<char16_t>(Byte() | (Byte() << 8)));
            }
        }
        switch (Byte() % 3) {
        case 0:
            return S_OK;
        case 1:
            return S_FALSE;
        default:
            return static_cast<HRESULT>(Word() & 0x7FFFFFFF);
        }
    }

private:
    std::uint8_t Byte() {
        if (m_size == 0)
            return 0;
        const std::uint8_t b = m_data[m_next % m_size];
        ++m_next;
        return b;
    }
    std::uint32_t Word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | Byte();
        return w;
    }

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_next = 0;
};

ZevaProvider& Provider() {
    static ZevaProvider* provider = [] {
        void* pv = nullptr;
        Require(ZevaProvider::CreateInstance(plat::credui::IID_ICredentialProvider, &pv) == S_OK);
        return static_cast<ZevaProvider*>(static_cast<plat::credui::ICredentialProvider*>(pv));
    }();
    return *provider;
}

ReplayingAgent& Agent() {
    static auto* agent = new std::shared_ptr<ReplayingAgent>(std::make_shared<ReplayingAgent>());
    return **agent;
}

template <std::size_t N>
void RequireEnds(const WCHAR (&field)[N]) {
    Require(std::char_traits<WCHAR>::find(field, N, 0) != nullptr);
}

void RequireTexts(const ZEVAAUTHINFO& info) {
    RequireEnds(info.userId);
    RequireEnds(info.passwd);
    RequireEnds(info.winDomainName);
    RequireEnds(info.winUserName);
    RequireEnds(info.winUserPasswd);
    RequireEnds(info.winDomainNameLogin);
    RequireEnds(info.winUserNameLogin);
}

void RequireTexts(const ZEVALOGININFO& info) {
    RequireEnds(info.userId);
    RequireEnds(info.winDomainName);
    RequireEnds(info.winUserName);
    RequireEnds(info.policyName);
    RequireEnds(info.policyFile);
    RequireEnds(info.startDate);
    RequireEnds(info.endDate);
    RequireEnds(info.userPolicyFile);
    RequireEnds(info.authMediaName);
    RequireEnds(info.userComment);
    RequireEnds(info.policyComment);
    RequireEnds(info.winStationName);
}

void RequireTexts(const ZEVAERRORINFO& info) {
    RequireEnds(info.agentErrCode);
}

void RequireTexts(const ZEVAAGENTINFO& info) {
    RequireEnds(info.admpwd);
}

// One wrapper call with what the agent answers, then the record checks.
void CallWrapper(ZevaProvider& provider, int which) {
    switch (which) {
    case 0: {
        provider.ComUserAuthenticate(&provider.m_AuthInfo);
        RequireTexts(provider.m_AuthInfo);
        RequireTexts(provider.m_LoginInfo);
        RequireTexts(provider.m_ErrorInfo);
        break;
    }
    case 1:
        // Traces the record's names as it sends them.
        provider.ComLoginNotify(&provider.m_AuthInfo);
        break;
    case 2: {
        // Exactly the record's size on the heap, so a read past it is caught.
        auto info = std::make_unique<ZEVAAGENTINFO>();
        provider.ComGetAgentInfo(info.get());
        RequireTexts(*info);
        break;
    }
    case 3: {
        auto info = std::make_unique<ZEVALOGININFO>();
        provider.ComGetLoginInfomation(info.get());
        RequireTexts(*info);
        break;
    }
    case 4: {
        auto change = std::make_unique<ZEVACHANGEPASSINFO>();
        std::int32_t errId = 0;
        provider.ComPasswordChange(change.get(), &errId);
        break;
    }
    default:
        provider.ComUserLogoff(static_cast<std::int32_t>(provider.m_LoginInfo.sessionId), 1);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput)
        return 0;
    ZevaProvider& provider = Provider();
    ReplayingAgent& agent = Agent();
    // A copy of exactly the input's size, so a read past it is caught too.
    std::unique_ptr<std::uint8_t[]> answer(new std::uint8_t[size - 1 == 0 ? 1 : size - 1]);
    std::memcpy(answer.get(), data + 1, size - 1);
    agent.Reset(answer.get(), size - 1);

    provider.m_LogonState = (data[0] & 1) ? ZEVA_LOGONSTATE_UNLOCK : ZEVA_LOGONSTATE_LOGON;
    provider.m_pAgent = std::shared_ptr<IZevaAgentCom>(std::shared_ptr<IZevaAgentCom>{}, &agent);
    provider.m_bInit = TRUE;
    // Authentication first (the records it fills are what the later calls read),
    // then the other wrappers in an order chosen by the input.
    CallWrapper(provider, 0);
    const int first = (data[0] >> 1) % 6;
    for (int i = 0; i < 6; ++i)
        CallWrapper(provider, (first + i) % 6);
    provider.m_pAgent.reset();
    provider.m_bInit = FALSE;
    provider.m_AuthInfo = ZEVAAUTHINFO{};
    provider.m_LoginInfo = ZEVALOGININFO{};
    provider.m_ErrorInfo = ZEVAERRORINFO{};
    return 0;
}
