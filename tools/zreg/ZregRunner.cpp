/*
 * Carries out a parsed zreg command against the registry through plat::reg. Run dispatches to one
 * method per operation; each parses the key path and value name, opens or creates keys, prints to
 * the output stream and returns the exit code. Failures are written by Fail or FailRegistry, which
 * return 1. ParseKey and ParseName report their own errors, so their callers just return 1.
 * Confirm reads an answer from the input stream before overwriting or deleting unless force is
 * set. WalkTree gives query /s and export a depth-first visit of a subtree.
 */
#include "ZregRunner.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "RegFileReader.h"
#include "RegFileWriter.h"
#include "ZregValueText.h"

using plat::reg::Key;

namespace {

// The longest name of one key, as the registry allows it.
constexpr std::size_t kMaxKeyNameLength = 255;
// Success as a LONG, so comparisons with the LONG codes the Key methods return need no casts.
constexpr LONG kOk = static_cast<LONG>(ERROR_SUCCESS);
constexpr const char* kNotFound = "The system was unable to find the specified registry key or value.";

// Codes outside this list get a generic sentence. FailRegistry adds the number for every code
// except not found.
std::string RegistryErrorText(LONG error) {
    switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND:
        return kNotFound;
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_KEY_DELETED:
        return "The registry key was deleted while it was in use.";
    case ERROR_CANTOPEN:
        return "The registry database cannot be opened.";
    case ERROR_CANTREAD:
        return "The registry database cannot be read.";
    case ERROR_CANTWRITE:
        return "The registry database cannot be written.";
    case ERROR_REGISTRY_CORRUPT:
        return "The registry database is corrupt.";
    default:
        return "The registry operation failed.";
    }
}

std::string DisplayName(const std::u16string& name) {
    return name.empty() ? "(Default)" : plat::text::ToUtf8(name);
}

// The spelling a value was created with, for a name given in any case.
std::u16string StoredValueName(const Key& key, const std::u16string& name) {
    std::u16string stored;
    // Enumerates by index until EnumValue fails, whether at the end or on an error, then falls
    // back to the name as typed.
    for (DWORD i = 0; key.EnumValue(i, stored) == ERROR_SUCCESS; ++i) {
        if (plat::reg::NamesEqual(stored, name))
            return stored;
    }
    return name;
}

std::u16string JoinKeyPath(const std::u16string& parent, const std::u16string& child) {
    return parent.empty() ? child : parent + u"\\" + child;
}

// The data add uses without /d: an empty string is one UTF-16 zero, numbers are zero of their
// width, and binary data is empty.
std::vector<std::uint8_t> EmptyData(DWORD type) {
    switch (type) {
    case plat::reg::REG_SZ:
    case plat::reg::REG_EXPAND_SZ:
    case plat::reg::REG_MULTI_SZ:
        return {0, 0};
    case plat::reg::REG_DWORD:
        return std::vector<std::uint8_t>(4, 0);
    case plat::reg::REG_QWORD:
        return std::vector<std::uint8_t>(8, 0);
    default:
        return {};
    }
}

} // namespace

int ZregRunner::Run(const ZregCommand& command) {
    switch (command.operation) {
    case ZregOperation::Query:
        return Query(command);
    case ZregOperation::Add:
        return Add(command);
    case ZregOperation::Delete:
        return Delete(command);
    case ZregOperation::Export:
        return Export(command);
    case ZregOperation::Import:
        return Import(command);
    // Help leaves the switch and prints the usage with exit code 0.
    case ZregOperation::Help:
        break;
    }
    m_out << kZregUsage;
    return 0;
}

int ZregRunner::Fail(const std::string& message) {
    m_err << "ERROR: " << message << "\n";
    return 1;
}

int ZregRunner::FailRegistry(LONG error, const std::string& context) {
    std::string message = context.empty() ? "" : context + ": ";
    message += RegistryErrorText(error);
    if (error != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
        message += " (error " + std::to_string(error) + ")";
    return Fail(message);
}

int ZregRunner::Succeed() {
    m_out << "The operation completed successfully.\n";
    return 0;
}

bool ZregRunner::Confirm(const std::string& question) {
    // Flushes so the question shows before the read blocks.
    m_out << question << std::flush;
    std::string answer;
    // End of input counts as no. The answer is lowered for ASCII and loses trailing CR and spaces,
    // so "Yes\r" read from a CRLF stream agrees.
    if (!std::getline(m_in, answer))
        answer.clear();
    for (char& c : answer)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    return answer == "y" || answer == "yes";
}

bool ZregRunner::ParseKey(const std::string& text, ZregKeyPath& path) {
    if (ParseZregKeyPath(text, path)) {
        // Checks each backslash-separated name; start may equal the size so that the last name is
        // checked, and npos is clamped to the size. For "A\B" the names are [0,1) and [2,3), then
        // start 4 ends the loop. An empty subkey checks one empty name.
        for (std::size_t start = 0; start <= path.subKey.size();) {
            const std::size_t end = std::min(path.subKey.find(u'\\', start), path.subKey.size());
            if (end - start > kMaxKeyNameLength) {
                Fail("Invalid key name: the name of a key is at most " + std::to_string(kMaxKeyNameLength) +
                     " characters long.");
                return false;
            }
            start = end + 1;
        }
        return true;
    }
    Fail("Invalid key name \"" + text + "\": it must start with HKLM, HKU, HKCR, HKCU or their long forms.");
    return false;
}

bool ZregRunner::ParseName(const std::string& text, std::u16string& name) {
    if (plat::text::MultiByteToWide(CP_UTF8, text, name))
        return true;
    Fail("The value name is not valid UTF-8.");
    return false;
}

LONG ZregRunner::WalkTree(const ZregKeyPath& top, const std::function<LONG(const Key&)>& visit) {
    // An explicit stack: the depth of a tree does not limit the walk.
    std::vector<std::u16string> pending{top.subKey};
    while (!pending.empty()) {
        std::u16string subKey = std::move(pending.back());
        pending.pop_back();
        Key key;
        // Each key is opened from the hive by its joined path, so it does not depend on the
        // parent's handle.
        if (LONG rc = key.Open(top.hive, subKey))
            return rc;
        if (LONG rc = visit(key))
            return rc;
        std::vector<std::u16string> children;
        std::u16string name;
        LONG rc = kOk;
        // Children are collected first; ERROR_NO_MORE_ITEMS ends the list, and any other code
        // stops the walk.
        for (DWORD i = 0; (rc = key.EnumKey(i, name)) == kOk; ++i)
            children.push_back(JoinKeyPath(subKey, name));
        if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            return rc;
        // Pushing in reverse makes the first enumerated child pop next. With children A and B, the
        // whole subtree of A is visited before B.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return kOk;
}

void ZregRunner::PrintValue(const std::u16string& name, DWORD type, const std::vector<std::uint8_t>& data) {
    m_out << "    " << DisplayName(name) << "    " << ZregTypeName(type) << "    "
          << FormatZregData(type, data) << "\n";
}

LONG ZregRunner::PrintValues(const Key& key, std::size_t& count) {
    std::u16string name;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    LONG rc = kOk;
    // count doubles as the enumeration index, so it holds the number printed when enumeration
    // ends. Reaching the end counts as success.
    for (count = 0; (rc = key.EnumValue(static_cast<DWORD>(count), name, &type, &data)) == kOk; ++count)
        PrintValue(name, type, data);
    return rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS) ? kOk : rc;
}

int ZregRunner::Query(const ZregCommand& command) {
    ZregKeyPath path;
    std::u16string valueName;
    if (!ParseKey(command.key, path) || (command.valueName && !ParseName(*command.valueName, valueName)))
        return 1;
    Key top;
    // Opening first makes a missing key fail before any output.
    if (LONG rc = top.Open(path.hive, path.subKey))
        return FailRegistry(rc);

    if (command.recurse) {
        std::size_t matches = 0;
        LONG rc = WalkTree(path, [&](const Key& key) -> LONG {
            const std::string keyPath = plat::text::ToUtf8(key.Path());
            if (!command.valueName) {
                m_out << "\n" << keyPath << "\n";
                std::size_t count = 0;
                LONG listed = PrintValues(key, count);
                // Counts every value plus every key below the top one. A top key with two values
                // and one subkey holding one value gives 2 + 1 + 1 = 4.
                matches += count + (key.Path() == top.Path() ? 0 : 1);
                return listed;
            }
            DWORD type = 0;
            std::vector<std::uint8_t> data;
            LONG found = key.QueryValue(valueName, type, data);
            // Keys without the value are skipped silently; other errors end the walk.
            if (found == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
                return kOk;
            if (found != kOk)
                return found;
            m_out << "\n" << keyPath << "\n";
            PrintValue(StoredValueName(key, valueName), type, data);
            ++matches;
            return kOk;
        });
        if (rc != kOk)
            return FailRegistry(rc);
        m_out << "\nEnd of search: " << matches << " match(es) found.\n";
        // With /v, finding no match fails with the not-found message after the summary. Without
        // /v, zero matches still succeeds.
        if (command.valueName && matches == 0)
            return FailRegistry(static_cast<LONG>(ERROR_FILE_NOT_FOUND));
        return 0;
    }

    const std::string keyPath = plat::text::ToUtf8(top.Path());
    if (command.valueName) {
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        if (LONG rc = top.QueryValue(valueName, type, data))
            return FailRegistry(rc);
        m_out << "\n" << keyPath << "\n";
        PrintValue(StoredValueName(top, valueName), type, data);
        return 0;
    }
    m_out << "\n" << keyPath << "\n";
    std::size_t count = 0;
    if (LONG rc = PrintValues(top, count))
        return FailRegistry(rc);
    std::u16string name;
    LONG rc = kOk;
    // Subkeys follow the values, with one blank line before the first.
    for (DWORD i = 0; (rc = top.EnumKey(i, name)) == kOk; ++i)
        m_out << (i == 0 ? "\n" : "") << keyPath << "\\" << plat::text::ToUtf8(name) << "\n";
    if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS))
        return FailRegistry(rc);
    return 0;
}

int ZregRunner::Add(const ZregCommand& command) {
    ZregKeyPath path;
    std::u16string valueName;
    if (!ParseKey(command.key, path) || (command.valueName && !ParseName(*command.valueName, valueName)))
        return 1;
    DWORD type = plat::reg::REG_SZ;
    if (command.type) {
        std::optional<DWORD> parsed = ParseZregTypeName(*command.type);
        if (!parsed)
            return Fail("Invalid type \"" + *command.type +
                        "\": use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD or REG_BINARY.");
        type = *parsed;
    }
    // Starts from EmptyData so a value added without /d still gets data of the right shape for its
    // type.
    std::vector<std::uint8_t> data = EmptyData(type);
    if (command.data) {
        std::string reason;
        if (!ParseZregData(type, *command.data, data, reason))
            return Fail("Invalid data for " + ZregTypeName(type) + ": " + reason + ".");
    }

    Key key;
    // The key is made before any value check, so add given only KEY creates the key and succeeds.
    if (LONG rc = key.Create(path.hive, path.subKey))
        return FailRegistry(rc);
    // Without /v or /ve, a type or data applies to the unnamed value.
    if (command.valueName || command.type || command.data) {
        // QueryValue with null outputs only tests existence. The question is asked only when the
        // value already exists and /f is absent.
        if (!command.force && key.QueryValue(valueName, nullptr, nullptr, nullptr) == kOk &&
            !Confirm("Value " + DisplayName(valueName) + " exists, overwrite(Yes/No)? "))
            return Fail("The operation was cancelled.");
        if (LONG rc = key.SetValue(valueName, type, data.data(), static_cast<DWORD>(data.size())))
            return FailRegistry(rc);
    }
    return Succeed();
}

int ZregRunner::Delete(const ZregCommand& command) {
    ZregKeyPath path;
    std::u16string valueName;
    if (!ParseKey(command.key, path) || (command.valueName && !ParseName(*command.valueName, valueName)))
        return 1;
    Key key;
    if (LONG rc = key.Open(path.hive, path.subKey))
        return FailRegistry(rc);
    const std::string keyPath = plat::text::ToUtf8(key.Path());

    if (command.valueName) {
        // Existence is checked before asking, so a missing value fails without a question.
        if (LONG rc = key.QueryValue(valueName, nullptr, nullptr, nullptr))
            return FailRegistry(rc);
        if (!command.force && !Confirm("Delete the registry value " + DisplayName(valueName) + " (Yes/No)? "))
            return Fail("The operation was cancelled.");
        if (LONG rc = key.DeleteValue(valueName))
            return FailRegistry(rc);
        return Succeed();
    }
    if (command.allValues) {
        if (!command.force && !Confirm("Delete all values under the registry key " + keyPath + " (Yes/No)? "))
            return Fail("The operation was cancelled.");
        std::u16string name;
        LONG rc = kOk;
        // Reads index 0 after each delete instead of counting up, so it does not rely on indexes
        // while values are removed. ERROR_NO_MORE_ITEMS means none are left.
        while ((rc = key.EnumValue(0, name)) == kOk) {
            if ((rc = key.DeleteValue(name)) != kOk)
                return FailRegistry(rc);
        }
        if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            return FailRegistry(rc);
        return Succeed();
    }
    // An empty subkey is the hive root.
    if (path.subKey.empty())
        return Fail("The root of a hive cannot be deleted.");
    if (!command.force && !Confirm("Delete the registry key " + keyPath + " (Yes/No)? "))
        return Fail("The operation was cancelled.");
    // Releases this method's handle before the tree under it is removed.
    key.Close();
    if (LONG rc = plat::reg::DeleteTree(path.hive, path.subKey))
        return FailRegistry(rc);
    return Succeed();
}

int ZregRunner::Export(const ZregCommand& command) {
    ZregKeyPath path;
    std::u16string file;
    if (!ParseKey(command.key, path))
        return 1;
    if (!plat::text::MultiByteToWide(CP_UTF8, command.file, file))
        return Fail("The file name is not valid UTF-8.");
    Key top;
    // Opened first so a missing key fails before the overwrite question or any file work.
    if (LONG rc = top.Open(path.hive, path.subKey))
        return FailRegistry(rc);
    if (!command.force && plat::fs::FileExists(file) &&
        !Confirm("File " + command.file + " already exists, overwrite(Yes/No)? "))
        return Fail("The operation was cancelled.");

    RegFileWriter writer;
    std::string badName;
    // The file is built in memory and written only after the walk succeeds.
    LONG rc = WalkTree(path, [&](const Key& key) -> LONG {
        // Key paths are checked as well as value names. A bad one sets badName and stops the walk
        // with ERROR_INVALID_PARAMETER.
        if (!RegFileWriter::CanWriteName(key.Path())) {
            badName = plat::text::ToUtf8(key.Path());
            return static_cast<LONG>(ERROR_INVALID_PARAMETER);
        }
        writer.AddKey(plat::text::ToUtf8(key.Path()));
        std::u16string name;
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        LONG listed = kOk;
        for (DWORD i = 0; (listed = key.EnumValue(i, name, &type, &data)) == kOk; ++i) {
            if (!RegFileWriter::CanWriteName(name)) {
                badName = plat::text::ToUtf8(key.Path()) + " \\ " + plat::text::ToUtf8(name);
                return static_cast<LONG>(ERROR_INVALID_PARAMETER);
            }
            writer.AddValue(name, type, data);
        }
        return listed == static_cast<LONG>(ERROR_NO_MORE_ITEMS) ? kOk : listed;
    });
    // Checked before rc so a bad name gets its own message rather than the generic registry text.
    if (!badName.empty())
        return Fail("\"" + badName + "\" holds a line break or invalid UTF-16 and cannot be exported.");
    if (rc != kOk)
        return FailRegistry(rc);
    // The error code is taken from the platform's last error after the failed write.
    if (!plat::fs::WriteFile(file, writer.Text()))
        return Fail("Cannot write " + command.file + " (error " + std::to_string(plat::GetLastError()) +
                    ").");
    return Succeed();
}

int ZregRunner::Import(const ZregCommand& command) {
    std::u16string file;
    if (!plat::text::MultiByteToWide(CP_UTF8, command.file, file))
        return Fail("The file name is not valid UTF-8.");
    std::string content;
    if (!plat::fs::ReadFile(file, content))
        return Fail("Cannot read " + command.file + " (error " + std::to_string(plat::GetLastError()) + ").");
    std::vector<RegFileOperation> operations;
    std::string error;
    RegFileReader reader;
    // The whole file is parsed before any change, so a syntax error imports nothing.
    if (!reader.Parse(content, operations, error))
        return Fail(command.file + ": " + error + ". Nothing was imported.");

    // SetValue and DeleteValue act on the key from the latest CreateKey, so they depend on one
    // coming earlier in the list.
    Key current;
    for (const RegFileOperation& operation : operations) {
        const std::string where = command.file + ": line " + std::to_string(operation.line);
        LONG rc = kOk;
        switch (operation.kind) {
        case RegFileOperation::Kind::CreateKey:
            rc = current.Create(operation.key.hive, operation.key.subKey);
            break;
        case RegFileOperation::Kind::DeleteKey:
            // Refuses the hive root; changes made by earlier operations stay.
            if (operation.key.subKey.empty())
                return Fail(where + ": the root of a hive cannot be deleted.");
            rc = plat::reg::DeleteTree(operation.key.hive, operation.key.subKey);
            // Deleting a key or value that is not there counts as done.
            if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
                rc = kOk;
            break;
        case RegFileOperation::Kind::SetValue:
            rc = current.SetValue(operation.name, operation.type, operation.data.data(),
                                  static_cast<DWORD>(operation.data.size()));
            break;
        case RegFileOperation::Kind::DeleteValue:
            rc = current.DeleteValue(operation.name);
            if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
                rc = kOk;
            break;
        }
        // The first failure stops the import, naming the file and line.
        if (rc != kOk)
            return FailRegistry(rc, where);
    }
    return Succeed();
}
