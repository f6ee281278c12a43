/*
 * Checks that plat::os::GetVersion takes the major and minor numbers from the CurrentVersion
 * string under the machine hive's version key, and that a missing, malformed or non-string value
 * gives 6.1 instead. Each case runs under its own MachineRoot, so no stored value carries over
 * into the next case.
 */
#include "Platform/OsVersion.h"

#include <gtest/gtest.h>

#include <optional>

#include "Platform/Registry.h"
#include "support/MachineRoot.h"

namespace {

constexpr const char16_t* kVersionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST(OsVersionTest, ReadsMajorAndMinorFromTheRegistryWithAFallback) {
    // Only a plain digits-dot-digits text such as "5.1" is parsed. A third part ("5.1.2600"), a
    // sign, a leading space, a missing half or a very large major all give the 6.1 fallback.
    struct Case {
        std::optional<std::u16string> stored; // nothing: no value at all
        DWORD major;
        DWORD minor;
    };
    const Case cases[] = {
        {std::nullopt, 6, 1}, {u"5.0", 5, 0}, {u"5.1", 5, 1},  {u"6.0", 6, 0},  {u"6.1", 6, 1},
        {u"10.0", 10, 0},     {u"", 6, 1},    {u"6", 6, 1},    {u"6.", 6, 1},   {u".1", 6, 1},
        {u"5.1.2600", 6, 1},  {u"x.y", 6, 1}, {u"-5.1", 6, 1}, {u" 5.1", 6, 1}, {u"999999.1", 6, 1},
    };
    for (const Case& c : cases) {
        // A fresh root for each case means the case with no stored value really reads an empty
        // registry.
        zevatest::MachineRoot root;
        if (c.stored) {
            plat::reg::Key key;
            ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, kVersionKey),
                      static_cast<LONG>(ERROR_SUCCESS));
            ASSERT_EQ(key.SetString(u"CurrentVersion", *c.stored), static_cast<LONG>(ERROR_SUCCESS));
        }
        plat::os::Version version = plat::os::GetVersion();
        // Narrows each UTF-16 unit to a char for the failure message, which is enough because
        // every case text is ASCII.
        std::string shown = c.stored ? std::string(c.stored->begin(), c.stored->end()) : "(missing)";
        EXPECT_EQ(version.major, c.major) << shown;
        EXPECT_EQ(version.minor, c.minor) << shown;
    }
}

TEST(OsVersionTest, AValueOfAnotherTypeCountsAsMissing) {
    zevatest::MachineRoot root;
    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, kVersionKey), static_cast<LONG>(ERROR_SUCCESS));
    // A DWORD under the same name is not read as a version, so the 6.1 fallback comes back, just
    // as it does for a missing value.
    ASSERT_EQ(key.SetDword(u"CurrentVersion", 5), static_cast<LONG>(ERROR_SUCCESS));
    plat::os::Version version = plat::os::GetVersion();
    EXPECT_EQ(version.major, 6u);
    EXPECT_EQ(version.minor, 1u);
}

} // namespace
