// The fingerprint runtime as the agent meets it: loaded by its Windows name
// from the machine's system folder, over the units of a booted machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Host/HostTestMachine.h"
#include "Maker/FpuRT11.h"
#include "Platform/FingerprintUnits.h"
#include "Platform/Fs.h"
#include "Platform/Modules.h"

namespace {

// The fixture loads the runtime once per test but leaves booting to each test, so a test can also
// act on a machine that is down.
class FpuRT11Test : public zevatest::HostTestMachine {
protected:
    // The built shared library is copied into the machine's system folder under its DLL name, then
    // loaded by bare name, so the lookup through the system folder is part of the test.
    void SetUp() override {
        // Installed as the runtime's installation does it.
        const std::u16string system = plat::fs::GetSystemDirectory();
        ASSERT_TRUE(plat::fs::CreateDirectories(system));
        std::filesystem::copy_file(std::string(ZEVA_LIB_DIR) + "/libFpuRT11.so",
                                   plat::fs::MapPath(system + u"\\FpuRT11.dll"));
        m_module = plat::LoadLibrary(u"FpuRT11.dll");
        ASSERT_NE(m_module, nullptr) << plat::LoaderErrorText();
        scan = Entry<PFN_FpuSearchScanner2>("FpuSearchScanner2");
        capture = Entry<PFN_FpuCapture>("FpuCapture");
        lastError = Entry<PFN_FpuGetLastError>("FpuGetLastError");
        release = Entry<PFN_FpuFree>("FpuFree");
    }
    void TearDown() override {
        // SetUp's assert can stop before a module is loaded, so the module is freed only if one
        // was loaded.
        if (m_module)
            plat::FreeLibrary(m_module);
    }

    // Resolves one export by name. A missing export is an EXPECT failure that leaves the pointer
    // null rather than aborting SetUp.
    template <typename Function> Function Entry(const char* name) {
        auto function = reinterpret_cast<Function>(plat::GetProcAddress(m_module, name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    // The names in the list, walked as the agent walks it.
    static std::vector<std::string> Names(const FPUUNITRECORD* list) {
        std::vector<std::string> names;
        // Follows the next links to the end and reads each name at byte offset 24 of the record,
        // so a change in the record layout shows up here.
        for (; list; list = list->next)
            names.push_back(reinterpret_cast<const char*>(list) + 24);
        return names;
    }

    int Capture(const char* name) {
        // Passes only the unit name; every other output is null, which the runtime must accept.
        return capture(name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    PFN_FpuSearchScanner2 scan = nullptr;
    PFN_FpuCapture capture = nullptr;
    PFN_FpuGetLastError lastError = nullptr;
    PFN_FpuFree release = nullptr;

private:
    plat::HMODULE m_module = nullptr;
};

TEST_F(FpuRT11Test, ListsTheAttachedUnitsAndCapturesWithTheirAnswers) {
    Boot();
    int count = -1;
    // The non-null dummy and the -1 count prove that a scan with no units really writes zero and
    // nullptr.
    FPUUNITRECORD* list = reinterpret_cast<FPUUNITRECORD*>(1);
    ASSERT_EQ(scan(&count, &list), FPU_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);

    DWORD notified = 0;
    ASSERT_TRUE(plat::fpu::AttachUnit("FPU-A 0001", notified));
    ASSERT_TRUE(plat::fpu::AttachUnit("FPU-B 0002", notified));
    // The first value is what the capture returns; the other three are what lastError reports
    // afterwards as core, detail1 and detail2, traced below as 6, 45, 1 and 2.
    ASSERT_TRUE(plat::fpu::SetCaptureAnswer("FPU-B 0002", {6, 45, 1, 2}));
    ASSERT_EQ(scan(&count, &list), FPU_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"FPU-A 0001", "FPU-B 0002"}));

    int core = -1, detail1 = -1, detail2 = -1;
    EXPECT_EQ(Capture(list->unitName), FPU_OK);
    EXPECT_EQ(lastError(nullptr, &core, &detail1, &detail2, nullptr), FPU_OK);
    EXPECT_EQ(core, 0);
    // The name in lower case still reaches FPU-B 0002, so unit names match without regard to case.
    EXPECT_EQ(Capture("fpu-b 0002"), 6);
    EXPECT_EQ(lastError(nullptr, &core, &detail1, &detail2, nullptr), 6);
    EXPECT_EQ(core, 45);
    EXPECT_EQ(detail1, 1);
    EXPECT_EQ(detail2, 2);
    EXPECT_EQ(release(nullptr, list), FPU_OK);

    // A unit pulled out after the search no longer answers.
    ASSERT_TRUE(plat::fpu::DetachUnit("FPU-A 0001", notified));
    // The unit is gone even though the earlier search listed it. lastError with every out pointer
    // null still returns the code.
    EXPECT_EQ(Capture("FPU-A 0001"), FPU_ERR_NO_UNIT);
    EXPECT_EQ(lastError(nullptr, nullptr, nullptr, nullptr, nullptr), FPU_ERR_NO_UNIT);
}

TEST_F(FpuRT11Test, BadArgumentsAndAMissingMachineAreErrorsNotCrashes) {
    Boot();
    int count = 0;
    FPUUNITRECORD* list = nullptr;
    EXPECT_EQ(scan(nullptr, &list), FPU_ERR_BAD_ARGUMENT);
    EXPECT_EQ(scan(&count, nullptr), FPU_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Capture(nullptr), FPU_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Capture(""), FPU_ERR_BAD_ARGUMENT);
    // A name with no terminator within FPU_UNIT_NAME_SIZE is refused without being read past that
    // size.
    const std::string unterminated(FPU_UNIT_NAME_SIZE + 8, 'x');
    EXPECT_EQ(Capture(unterminated.c_str()), FPU_ERR_BAD_ARGUMENT);
    EXPECT_EQ(release(nullptr, nullptr), FPU_OK);
    FPUUNITRECORD foreign{};
    // release takes back only lists that scan handed out; a record made by the caller is refused.
    EXPECT_EQ(release(nullptr, &foreign), FPU_ERR_BAD_ARGUMENT);

    // A list goes back once.
    DWORD notified = 0;
    ASSERT_TRUE(plat::fpu::AttachUnit("FPU-A", notified));
    ASSERT_EQ(scan(&count, &list), FPU_OK);
    EXPECT_EQ(release(nullptr, list), FPU_OK);
    // The same list released a second time is refused, not freed again.
    EXPECT_EQ(release(nullptr, list), FPU_ERR_BAD_ARGUMENT);

    ASSERT_EQ(Host({"shutdown"}).exitCode, 0);
    // Clears the fixture's booted flag to match the machine that was just shut down.
    m_booted = false;
    // With the host gone, scan and capture both report it unreachable instead of failing in some
    // other way.
    EXPECT_EQ(scan(&count, &list), FPU_ERR_HOST_UNREACHABLE);
    EXPECT_EQ(Capture("FPU-A"), FPU_ERR_HOST_UNREACHABLE);
}

} // namespace
