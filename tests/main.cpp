#include <csignal>
#include <cstdlib>
#include <string_view>

#include <gmock/gmock.h>

// A skipped test tells CTest so by its exit status. Under CI it fails instead: a skip there would hide a gap.
int main(int argc, char** argv) {
    constexpr int skipped = 77;
    std::signal(SIGPIPE, SIG_IGN);
    // Tests talk to their own servers, whatever proxy the machine has.
    ::setenv("no_proxy", "*", 1);
    testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (status != 0 || testing::UnitTest::GetInstance()->skipped_test_count() == 0) return status;
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true" ? EXIT_FAILURE : skipped;
}
