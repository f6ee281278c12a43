/*
 * Adds the `fpu` subcommand with its attach, detach, fail and list children to a CLI11
 * application. The children share one set of string fields, which is possible because exactly one
 * child is chosen per run. Run first checks that every argument is UTF-8 and that a required name
 * is valid, so usage errors exit with 2 before the machine is contacted. Change, Fail and List
 * then call plat::fpu, and on failure turn the last error into a message on stderr with exit 1.
 * The numeric options stay as text, with "0" defaults, until Fail parses them.
 */
#include "FpuCommandLine.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HostErrorText.h"
#include "Platform/FingerprintUnits.h"
#include "Platform/LastError.h"
#include "ToolArgumentText.h"

namespace zevahost {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& message) {
    std::fprintf(stderr, "zevahost: %s\n", message.c_str());
    return kExitUsage;
}

// The three plat::fpu codes get wording about units. Any other code goes through ErrorText.
int Failed(const std::string& what, DWORD error) {
    std::string text;
    switch (error) {
    case plat::fpu::ERROR_UNIT_ATTACHED:
        text = "a unit of that name is attached already";
        break;
    case plat::fpu::ERROR_DEVICE_NOT_CONNECTED:
        text = "no unit of that name is attached";
        break;
    case plat::fpu::ERROR_TOO_MANY_UNITS:
        text = "the machine holds " + std::to_string(plat::fpu::kMaxUnits) + " units already";
        break;
    default:
        text = ErrorText(error);
        break;
    }
    std::fprintf(stderr, "zevahost: %s: %s\n", what.c_str(), text.c_str());
    return kExitFailed;
}

// A signed 32-bit decimal number ("-21", "45").
bool ParseInt32(const std::string& text, std::int32_t& value) {
    // The length cap of 11 fits a sign and ten digits, as in "-2147483648". The character filter
    // rejects spaces and "+", which strtoll would otherwise accept. A lone "-" passes the filter,
    // but strtoll then finds no digits and leaves `end` on the '-', so the check below fails.
    if (text.empty() || text.size() > 11 || text.find_first_not_of("-0123456789") != std::string::npos)
        return false;
    // strtoll sets errno only on overflow, so errno is cleared first to make a stale value
    // harmless.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // "2147483648" passes the filter and strtoll, but it exceeds INT32_MAX and is refused here.
    // "1-2" stops at the '-', so `*end` is not '\0' and the text is refused.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}

} // namespace

FpuCommandLine::FpuCommandLine(CLI::App& app) {
    m_fpu = app.add_subcommand("fpu", "the fingerprint units (USB devices)");
    // Exactly one of attach, detach, fail or list must follow `fpu`.
    m_fpu->require_subcommand(1, 1);
    m_fpu->footer("Exit status: 0 done; 1 refused or failed (a name taken, a unit not attached, the machine "
                  "not running); 2 bad usage (a name that is not 1 to 63 printable ASCII characters, a "
                  "number that is not a 32-bit integer, an argument that is not UTF-8).");
    m_attach = m_fpu->add_subcommand("attach", "plug a fingerprint unit in");
    // All four children bind the same m_name. Only one of them is parsed per run, so the values
    // never collide.
    m_attach->add_option("name", m_name, "the unit's name")->required();
    m_detach = m_fpu->add_subcommand("detach", "pull a fingerprint unit out");
    m_detach->add_option("name", m_name, "the unit's name")->required();
    m_fail = m_fpu->add_subcommand("fail", "set what the unit's captures answer (all 0: a good capture)");
    m_fail->add_option("name", m_name, "the unit's name")->required();
    // The numbers bind to strings rather than integers, so ParseInt32's rules and error message
    // apply instead of CLI11's conversion. An omitted option keeps "0".
    m_fail->add_option("--rc", m_rc, "the capture's result code (default 0)");
    m_fail->add_option("--core", m_core, "the core error number (default 0)");
    m_fail->add_option("--detail1", m_detail1, "the core error's first detail (default 0)");
    m_fail->add_option("--detail2", m_detail2, "the core error's second detail (default 0)");
    m_list = m_fpu->add_subcommand("list", "list the attached units and their capture answers");
}

// This is meaningful only after the application has parsed the command line.
bool FpuCommandLine::Chosen() const {
    return m_fpu->parsed();
}

int FpuCommandLine::Run() const {
    // All five strings are checked even when the chosen child does not use them. The "0" defaults
    // always pass.
    for (const std::string* argument : {&m_name, &m_rc, &m_core, &m_detail1, &m_detail2}) {
        if (!ToolArgumentText::IsUtf8(*argument))
            return Usage("an argument is not valid UTF-8");
    }
    // `list` takes no name, so it is the one child left out of this check.
    if ((m_attach->parsed() || m_detach->parsed() || m_fail->parsed()) && !plat::fpu::IsValidUnitName(m_name))
        return Usage("\"" + ToolArgumentText::Shown(m_name) +
                     "\" is not a unit name (1 to 63 printable ASCII characters)");
    if (m_attach->parsed())
        return Change(true);
    if (m_detach->parsed())
        return Change(false);
    if (m_fail->parsed())
        return Fail();
    // With exactly one child required, reaching this line means `list` was chosen.
    return List();
}

int FpuCommandLine::Change(bool attach) const {
    // `notified` receives the number of services told of the change, and it is printed on success.
    DWORD notified = 0;
    const bool ok =
        attach ? plat::fpu::AttachUnit(m_name, notified) : plat::fpu::DetachUnit(m_name, notified);
    if (!ok)
        return Failed(std::string("fpu ") + (attach ? "attach " : "detach ") + m_name, plat::GetLastError());
    std::printf("%s %s: %u service(s) notified\n", m_name.c_str(), attach ? "attached" : "detached", notified);
    return 0;
}

int FpuCommandLine::Fail() const {
    plat::fpu::CaptureAnswer answer;
    // Each row ties an option's name and text to the answer field it fills. Through the
    // references, the loop writes straight into `answer`.
    const struct {
        const char* option;
        const std::string& text;
        std::int32_t& value;
    } numbers[] = {{"--rc", m_rc, answer.result},
                   {"--core", m_core, answer.coreErrorNo},
                   {"--detail1", m_detail1, answer.coreErrorNoDetail1},
                   {"--detail2", m_detail2, answer.coreErrorNoDetail2}};
    for (const auto& number : numbers) {
        // Parsing stops at the first bad option, before anything is sent to the machine. For
        // example, "--core 0x10" fails the filter and exits 2.
        if (!ParseInt32(number.text, number.value))
            return Usage(std::string(number.option) + " takes a 32-bit integer (\"" +
                         ToolArgumentText::Shown(number.text) + "\" is not)");
    }
    if (!plat::fpu::SetCaptureAnswer(m_name, answer))
        return Failed("fpu fail " + m_name, plat::GetLastError());
    std::printf("%s: captures answer rc %d core %d detail1 %d detail2 %d\n", m_name.c_str(), answer.result,
                answer.coreErrorNo, answer.coreErrorNoDetail1, answer.coreErrorNoDetail2);
    return 0;
}

int FpuCommandLine::List() const {
    std::vector<plat::fpu::UnitInfo> units;
    // A unit line is printed only after the whole list has been fetched successfully.
    if (!plat::fpu::ListUnits(units))
        return Failed("fpu list", plat::GetLastError());
    for (const auto& unit : units)
        std::printf("%s rc %d core %d detail1 %d detail2 %d\n", unit.name.c_str(), unit.answer.result,
                    unit.answer.coreErrorNo, unit.answer.coreErrorNoDetail1, unit.answer.coreErrorNoDetail2);
    return 0;
}

} // namespace zevahost
