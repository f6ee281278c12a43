/*
 * Implements the event log API. Source handles are heap tags, and a global set under a mutex holds
 * the live ones, so every use can check a handle before reading through it. ReportEvent checks the
 * limits, encodes the insertion strings as one blob and inserts a row into host.db's eventlog
 * table. Message texts are registry string values under the source's key, which
 * RegisterMessageTable writes and LoadMessageText reads. ReadEventLog selects rows by time in SQL
 * and filters them by source in code. FormatMessage expands %-inserts, and FormatEventMessage uses
 * it with the looked-up text or falls back to a note.
 */
#include "Platform/EventLog.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "Platform/Fs.h"
#include "Platform/HostDatabase.h"
#include "Platform/HostMessageReader.h"
#include "Platform/HostMessageWriter.h"
#include "Platform/LastError.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Platform/Time.h"

namespace plat::evt {

// The object a HANDLE_EVENTSOURCE points to, holding its own copy of the source name; it lives
// from RegisterEventSource until DeregisterEventSource deletes it.
struct EventSourceTag {
    std::u16string name;
};

namespace {

constexpr std::u16string_view kApplicationLogKey =
    u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// Stored as the TypesSupported value; the three bits 0x1, 0x2 and 0x4 combine to 7.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

std::mutex g_sourcesLock;
// Every live handle; membership is how ReportEvent and DeregisterEventSource tell a live tag from
// a deleted or foreign pointer, so every lookup and change happens under g_sourcesLock.
std::set<EventSourceTag*> g_sources;

std::u16string SourceKeyPath(std::u16string_view sourceName) {
    std::u16string path(kApplicationLogKey);
    path += u"\\";
    path += sourceName;
    return path;
}

// Eight zero-padded uppercase hex digits, e.g. event id 0x5209 gives "00005209"; the 16-byte
// buffer holds the eight digits and the terminator. RegisterMessageTable and LoadMessageText both
// use this, so their value names agree.
std::u16string MessageValueName(DWORD eventId) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", eventId);
    return text::FromUtf8(name);
}

// A backslash would make the name a path of several keys below the Application key, and an empty
// name would address that key itself, so both are refused.
bool IsValidSourceName(std::u16string_view name) {
    return !name.empty() && name.find(u'\\') == std::u16string_view::npos;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

// Touches neither registry nor database: it only checks the name and allocates a tag, so a source
// need not have registered message texts to write entries.
HANDLE_EVENTSOURCE RegisterEventSource(std::u16string_view sourceName) {
    if (!IsValidSourceName(sourceName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* source = new EventSourceTag{std::u16string(sourceName)};
    std::lock_guard lock(g_sourcesLock);
    g_sources.insert(source);
    return source;
}

bool DeregisterEventSource(HANDLE_EVENTSOURCE source) {
    std::lock_guard lock(g_sourcesLock);
    // erase returns 0 for a pointer that was never registered or is already deregistered, so a
    // second DeregisterEventSource on the same handle fails with ERROR_INVALID_HANDLE instead of
    // reaching delete.
    if (!source || g_sources.erase(source) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Deleted while still holding the lock, so ReportEvent cannot be copying this tag's name at
    // the same moment.
    delete source;
    return true;
}

bool ReportEvent(HANDLE_EVENTSOURCE source, WORD type, WORD category, DWORD eventId,
                 const std::vector<std::u16string>& strings) {
    std::u16string sourceName;
    {
        std::lock_guard lock(g_sourcesLock);
        if (!source || g_sources.count(source) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // The name is copied inside the lock because another thread may deregister and delete the
        // tag once the lock is released; everything below uses only the copy.
        sourceName = source->name;
    }
    // The limits are checked after the handle, so a bad handle reports ERROR_INVALID_HANDLE even
    // when the strings are also out of range.
    if (strings.size() > MAX_INSERTION_STRINGS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (const auto& s : strings) {
        if (s.size() > MAX_INSERTION_STRING_CHARS) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    host::HostMessageWriter encoded;
    encoded.PutTextList(strings);

    // The database is opened for each entry, and any open failure is reported as
    // ERROR_WRITE_FAULT.
    host::HostDatabase db;
    if (!db.Open()) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    auto insert = db.Prepare("INSERT INTO eventlog (time, source, type, category, event_id, strings) "
                             "VALUES (?, ?, ?, ?, ?, ?)");
    // The record column is not given here; ReadEventLog reads it back and orders by it.
    insert.BindInt(1, static_cast<std::int64_t>(time::Now()))
        .BindText(2, sourceName)
        .BindInt(3, type)
        .BindInt(4, category)
        .BindInt(5, eventId)
        .BindBlob(6, encoded.Data());
    if (!insert.Run()) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

// Each step runs only while rc is ERROR_SUCCESS, so the first failure skips the rest and its code
// becomes the last error. The Messages subkey is deleted before writing, so ids of an earlier
// registration that are absent now do not survive; an empty list leaves an empty Messages key.
bool RegisterMessageTable(std::u16string_view sourceName, const std::vector<MessageText>& messages) {
    if (!IsValidSourceName(sourceName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    reg::Key sourceKey;
    LONG rc = sourceKey.Create(reg::Hive::LocalMachine, SourceKeyPath(sourceName));
    if (rc == ERROR_SUCCESS)
        rc = sourceKey.SetString(u"EventMessageFile", fs::GetModuleFileName());
    if (rc == ERROR_SUCCESS)
        rc = sourceKey.SetDword(u"TypesSupported", kTypesSupported);
    if (rc == ERROR_SUCCESS) {
        rc = sourceKey.DeleteTree(u"Messages");
        // A source registered for the first time has no Messages subkey yet, which is not a
        // failure.
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS;
    }
    reg::Key messageKey;
    if (rc == ERROR_SUCCESS)
        rc = messageKey.Create(reg::Hive::LocalMachine, SourceKeyPath(sourceName) + u"\\Messages");
    // Two messages with the same event id write the same value name, so the later text replaces
    // the earlier one.
    for (std::size_t i = 0; rc == ERROR_SUCCESS && i < messages.size(); ++i)
        rc = messageKey.SetString(MessageValueName(messages[i].eventId), messages[i].text);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    return true;
}

bool UnregisterMessageTable(std::u16string_view sourceName) {
    if (!IsValidSourceName(sourceName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Deletes the whole source key, so the EventMessageFile and TypesSupported values go together
    // with the Messages subkey.
    const LONG rc = reg::DeleteTree(reg::Hive::LocalMachine, SourceKeyPath(sourceName));
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    return true;
}

bool LoadMessageText(std::u16string_view sourceName, DWORD eventId, std::u16string& text) {
    if (!IsValidSourceName(sourceName)) {
        // An invalid name reports ERROR_FILE_NOT_FOUND rather than ERROR_INVALID_PARAMETER, so
        // callers see it the same way as a source without texts.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    reg::Key messageKey;
    LONG rc = messageKey.Open(reg::Hive::LocalMachine, SourceKeyPath(sourceName) + u"\\Messages");
    if (rc == ERROR_SUCCESS)
        rc = messageKey.QueryString(MessageValueName(eventId), text);
    if (rc != ERROR_SUCCESS) {
        // A value of a type QueryString does not accept is also reported as "no text".
        SetLastError(rc == ERROR_UNSUPPORTED_TYPE ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(rc));
        return false;
    }
    return true;
}

bool ReadEventLog(const EventFilter& filter, std::vector<EventRecord>& records) {
    records.clear();
    // A database file that does not exist means an empty log, returned as success without opening
    // the database.
    if (!fs::FileExists(text::FromUtf8(host::HostDatabase::FilePath())))
        return true; // nothing was ever written
    host::HostDatabase db;
    if (!db.Open()) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    auto query = db.Prepare("SELECT record, time, source, type, category, event_id, strings FROM eventlog "
                            "WHERE time >= ? ORDER BY record");
    // Only the time filter runs in SQL; the source filter is applied in code below, because it
    // compares with text::EqualsNoCase.
    query.BindInt(1, static_cast<std::int64_t>(filter.since));
    while (query.Step()) {
        EventRecord record;
        record.source = query.Text(2);
        if (!filter.source.empty() && !text::EqualsNoCase(record.source, filter.source))
            continue;
        record.recordNumber = query.Int(0);
        record.timeWritten = static_cast<std::time_t>(query.Int(1));
        record.type = static_cast<WORD>(query.Int(3));
        record.category = static_cast<WORD>(query.Int(4));
        record.eventId = static_cast<DWORD>(query.Int(5));
        host::HostMessageReader strings(query.Blob(6));
        // Decoding is capped at MAX_INSERTION_STRINGS.
        if (!strings.GetTextList(record.strings, MAX_INSERTION_STRINGS))
            record.strings.clear(); // a damaged entry still shows its id
        records.push_back(std::move(record));
    }
    // Ok tells whether Step stopped at the end of the rows or on an error; on an error, the rows
    // read before it stay in records.
    if (!query.Ok()) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    return true;
}

// Inserts are %1 to %99, with one or two digits and the first digit not 0. With strings {"A"},
// "%1!s! ok" gives "A ok", because the spec between the two '!' is dropped with the insert. "%123"
// gives the 12th string followed by "3". "%0" gives "0", and a lone trailing '%' is copied as is.
std::u16string FormatMessage(std::u16string_view text, const std::vector<std::u16string>& strings) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'%' || i + 1 == text.size()) {
            out.push_back(c);
            continue;
        }
        const char16_t next = text[i + 1];
        if (IsDigit(next) && next != u'0') {
            std::size_t end = i + 2;
            if (end < text.size() && IsDigit(text[end]))
                ++end;
            // The substring is one or two ASCII digits starting with 1 to 9, so stoul cannot throw
            // and number is 1 to 99.
            const std::size_t number = std::stoul(text::ToUtf8(text.substr(i + 1, end - i - 1)));
            // An optional printf-style spec "!s!" after the number is part of the insert.
            std::size_t after = end;
            if (after < text.size() && text[after] == u'!') {
                // Without a closing '!', after stays at end, so the '!' and what follows it remain
                // ordinary text after the insert.
                const std::size_t close = text.find(u'!', after + 1);
                if (close != std::u16string_view::npos)
                    after = close + 1;
            }
            // number is at least 1, so number - 1 is a valid index whenever this holds; a higher
            // number copies "%k" and its spec through unchanged.
            if (number <= strings.size()) {
                out += strings[number - 1];
                // Set one before the next unread character because the loop's ++i steps onto it.
                i = after - 1;
            } else {
                out.append(text.substr(i, after - i));
                i = after - 1;
            }
            continue;
        }
        switch (next) {
        case u'n':
            out.push_back(u'\n');
            break;
        case u't':
            out.push_back(u'\t');
            break;
        case u'r':
            out.push_back(u'\r');
            break;
        default: // "%%", "%.", "%!" and the like stand for the character itself
            out.push_back(next);
            break;
        }
        // Skips the character after '%' that the switch has just handled.
        ++i;
    }
    return out;
}

// Trailing line breaks and spaces left by the text are trimmed. Without a registered text, id 100
// of source "App" with strings a and b gives "(no message text for event id 0x00000064 of source
// App) strings: [a] [b]".
std::u16string FormatEventMessage(const EventRecord& record) {
    std::u16string text;
    if (LoadMessageText(record.source, record.eventId, text)) {
        std::u16string formatted = FormatMessage(text, record.strings);
        while (!formatted.empty() &&
               (formatted.back() == u'\n' || formatted.back() == u'\r' || formatted.back() == u' '))
            formatted.pop_back();
        return formatted;
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", record.eventId);
    std::u16string note =
        u"(no message text for event id " + text::FromUtf8(id) + u" of source " + record.source + u")";
    if (!record.strings.empty()) {
        note += u" strings:";
        for (const auto& s : record.strings)
            note += u" [" + s + u"]";
    }
    return note;
}

// Exact values only: a combination such as 3 (error and warning bits) gives "Unknown".
const char* EventTypeName(WORD type) {
    switch (type) {
    case EVENTLOG_SUCCESS:
        return "Success";
    case EVENTLOG_ERROR_TYPE:
        return "Error";
    case EVENTLOG_WARNING_TYPE:
        return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
        return "Audit Failure";
    default:
        return "Unknown";
    }
}

} // namespace plat::evt
