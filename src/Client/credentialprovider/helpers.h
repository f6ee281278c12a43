// Small operations the provider needs to talk to the logon screen and the
// security authority in their formats: copies of field descriptors and texts
// into task memory, counted strings, the packed logon record, the Negotiate
// package, and the Base64 coding of the sealed names in the registry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/CredUi.h"
#include "Platform/Lsa.h"
#include "Platform/Types.h"

// A task-memory descriptor (label duplicated; a null label stays null). On
// failure nothing stays allocated and *ppcpfd is null.
HRESULT FieldDescriptorCoAllocCopy(const plat::credui::CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& rcpfd,
                                   plat::credui::CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd);
// The same into a descriptor the caller owns (its label becomes task memory).
HRESULT FieldDescriptorCopy(const plat::credui::CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& rcpfd,
                            plat::credui::CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* pcpfd);

// A zero-filled task-memory copy of a text (length x 2 + 4 bytes).
HRESULT StrCpyTskMem(LPCWSTR pwzSrc, LPWSTR* ppwzDst);

// Points a counted string at a zero-terminated text (no copy). The text must end
// within 65535 characters (E_INVALIDARG) and its byte length fit the count
// (HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW)).
HRESULT UnicodeStringInitWithString(LPWSTR pwz, plat::lsa::UNICODE_STRING* pus);
// The same for a narrow text: Length = bytes, MaximumLength = bytes + 1.
HRESULT LsaInitString(char* psz, plat::lsa::LSA_STRING* pls);

// The id of the "Negotiate" package; a failing NTSTATUS as an HRESULT.
HRESULT RetrieveNegotiateAuthPackage(ULONG* pulAuthPackage);

// Packs an unlock logon into one task-memory block: the 36-byte header (LogonId
// zero), then the domain, user and password bytes; each string's buffer is the
// byte offset of its text in the block. The receiver frees the block.
HRESULT KerbUnlockLogonPack(const plat::lsa::KERB_INTERACTIVE_UNLOCK_LOGON& rkiulIn, BYTE** prgb, DWORD* pcb);
// The same for the 28-byte interactive logon record.
HRESULT KerbInteractiveLogonPack(const plat::lsa::KERB_INTERACTIVE_LOGON& rkilIn, BYTE** prgb, DWORD* pcb);
// Copies a string's bytes to pwzBuffer, which lies offset bytes into the block,
// and points the packed string at them.
void _UnicodeStringPackedUnicodeStringCopy(const plat::lsa::UNICODE_STRING& rus, BYTE* pwzBuffer, DWORD offset,
                                           plat::lsa::PACKED_UNICODE_STRING* pus);

// Standard Base64, "=" filling the last group, no line breaks; the text's length.
DWORD Base64Encode(const BYTE* data, DWORD length, std::string& text);
// Four characters at a time up to the first character that cannot belong to
// the text (see plat::text::Base64Decode); the number of bytes decoded.
DWORD Base64Decode(std::string_view text, std::vector<BYTE>& data);
