// The machine's event log (the Application log).
//
// Entries are kept in the machine's host.db: record number, time (the machine's
// clock, seconds since the epoch), source, type, category, event id and the
// insertion strings. Writing does not need the host daemon.
//
// A program's message texts (what a message-table resource holds on the
// platform) are registered per source with RegisterMessageTable and stored in the
// registry under the key <source>\Messages of
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application, one REG_SZ value
// per message named by the full event id in eight hex digits ("40005209"). The viewer (`zevahost eventlog`)
// formats an entry with its source's text: %1 .. %99 become the insertion strings, %n a line break, %% a
// percent sign.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::evt {

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Limits of one entry: the platform's 256 insertion strings of at most 31,839
// characters each. ReportEvent refuses more with ERROR_INVALID_PARAMETER.
constexpr std::size_t MAX_INSERTION_STRINGS = 256;
constexpr std::size_t MAX_INSERTION_STRING_CHARS = 31839;

// An open event source. Deregistering is destruction (DeregisterEventSource).
using HANDLE_EVENTSOURCE = struct EventSourceTag*;

// Null with the last error for an empty source name.
HANDLE_EVENTSOURCE RegisterEventSource(std::u16string_view sourceName);
// Writes one entry; false with the last error (ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER, ERROR_WRITE_FAULT when host.db cannot be written).
bool ReportEvent(HANDLE_EVENTSOURCE source, WORD type, WORD category, DWORD eventId,
                 const std::vector<std::u16string>& strings);
bool DeregisterEventSource(HANDLE_EVENTSOURCE source);

struct MessageText {
    DWORD eventId;
    std::u16string text;
};

// Stores (replacing the earlier ones) the message texts of a source.
bool RegisterMessageTable(std::u16string_view sourceName, const std::vector<MessageText>& messages);
// Removes the source's registration and texts.
bool UnregisterMessageTable(std::u16string_view sourceName);
// The text registered for the source and id; false with ERROR_FILE_NOT_FOUND
// when there is none.
bool LoadMessageText(std::u16string_view sourceName, DWORD eventId, std::u16string& text);

struct EventRecord {
    long long recordNumber = 0;
    std::time_t timeWritten = 0;
    std::u16string source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    std::vector<std::u16string> strings;
};

struct EventFilter {
    std::u16string source; // empty: every source (compared without regard to case)
    std::time_t since = 0; // only entries written at or after this time
};

// Entries in the order they were written.
bool ReadEventLog(const EventFilter& filter, std::vector<EventRecord>& records);

// An insertion text with %1 .. %99, %n and %% replaced; a missing string leaves
// its %k as it is.
std::u16string FormatMessage(std::u16string_view text, const std::vector<std::u16string>& strings);
// The entry's message as the viewer shows it: the source's text formatted with
// the entry's strings, or, without a registered text, a note naming the id and
// the strings.
std::u16string FormatEventMessage(const EventRecord& record);
// "Error", "Warning", "Information", "Success", "Audit Success", "Audit Failure".
const char* EventTypeName(WORD type);

} // namespace plat::evt
