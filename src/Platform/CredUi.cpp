/*
 * Task-memory helpers for the credential-provider interfaces, built on malloc and free.
 */
#include "CredUi.h"

#include <cstdlib>
#include <cstring>

namespace plat::credui {

void* CoTaskMemAlloc(std::size_t size) {
    // A zero-byte request still allocates one byte, so the caller gets a non-null block it can
    // free.
    return std::malloc(size == 0 ? 1 : size);
}

void CoTaskMemFree(void* block) {
    std::free(block);
}

HRESULT SHStrDupW(LPCWSTR text, LPWSTR* copy) {
    if (copy == nullptr)
        return E_INVALIDARG;
    *copy = nullptr;
    if (text == nullptr)
        return E_INVALIDARG;
    std::size_t length = std::char_traits<WCHAR>::length(text);
    // The block holds the text plus its terminator, and the out pointer stays null on every
    // failure path.
    auto* block = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(block, text, (length + 1) * sizeof(WCHAR));
    *copy = block;
    return S_OK;
}

} // namespace plat::credui
