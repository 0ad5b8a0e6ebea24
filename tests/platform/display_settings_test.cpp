// EnumDisplaySettingsA, ChangeDisplaySettingsA and MessageBoxA on the real X server, read back
// through XRandR by a client of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/testing/display_testing.h"
#include "platform/win32.h"

namespace {

using quorv::screen::ScreenMode;

// Zeroes the whole record, so any field a test does not set reads as 0, and sets dmSize to the
// record's own size; the enumeration test checks that the calls leave this size unchanged.
DEVMODEA emptyRecord() {
    DEVMODEA record;
    std::memset(&record, 0, sizeof record);
    record.dmSize = sizeof record;
    return record;
}

// Fills the values and the flags separately, so a test can put a value such as a 16-bit depth in
// the record without flagging it, as the refusal test does at its end.
DEVMODEA request(DWORD fields, DWORD width, DWORD height, DWORD bits, DWORD rate) {
    DEVMODEA record = emptyRecord();
    record.dmFields = fields;
    record.dmPelsWidth = width;
    record.dmPelsHeight = height;
    record.dmBitsPerPel = bits;
    record.dmDisplayFrequency = rate;
    return record;
}

// Width and height are flagged together; the "width only" case below shows that a record flagging
// only one of them is refused.
constexpr DWORD kSize = DM_PELSWIDTH | DM_PELSHEIGHT;

// Every test here that changes the mode goes back to the starting one, and checks it did.
class DisplaySettingsTest : public ::testing::Test {
protected:
    // Every test's literal numbers (1366, 768, 60) rely on the server starting in this mode; a
    // fatal failure here keeps the test body from running against some other mode.
    void SetUp() override {
        start_ = quorv::screen::readScreenMode();
        ASSERT_EQ(1366, start_.width);
        ASSERT_EQ(768, start_.height);
        ASSERT_EQ(60, start_.rate);
    }
    // A null record asks for the starting mode back. This also runs after a failed test, so a
    // screen left at 59 Hz or 800 wide does not carry into the next test, and the readback through
    // XRandR confirms the return.
    void TearDown() override {
        EXPECT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(nullptr, 0));
        ScreenMode now = quorv::screen::readScreenMode();
        EXPECT_EQ(start_.width, now.width);
        EXPECT_EQ(start_.height, now.height);
        EXPECT_EQ(start_.rate, now.rate);
    }
    // The mode SetUp read, which TearDown compares the screen against.
    ScreenMode start_;
};

// Index i must report the i-th mode that XRandR lists for the output, in the same order, and the
// first index past the list must fail.
TEST_F(DisplaySettingsTest, ListsTheOutputsModesAndEndsAfterTheLast) {
    auto modes = quorv::screen::listOutputModes();
    ASSERT_FALSE(modes.empty());
    DEVMODEA record = emptyRecord();
    // One record is reused for every index, so each call must overwrite every compared field while
    // leaving dmSize alone.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        ASSERT_TRUE(EnumDisplaySettingsA(nullptr, DWORD(i), &record)) << "mode " << i;
        EXPECT_EQ(DWORD(modes[i].width), record.dmPelsWidth);
        EXPECT_EQ(DWORD(modes[i].height), record.dmPelsHeight);
        EXPECT_EQ(DWORD(modes[i].rate), record.dmDisplayFrequency);
        EXPECT_EQ(32u, record.dmBitsPerPel) << "a 24-bit-deep screen stores 32 bits a pixel";
        EXPECT_EQ(0u, record.dmDisplayOrientation);
        EXPECT_EQ(0u, record.dmDisplayFixedOutput);
        EXPECT_EQ(0u, record.dmDisplayFlags);
        EXPECT_EQ(sizeof record, record.dmSize) << "the caller's size stays";
    }
    // The index equal to the count is the first one out of range (with 12 listed modes, index 12
    // fails); a far index and a null output record must fail too.
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, DWORD(modes.size()), &record));
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 100000, &record));
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 0, nullptr));
}

// ENUM_CURRENT_SETTINGS reports the mode in use rather than an entry of the list.
TEST_F(DisplaySettingsTest, CurrentSettingsFollowTheModeDownToItsRate) {
    DEVMODEA current = emptyRecord();
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &current));
    EXPECT_EQ(1366u, current.dmPelsWidth);
    EXPECT_EQ(768u, current.dmPelsHeight);
    EXPECT_EQ(60u, current.dmDisplayFrequency);
    EXPECT_EQ(32u, current.dmBitsPerPel);

    // The same size at 59 Hz is a mode of its own; the way back finds the 60 Hz one again.
    DEVMODEA slower = request(kSize | DM_DISPLAYFREQUENCY, 1366, 768, 0, 59);
    // The depth is 0 and unflagged, so only the size and the 59 Hz rate choose the mode.
    ASSERT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(&slower, 0));
    ScreenMode now = quorv::screen::readScreenMode();
    EXPECT_EQ(1366, now.width);
    EXPECT_EQ(59, now.rate);
    // The current-settings query must follow the change and report the new rate.
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &current));
    EXPECT_EQ(59u, current.dmDisplayFrequency);

    // A size with no rate keeps the present mode when it has that size.
    DEVMODEA sameSize = request(kSize | DM_BITSPERPEL, 1366, 768, 32, 0);
    // Size and a depth of 32 are flagged but no rate; since the present 59 Hz mode already has
    // that size, it is kept rather than switched back to 60 Hz.
    EXPECT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(&sameSize, 0));
    EXPECT_EQ(59, quorv::screen::readScreenMode().rate);

    // A null record returns to the starting 60 Hz mode even though the last request named this
    // size without a rate.
    EXPECT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(nullptr, 0));
    EXPECT_EQ(60, quorv::screen::readScreenMode().rate);
}

// Each refused request must leave the mode as it was, so the screen is read back after every case,
// not only at the end.
TEST_F(DisplaySettingsTest, RefusesWhatTheOutputCannotShowAndChangesNothing) {
    struct Case {
        const char* what;
        DEVMODEA record;
    };
    // 801 by 600 shows that sizes must match a listed one exactly; 24 is refused because the depth
    // reported, and so accepted, is 32 bits a pixel, not the screen's 24-bit depth.
    const Case cases[] = {
        {"unlisted size", request(kSize | DM_BITSPERPEL, 1024, 768, 32, 0)},
        {"near a listed size", request(kSize | DM_BITSPERPEL, 801, 600, 32, 0)},
        {"other depth", request(kSize | DM_BITSPERPEL, 800, 600, 16, 0)},
        {"depth of the screen, not its pixels", request(kSize | DM_BITSPERPEL, 800, 600, 24, 0)},
        {"unlisted rate", request(kSize | DM_DISPLAYFREQUENCY, 800, 600, 0, 75)},
        {"width only, with the present height", request(DM_PELSWIDTH, 800, 0, 0, 0)},
    };
    for (Case c : cases) {
        // Any result other than success counts; which failure code comes back is not pinned.
        EXPECT_NE(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(&c.record, 0)) << c.what;
        ScreenMode now = quorv::screen::readScreenMode();
        EXPECT_EQ(1366, now.width) << c.what;
        EXPECT_EQ(768, now.height) << c.what;
        EXPECT_EQ(60, now.rate) << c.what;
    }
    // A depth that the record does not flag is not looked at.
    DEVMODEA unflagged = request(kSize, 800, 600, 16, 0);
    // 800 by 600 is the size the refused cases paired with a wrong depth or rate; with the 16
    // unflagged, the same size is accepted, and TearDown restores the start.
    EXPECT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(&unflagged, 0));
    EXPECT_EQ(800, quorv::screen::readScreenMode().width);
}

// MessageBoxA blocks until the box is answered, so a helper thread finds the box by its title,
// records its owner and frame, waits for it to take focus, and presses keypad Enter to answer it.
TEST_F(DisplaySettingsTest, MessageBoxWithoutOwnerShowsOnTheScreenAndReturnsOk) {
    int result = 0;
    quorv::screen::WindowPlace box;
    quorv::screen::WindowPlace frame;
    // Starts at 1, so a 0 after the run shows that transientFor found no owner rather than never
    // being called.
    unsigned long owner = 1;
    std::thread helper([&] {
        box = quorv::screen::waitForWindowTitled("Quorv box without owner", 10000);
        // A zero id means no window with that title appeared within the 10000 ms wait; the steps
        // below need a real window.
        if (box.id == 0) return;
        owner = quorv::screen::transientFor(box.id);
        frame = quorv::screen::frameOf(box.id);
        // The key goes to the focused window, so waiting for focus first makes Enter reach the
        // box.
        quorv::screen::waitForFocus(box.id, 5000);
        quorv::screen::typeKey("KP_Enter");
    });
    result = MessageBoxA(nullptr, "No window owns this box.", "Quorv box without owner", MB_OK);
    // Joining before the checks makes sure the helper's writes to box, owner and frame have
    // finished.
    helper.join();
    ASSERT_NE(0u, box.id);
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ(0u, owner);
    // Centred on the screen, with the frame a window manager puts around it.
    EXPECT_NEAR(1366 / 2, frame.x + frame.width / 2, 1);
    EXPECT_NEAR(768 / 2, frame.y + frame.height / 2, 1);
}

TEST_F(DisplaySettingsTest, MessageBoxRefusesAHandleThatNamesNoWindow) {
    // A handle value that names no window; a result of 0 means the box was refused rather than
    // shown.
    HWND stale = reinterpret_cast<HWND>(std::uintptr_t(0x7777));
    EXPECT_EQ(0, MessageBoxA(stale, "text", "caption", MB_OK));
}

// In a process of its own, started with a display that does not exist.
TEST(NoDisplay, HasNoModesAndRefusesChanges) {
    // With this style, the child re-runs the test binary and runs only this statement, so it
    // starts fresh instead of as a fork of a process that has already used the X server.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block points DISPLAY at a display number where no server runs. It exits 0 only if both
    // enumerations fail, both changes fail and the box returns 0; since && stops at the first
    // false, the first call that succeeds skips the remaining ones.
    EXPECT_EXIT(
        {
            setenv("DISPLAY", ":65000", 1);
            DEVMODEA record = emptyRecord();
            DEVMODEA wanted = request(kSize, 1366, 768, 0, 0);
            bool ok = !EnumDisplaySettingsA(nullptr, 0, &record) &&
                      !EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &record) &&
                      ChangeDisplaySettingsA(&wanted, 0) != DISP_CHANGE_SUCCESSFUL &&
                      ChangeDisplaySettingsA(nullptr, 0) != DISP_CHANGE_SUCCESSFUL &&
                      MessageBoxA(nullptr, "text", "caption", MB_OK) == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
