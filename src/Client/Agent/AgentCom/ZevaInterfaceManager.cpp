/*
 * Keeps, under one lock, a table of the products whose answers the agent waits for. Initialize
 * builds the table from the product list. Connect and Disconnect set each entry's connected flag,
 * Notify marks a request pending for every entry, and Response clears it and stores the product's
 * result. Wait polls the table until no entry has the request pending or the time-out passes;
 * Connect, Disconnect and Response set an event that wakes it early. Each failed check records a
 * stage character and a product character, which GetErrorDetail returns as a three-character code.
 */
#include "AgentCom/ZevaInterfaceManager.h"

#include <array>
#include <charconv>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/Text.h"
#include "Platform/Time.h"

namespace {

// How long Wait sleeps between two looks at the table.
constexpr DWORD WAIT_POLL_MS = 100;

// Product characters of the diagnostic code, by numeric product id.
constexpr std::array<std::pair<unsigned, char16_t>, 8> kProductCharacters = {{
    {201, u'1'},
    {202, u'2'},
    {301, u'3'},
    {401, u'4'},
    {500, u'5'},
    {800, u'6'},
    {1000, u'8'},
    {1100, u'9'},
}};
// Used for any id that is not in the table or is not a plain decimal number.
constexpr char16_t kUnknownProduct = u'z';
constexpr char16_t kDetailPrefix = u'2';

// Guards the index into pending[]. Notify, Response and Wait return 1 for any type outside
// 0..CZAI_REQ_COUNT-1 before taking the lock.
bool IsRequestType(int type) {
    return type >= 0 && type < CZAI_REQ_COUNT;
}

} // namespace

CZevaInterfaceManager::CZevaInterfaceManager() = default;

// The whole id must parse as an unsigned decimal number. "201" gives '1', and so does "0201",
// which parses to 201. "201a", "", "-1" and numbers too large for unsigned all give 'z'.
char16_t CZevaInterfaceManager::ProductCharacter(const std::u16string& productId) {
    const std::string digits = plat::text::ToUtf8(productId);
    unsigned number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return kUnknownProduct;
    for (const auto& [id, character] : kProductCharacters)
        if (id == number)
            return character;
    return kUnknownProduct;
}

// Called only while the checking method holds m_lock. Each call overwrites the last, so only the
// latest failure is kept.
void CZevaInterfaceManager::RecordFailure(char16_t stage, const std::u16string& productId) {
    m_stage = stage;
    m_product = ProductCharacter(productId);
}

// Replaces the table, so earlier connected and pending flags are lost. Products with
// responseManage 0 are not tracked and never delay Wait. If managed products have time-outs of 30
// and 60, the time-out becomes 60.
DWORD CZevaInterfaceManager::Initialize(const std::vector<ZEVAAPINFO>& apList) {
    std::lock_guard guard(m_lock);
    m_responseTimeout = 0;
    m_products.clear();
    for (const auto& product : apList) {
        if (product.responseManage == 0)
            continue;
        ProductResponseRecord record;
        record.productId = product.productId;
        m_products.push_back(record);
        if (product.responseTimeout > m_responseTimeout)
            m_responseTimeout = product.responseTimeout;
    }
    return 0;
}

void CZevaInterfaceManager::Connect(const std::u16string& productId) {
    std::lock_guard guard(m_lock);
    for (auto& product : m_products) {
        if (product.productId == productId) {
            // Connecting clears the stored result, so an earlier refusal does not carry over.
            // Setting the event wakes a running Wait.
            product.result = 0;
            product.connected = 1;
            m_changed.Set();
            break;
        }
    }
}

void CZevaInterfaceManager::Disconnect(const std::u16string& productId) {
    std::lock_guard guard(m_lock);
    for (auto& product : m_products) {
        if (product.productId == productId) {
            product.result = 0;
            product.connected = 0;
            m_changed.Set();
            break;
        }
    }
}

bool CZevaInterfaceManager::IsInterfaceCompleted() {
    std::lock_guard guard(m_lock);
    for (const auto& product : m_products) {
        if (!product.connected) {
            RecordFailure(CZAI_STAGE_INTERFACE_COMPLETED, product.productId);
            return false;
        }
    }
    return true;
}

bool CZevaInterfaceManager::IsRequestable() {
    std::lock_guard guard(m_lock);
    for (const auto& product : m_products) {
        for (BYTE pending : product.pending) {
            if (pending) {
                RecordFailure(CZAI_STAGE_REQUESTABLE, product.productId);
                return false;
            }
        }
    }
    return true;
}

// Clears every result, so the next Wait reports only answers to this round. It does not set the
// event, because Wait needs no wake-up to see a request become pending.
DWORD CZevaInterfaceManager::Notify(int type) {
    if (!IsRequestType(type))
        return 1;
    std::lock_guard guard(m_lock);
    for (auto& product : m_products) {
        product.result = 0;
        product.pending[type] = 1;
    }
    return 0;
}

DWORD CZevaInterfaceManager::Response(int type, const std::u16string& productId, std::int32_t result) {
    if (!IsRequestType(type))
        return 1;
    std::lock_guard guard(m_lock);
    for (auto& product : m_products) {
        if (product.productId == productId) {
            product.result = result;
            product.pending[type] = 0;
            m_changed.Set();
            break;
        }
    }
    return 0;
}

// The lock is not held for the whole wait. Each pass takes it, scans and releases it before
// sleeping, so Response can get in between passes.
DWORD CZevaInterfaceManager::Wait(int type) {
    if (!IsRequestType(type))
        return 1;
    // The deadline is computed once from the scaled time-out. Comparing the signed difference
    // below keeps the test correct when the tick count wraps.
    const DWORD deadline = plat::time::GetTickCount() + plat::time::ScaleMs(GetResponseTimeout());
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            DWORD lastResult = 0;
            bool outstanding = false;
            for (const auto& product : m_products) {
                // Non-zero results are kept as the scan goes. When nothing is pending, the result
                // is the last refusal in table order: A refused 7, B agreed gives 7.
                if (product.result != 0)
                    lastResult = static_cast<DWORD>(product.result);
                if (product.pending[type]) {
                    RecordFailure(CZAI_STAGE_WAIT, product.productId);
                    outstanding = true;
                    break;
                }
            }
            if (!outstanding)
                return lastResult;
        }
        // Sleeps until Connect, Disconnect or Response sets the event, or 100 ms pass. The
        // deadline is checked only after the sleep, so even a zero time-out gets one scan and one
        // sleep before returning 1.
        m_changed.Wait(WAIT_POLL_MS);
        if (static_cast<std::int32_t>(deadline - plat::time::GetTickCount()) <= 0)
            return 1;
    }
}

// Before any check has failed, this returns "200".
std::u16string CZevaInterfaceManager::GetErrorDetail() {
    std::lock_guard guard(m_lock);
    return {kDetailPrefix, m_stage, m_product};
}

DWORD CZevaInterfaceManager::GetResponseTimeout() {
    std::lock_guard guard(m_lock);
    return m_responseTimeout;
}
