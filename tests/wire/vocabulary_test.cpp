/*
 * Pins down the exact values and texts the wire layer's vocabulary must produce: problem codes and
 * messages, failure sorting, stream sizes and rates, remembered display modes, and labels. Most
 * checks compare a result with a fixed literal, so a change in wording, rounding or limits shows
 * up here. The selected language is shared process-wide through LanguagePreferences, so a test
 * that depends on it selects its own.
 */
#include <cmath>
#include <set>

#include <gmock/gmock.h>

#include "platform/user_defaults.h"
#include "support/temporary_folder.h"
#include "wire/connection_problem.h"
#include "wire/display.h"
#include "wire/labels.h"
#include "wire/specifications.h"

namespace wendrel::wire {
namespace {

using enum ConnectionProblem;

TEST(ConnectionProblem, EachHasItsOwnCodeAndTextsInEveryLanguage) {
    std::set<std::string> codes, messages;
    for (const std::string_view language : AppLanguage::supported) {
        LanguagePreferences::shared().select(std::string(language));
        for (ConnectionProblem problem : allCases<ConnectionProblem>()) {
            codes.insert(code(problem));
            messages.insert(message(problem));
            EXPECT_FALSE(title(problem).empty());
        }
    }
    // The set stays at 40 after every language pass, so a code must not vary with the language.
    // Messages must differ by both problem and language: 40 × 4 = 160.
    EXPECT_EQ(codes.size(), 40u);
    EXPECT_EQ(messages.size(), 160u);
    EXPECT_EQ(code(offline) + code(serviceDailyLimit) + code(accountVerification) + code(hostReported),
              "WN-N001WN-D010WN-A003WN-H009");

    const ConnectionFailure refusal{"busy", "한국어", "English"};
    EXPECT_EQ(refusal.text("fr"), "English");
    // message(busy) is read in whichever language the loop selected last, so this expectation
    // depends on the order of AppLanguage::supported.
    EXPECT_EQ(refusal.text("zh-Hans"), message(busy));
}

TEST(ConnectionProblem, FailuresAreSorted) {
    const auto timedOut = std::make_exception_ptr(UrlError(UrlError::Code::timedOut));
    std::exception_ptr wrapped;
    try {
        try {
            throw posixError(ENETUNREACH, "connect");
        } catch (...) {
            // Must run inside the handler, because it captures the exception in flight. The outer
            // error says nothing about the network, so ENETUNREACH can be found only by
            // unwrapping.
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        wrapped = std::current_exception();
    }
    EXPECT_EQ(ConnectionProblems::network(timedOut, false), hostTimeout);
    EXPECT_EQ(ConnectionProblems::network(wrapped, true), offline);
    EXPECT_EQ(ConnectionProblems::signaling(timedOut, 500, true, true), serviceTimeout);
    EXPECT_EQ(ConnectionProblems::signaling(timedOut, 401, false, true), accountSignIn);
    EXPECT_EQ(ConnectionProblems::signaling(nullptr, {}, true, false), serviceRejected);

    // Status and body decide together: "error 1027" gives nothing under 404, and a limit text
    // under 200 is ignored. The number must stand alone, so 10270 fails, and a colon before it is
    // accepted only after a separate word "code". The last body is one byte over 64 KiB and yields
    // no problem even with 429.
    const struct {
        int status;
        std::string body;
        std::optional<ConnectionProblem> problem;
    } answers[] = {
        {200, R"({"error":"service_daily_limit"})", {}},
        {400, R"({"error":"daily_limit_reached"})", serviceDailyLimit},
        {503, "ERROR  code : 1027", serviceDailyLimit},
        {500, "Error\n1027.", serviceDailyLimit},
        {403, "<span class=\"a\">1027</span>", serviceDailyLimit},
        {403, "<span><b>1027", {}},
        {503, "error 10270, error1027, error: 1027, errorcode: 1027", {}},
        {404, "error 1027", {}},
        {429, "slow down", serviceLimited},
        {429, std::string(65'537, ' '), {}},
    };
    for (const auto& [status, body, problem] : answers) {
        // The cut keeps the 65,537-character body from flooding the failure output.
        EXPECT_EQ(ConnectionServiceResponse::problem(status, body), problem) << body.substr(0, 60);
    }
}

TEST(Display, SizesAndRatesStayInBounds) {
    using Size = ScreenStreamSize;
    EXPECT_EQ(Size::capture(5120, 2880, 1920, {}), (Size{1920, 1080}));
    // Odd sizes drop to even ones, 1367x769 to 1366x768, and the 479x479 client size has no
    // effect.
    EXPECT_EQ(Size::capture(1367, 769, 4096, Size{479, 479}), (Size{1366, 768}));
    // The tighter side sets the scale: 540/1080 = 0.5 gives 960x540, although 2000 exceeds the
    // source width.
    EXPECT_EQ(Size::capture(1920, 1080, 4096, Size{2000, 540}), (Size{960, 540}));
    EXPECT_EQ(Size::capture(1920, 1080, -5, {}), (Size{2, 2}));

    EXPECT_EQ(DisplayFrameRate::target({}, 1000, {}), 240);
    // NAN must not act as a limit. Rates land on a step at or above the input, so 90 becomes 120
    // and, below, 59.94 becomes 60.
    EXPECT_EQ(DisplayFrameRate::target(90, 120, NAN), 120);
    EXPECT_EQ(DisplayFrameRate::target(120, 120, 59.94), 60);
    EXPECT_EQ(DisplayFrameRate::target(30, 120, 24), 30);

    EXPECT_TRUE((ClientDisplayProfile{"a", "", 640, 8192, 3, 240}.valid()));
    // Each entry puts one field out of bounds, so a failure points at a single rule.
    const ClientDisplayProfile invalid[] = {{"", "", 640, 480},       {std::string(129, 'a'), "", 640, 480},
                                            {"a", "", 639, 480},      {"a", "", 640, 8193},
                                            {"a", "", 640, 480, NAN}, {"a", "", 640, 480, 1, 29}};
    for (const ClientDisplayProfile& profile : invalid) EXPECT_FALSE(profile.valid());
    // Points are half the pixels even at scale 3: 1179 / 2 rounds down to 589, and doubling that
    // gives 1178 pixels.
    EXPECT_EQ((ClientDisplayProfile{"a", "", 1179, 2556, 3}.initialVirtualMode()),
              (DisplayModeSnapshot{589, 1278, 1178, 2556, 60}));
}

TEST(Display, ModesAreRememberedPerClientAndSize) {
    // Declared before the defaults so that it is destroyed after them.
    const test::TemporaryFolder folder;
    platform::UserDefaults defaults(folder / "defaults.json");
    const DisplayModeSnapshot mode{1024, 768, 2048, 1536, 120};
    const std::string key = RememberedDisplayStore::key("A", 2732, 2048);
    EXPECT_EQ(key, "wendrel.display.A.2732x2048.retina2");
    RememberedDisplayStore::save(mode, defaults, key);
    // A zero width must leave the mode saved just above untouched.
    RememberedDisplayStore::save({0, 768, 2048, 1536}, defaults, key);
    // "A.B" begins with "A.", so a plain prefix match would wrongly list this mode under client
    // "A".
    RememberedDisplayStore::save(mode, defaults, RememberedDisplayStore::key("A.B", 800, 600));

    const std::vector<RememberedMode> modes = RememberedDisplayStore::modes(defaults, "A");
    // Stops the test before modes[0] is read from an empty list.
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].pixelWidth, 2732);
    EXPECT_EQ(modes[0].mode, mode);
}

TEST(Labels, AddressesSizesAndDevicesReadWell) {
    using Kind = platform::InterfaceKind;
    LanguagePreferences::shared().select("en");
    std::vector<std::string> lines;
    // Loopback is dropped and the rest are reordered. The 169.254 address is titled by its range,
    // not its ethernet kind, and comes last.
    for (const ConnectionAddress& address : ConnectionAddress::list({{"lo", Kind::loopback, "127.0.0.1"},
                                                                     {"usb0", Kind::ethernet, "169.254.1.1"},
                                                                     {"wg0", Kind::vpn, "10.0.0.1"},
                                                                     {"wlan0", Kind::wiFi, "10.0.0.9"},
                                                                     {"br0", Kind::other, "10.0.0.10"}})) {
        lines.push_back(address.title());
    }
    EXPECT_THAT(lines,
                testing::ElementsAre("Local network IP", "Wi-Fi IP", "VPN IP", "Self-assigned IP · direct connection"));
    // 999,999 rounds up to 1000 KB and so moves on to 1 MB.
    EXPECT_EQ(byteCountText(999'999) + ", " + byteCountText(1'250'000'000) + ", " + byteCountText(16ULL << 30, 1024),
              "1 MB, 1.25 GB, 16 GB");
    EXPECT_EQ(WendrelLabels::microphone("ko", clientDeviceKind("Mac (M2)")), "Mac 마이크");
    // "MacBook" falls to iPad, so a name merely starting with "Mac" is not enough.
    EXPECT_EQ(WendrelLabels::microphone("en", clientDeviceKind("MacBook")), "iPad microphone");
}

}  // namespace
}  // namespace wendrel::wire
