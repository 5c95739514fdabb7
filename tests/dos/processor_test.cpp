// Both programs start and run on an 80486 and on QEMU's default processor:
// cachebench through a whole report, kerfmill to its usage text.
#include <gtest/gtest.h>

#include "codes.h"
#include "dos_test_support.h"
#include "kerfmill_cases.h"

namespace {

class FreeDosCpu : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { SKIP_WITHOUT(Backend::FreeDos); }
};

TEST_P(FreeDosCpu, BothProgramsRun) {
    FreeDosMachine dos({.Cpu = GetParam()});
    dos.Install(CACHEBEN_EXE, "CACHEBEN.EXE");
    dos.Install(KERFMILL_EXE, "KERFMILL.EXE");
    int cachebench = dos.Add("", "CACHEBEN.EXE");
    int kerfmill = dos.Add("", "KERFMILL.EXE");
    dos.Run();
    EXPECT_EQ(dos.Status(cachebench), 0) << dos.Log();
    ExpectReportLayout(dos.Output(cachebench));
    EXPECT_EQ(dos.Status(kerfmill), UsageStatus);
    EXPECT_EQ(dos.Output(kerfmill), UsageText);
}

INSTANTIATE_TEST_SUITE_P(Processors, FreeDosCpu, ::testing::Values("", "486"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? std::string("Default")
                                                                    : "Cpu" + std::string(info.param);
                         });

}  // namespace
