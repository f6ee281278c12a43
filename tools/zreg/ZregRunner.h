// Carries out one zreg command against the machine's registry. Results go to
// out, errors to err as "ERROR: <message>"; questions are answered on in.
// Run returns the exit code: 0 on success, 1 on any error or a refused question.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "Platform/Registry.h"
#include "ZregCommandLine.h"
#include "ZregKeyPath.h"

class ZregRunner {
public:
    ZregRunner(std::istream& in, std::ostream& out, std::ostream& err) : m_in(in), m_out(out), m_err(err) {}

    int Run(const ZregCommand& command);

private:
    int Query(const ZregCommand& command);
    int Add(const ZregCommand& command);
    int Delete(const ZregCommand& command);
    int Export(const ZregCommand& command);
    int Import(const ZregCommand& command);

    int Fail(const std::string& message);
    int FailRegistry(LONG error, const std::string& context = "");
    int Succeed();
    // Asks on out and reads the answer; "y" and "yes" (any case) agree.
    bool Confirm(const std::string& question);

    bool ParseKey(const std::string& text, ZregKeyPath& path);
    bool ParseName(const std::string& text, std::u16string& name);

    // Opens the key and every key below it in turn, each before its sub keys,
    // sub keys in name order; stops at the first error visit returns.
    LONG WalkTree(const ZregKeyPath& top, const std::function<LONG(const plat::reg::Key&)>& visit);
    // Lists the values of a key as query shows them; count gets their number.
    LONG PrintValues(const plat::reg::Key& key, std::size_t& count);
    void PrintValue(const std::u16string& name, DWORD type, const std::vector<std::uint8_t>& data);

    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
};
