// Basic types, result codes and error numbers shared by every part of the system.
// The names follow the platform the product was designed on so that product code
// reads like its design; the definitions are our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using BSTR = std::u16string; // an automation string travels as an owned UTF-16 string

// A window of the logon screen or of a provider dialog (plat::ui keeps the
// windows; this is their handle). Null is no window.
struct HWND__;
using HWND = HWND__*;

#ifndef TRUE
// Defined only when not already defined, so an earlier definition is kept.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// HRESULT helpers and the values the system reacts to.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
// Only the sign decides, so S_FALSE (1) succeeds just as S_OK does.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// ERROR_ACCESS_DENIED (5) gives 0x80070005, which is E_ACCESSDENIED, and ERROR_INVALID_PARAMETER
// (87, 0x57) gives E_INVALIDARG. ERROR_SUCCESS stays 0, which is S_OK. Values at or above
// 0x80000000 are negative as HRESULT and pass through unchanged. For all others, bits above the
// low 16 are dropped.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD err) {
    return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                          : static_cast<HRESULT>((err & 0x0000FFFFu) | 0x80070000u);
}
// Sets bit 0x10000000: 0xC0000001 gives 0xD0000001, and 0 gives 0x10000000, which SUCCEEDED treats
// as success.
constexpr HRESULT HRESULT_FROM_NT(NTSTATUS st) { return static_cast<HRESULT>(static_cast<DWORD>(st) | 0x10000000u); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105u);

// Error numbers of the platform (GetLastError values and registry results).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PASSWORD = 86;
// Set by IconvConvert for a code page iconv does not know, and by SetWindowLongPtr and
// GetWindowLongPtr for an index other than DWLP_USER.
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_OPEN_FAILED = 110;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_WAIT_NO_CHILDREN = 128;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
// The last error left by MultiByteToWide and WideToMultiByte when input cannot be converted.
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_ARITHMETIC_OVERFLOW = 534;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SHUTDOWN_IN_PROGRESS = 1115;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD ERROR_ACCOUNT_RESTRICTION = 1327;
constexpr DWORD ERROR_INVALID_LOGON_HOURS = 1328;
constexpr DWORD ERROR_INVALID_WORKSTATION = 1329;
constexpr DWORD ERROR_PASSWORD_EXPIRED = 1330;
constexpr DWORD ERROR_ACCOUNT_DISABLED = 1331;
constexpr DWORD ERROR_NO_SUCH_DOMAIN = 1355;
constexpr DWORD ERROR_LOGON_TYPE_NOT_GRANTED = 1385;
constexpr DWORD ERROR_PASSWORD_RESTRICTION = 1325;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr DWORD RPC_S_INVALID_BINDING = 1702;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
constexpr DWORD ERROR_PASSWORD_MUST_CHANGE = 1907;
constexpr DWORD ERROR_ACCOUNT_LOCKED_OUT = 1909;
constexpr DWORD NERR_PasswordTooShort = 2245;

// Waits.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
// Shares its value with INFINITE; INFINITE is a duration and this is a wait result, so context
// tells them apart.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Code pages.
constexpr UINT CP_ACP = 0;
// Converted by the UTF-8 code in Text.cpp; every other page except CP_ACP goes through iconv.
constexpr UINT CP_UTF8 = 65001;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
// Eight WORD fields with no padding.
static_assert(sizeof(SYSTEMTIME) == 16);

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
    // The defaulted comparison checks all four members, including Data4 element by element.
    friend bool operator==(const GUID&, const GUID&) = default;
};
// The fields pack to 16 bytes with no padding.
static_assert(sizeof(GUID) == 16);
using CLSID = GUID;
using IID = GUID;
