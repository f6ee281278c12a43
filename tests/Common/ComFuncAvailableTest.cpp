// The optional-function table read from the registry.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Common/ZevaComFuncAvailable.h"
#include "Platform/Registry.h"
#include "support/MachineRoot.h"

namespace {

// Asks IsFunctionQuiet about each number from 0 to 255 and collects those that are on, so a whole
// table can be compared with one std::set.
std::set<int> FlagsOn(const CZevaComFuncAvailable& table) {
    std::set<int> on;
    for (int i = 0; i < 256; ++i)
        if (table.IsFunctionQuiet(i))
            on.insert(i);
    return on;
}

// Each byte of the value is a function number: a repeated byte is held once, the registry type is
// ignored, byte 0 counts, and a value longer than 256 bytes gives an empty table, as the 300-byte
// case shows.
TEST(ComFuncAvailableTest, TableFollowsTheRegistryValue) {
    struct Case {
        const char* name;
        bool createKey;
        std::vector<BYTE> value; // empty: no value
        DWORD type;
        std::set<int> expected;
    } cases[] = {
        {"no key", false, {}, plat::reg::REG_BINARY, {}},
        {"no value", true, {}, plat::reg::REG_BINARY, {}},
        {"repeated numbers", true, {3, 2, 3}, plat::reg::REG_BINARY, {2, 3}},
        {"any type", true, {1, 7}, plat::reg::REG_SZ, {1, 7}},
        {"byte zero", true, {0}, plat::reg::REG_BINARY, {0}},
        {"300 bytes", true, std::vector<BYTE>(300, 2), plat::reg::REG_BINARY, {}},
        {"256 bytes", true, std::vector<BYTE>(256, 255), plat::reg::REG_BINARY, {255}},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so the root is rebuilt for every case.
        zevatest::MachineRoot root;
        if (c.createKey) {
            plat::reg::Key key;
            ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\PATCH"), ERROR_SUCCESS);
            if (!c.value.empty()) {
                ASSERT_EQ(key.SetValue(u"noitidda", c.type, c.value.data(), static_cast<DWORD>(c.value.size())),
                          ERROR_SUCCESS);
            }
        }
        CZevaComFuncAvailable table;
        EXPECT_EQ(FlagsOn(table), c.expected) << c.name;
        // IsFunction must agree with the quiet check for every number that is on.
        for (int n : c.expected)
            EXPECT_TRUE(table.IsFunction(n)) << c.name;
    }
}

TEST(ComFuncAvailableTest, OutOfRangeNumbers) {
    zevatest::MachineRoot root;
    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\PATCH"), ERROR_SUCCESS);
    const BYTE value[] = {2};
    ASSERT_EQ(key.SetValue(u"noitidda", plat::reg::REG_BINARY, value, 1), ERROR_SUCCESS);
    CZevaComFuncAvailable table;
    // IsFunction refuses -1 and 258 as out of range, yet the quiet check reduces 258 to 258 mod
    // 256 = 2, which is the number stored.
    EXPECT_FALSE(table.IsFunction(-1));
    EXPECT_FALSE(table.IsFunction(258));
    EXPECT_TRUE(table.IsFunctionQuiet(258)); // taken modulo 256
}

} // namespace
