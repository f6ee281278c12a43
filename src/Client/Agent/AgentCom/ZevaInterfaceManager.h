// The product-interface manager (m_ifManager): the products whose answers the
// agent waits for (ResponseManage non-zero), whether each of them has connected,
// and the requests (login approval, logoff acknowledgement) they still owe an
// answer to. A failed check leaves a three-character diagnostic code behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Sync.h"
#include "Platform/Types.h"
#include "Service/ZevaComManager.h"

// Request kinds, the index of a product's pending flag.
constexpr int CZAI_REQ_AUTH = 0;
constexpr int CZAI_REQ_LOGOFF = 1;
constexpr int CZAI_REQ_COUNT = 2;

// Stage characters of the diagnostic code.
constexpr char16_t CZAI_STAGE_REQUESTABLE = u'5';
constexpr char16_t CZAI_STAGE_INTERFACE_COMPLETED = u'6';
constexpr char16_t CZAI_STAGE_WAIT = u'b';

// One managed product.
struct ProductResponseRecord {
    std::u16string productId;
    std::int32_t result = 0;
    BYTE connected = 0;
    BYTE pending[CZAI_REQ_COUNT] = {};
};

class CZevaInterfaceManager {
public:
    CZevaInterfaceManager();
    CZevaInterfaceManager(const CZevaInterfaceManager&) = delete;
    CZevaInterfaceManager& operator=(const CZevaInterfaceManager&) = delete;

    // Takes every product of the list whose ResponseManage is non-zero; the
    // response time-out becomes the largest of their ResponseTimeout values.
    // Always 0.
    DWORD Initialize(const std::vector<ZEVAAPINFO>& apList);

    // The entry with exactly that id is connected (or no longer is). Unknown ids
    // are ignored.
    void Connect(const std::u16string& productId);
    void Disconnect(const std::u16string& productId);

    // Every managed product is connected (true for none). Records the first
    // product that is not.
    bool IsInterfaceCompleted();
    // No product owes an answer to any request. Records the first that does.
    bool IsRequestable();

    // Every product owes an answer to the request. 0, or 1 for an unknown kind.
    DWORD Notify(int type);
    // The product's answer to the request (0 agrees, anything else refuses).
    // Unknown ids are ignored. 0, or 1 for an unknown kind.
    DWORD Response(int type, const std::u16string& productId, std::int32_t result);
    // Waits until every product answered the request, at most the response
    // time-out. 0 when all answered and none refused; the last refusal seen, or
    // 1 on time-out (the first silent product recorded), otherwise. The caller
    // must not hold the agent lock.
    DWORD Wait(int type);

    // "2", the stage character and the product character of the last failed check.
    std::u16string GetErrorDetail();

    DWORD GetResponseTimeout();

    // The product character of the diagnostic code for a product id.
    static char16_t ProductCharacter(const std::u16string& productId);

private:
    void RecordFailure(char16_t stage, const std::u16string& productId);

    plat::CriticalSection m_lock;
    plat::Event m_changed{false, false};
    DWORD m_responseTimeout = 0;
    std::vector<ProductResponseRecord> m_products;
    char16_t m_stage = u'0';
    char16_t m_product = u'0';
};
