// Global hot keys against a real X server: CTest runs this program under xvfb-run on the xcb
// platform, and keys are typed with xdotool (XTEST), as a person would press them. The
// QApplication comes from QuilKitUI/Support/QtApplicationEnvironment.cpp.

#include "QuilKit/UI/Hotkeys/QuilGlobalHotkeyManager.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using namespace quilkit;

namespace {

constexpr QuilHotkeyDescriptor ctrlShiftK{40, QuilHotkeyDescriptor::cmdShiftFlag};

// Types keys with xdotool, e.g. "ctrl+shift+k", then lets Qt read the X events.
void typeKeys(const QString& keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool did not finish";
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    // Actions are queued after the X event arrives: allow the round trip plenty of slack.
    QTest::qWait(300);
}

// Num Lock and Caps Lock are toggles: a helper that switches one and restores it after.
class LockGuard {
public:
    explicit LockGuard(QString key) : key_(std::move(key)) { typeKeys(key_); }
    ~LockGuard() { typeKeys(key_); }

private:
    QString key_;
};

class GlobalHotkeyX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "needs the xcb platform (CTest runs this under xvfb-run)";
        }
    }
};

} // namespace

TEST_F(GlobalHotkeyX11Test, CtrlShiftKFiresOncePerPressAlsoWithLocksOn) {
    QuilGlobalHotkeyManager manager;
    int fired = 0;
    const auto id = manager.registerHotkey(ctrlShiftK, [&] { ++fired; });
    ASSERT_TRUE(id.has_value());

    typeKeys(QStringLiteral("ctrl+shift+k"));
    EXPECT_EQ(fired, 1);
    typeKeys(QStringLiteral("ctrl+k"));
    typeKeys(QStringLiteral("shift+k"));
    EXPECT_EQ(fired, 1) << "other combinations do not fire";
    {
        LockGuard numLock(QStringLiteral("Num_Lock"));
        typeKeys(QStringLiteral("ctrl+shift+k"));
        EXPECT_EQ(fired, 2) << "with Num Lock on";
        LockGuard capsLock(QStringLiteral("Caps_Lock"));
        typeKeys(QStringLiteral("ctrl+shift+k"));
        EXPECT_EQ(fired, 3) << "with Num Lock and Caps Lock on";
    }

    manager.unregister(*id);
    typeKeys(QStringLiteral("ctrl+shift+k"));
    EXPECT_EQ(fired, 3) << "no longer fires after unregister";
}

TEST_F(GlobalHotkeyX11Test, ACombinationAnotherClientHoldsIsRefusedAtOnce) {
    // Another X client: a connection of its own that grabs Ctrl+Shift+J on the root window.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 'j');
    ASSERT_NE(codes, nullptr);
    const xcb_keycode_t keycode = codes[0];
    std::free(codes);
    xcb_key_symbols_free(symbols);
    const auto cookie = xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    ASSERT_EQ(xcb_request_check(other, cookie), nullptr);

    QuilGlobalHotkeyManager manager;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(manager.registerHotkey(QuilHotkeyDescriptor{0x26, QuilHotkeyDescriptor::cmdShiftFlag}, [] {}), std::nullopt);
    EXPECT_LT(timer.elapsed(), 5000);
    // Our own partial grabs were undone: with the other client's grab gone, the combination is
    // free. The ungrab is waited for: a closed connection is noticed by the server in its own
    // time, and our next grab could come first.
    ASSERT_EQ(xcb_request_check(other, xcb_ungrab_key_checked(other, keycode, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT)),
              nullptr);
    xcb_disconnect(other);
    EXPECT_TRUE(manager.registerHotkey(QuilHotkeyDescriptor{0x26, QuilHotkeyDescriptor::cmdShiftFlag}, [] {}).has_value());
}

TEST_F(GlobalHotkeyX11Test, TwoManagersHoldingOneCombinationBothFireAndSurviveEachOther) {
    QuilGlobalHotkeyManager first;
    QuilGlobalHotkeyManager second;
    int firstFired = 0;
    int secondFired = 0;
    const auto firstID = first.registerHotkey(ctrlShiftK, [&] { ++firstFired; });
    ASSERT_TRUE(firstID.has_value());
    ASSERT_TRUE(second.registerHotkey(ctrlShiftK, [&] { ++secondFired; }).has_value());
    typeKeys(QStringLiteral("ctrl+shift+k"));
    EXPECT_EQ(firstFired, 1);
    EXPECT_EQ(secondFired, 1);

    first.unregister(*firstID);
    typeKeys(QStringLiteral("ctrl+shift+k"));
    EXPECT_EQ(firstFired, 1);
    EXPECT_EQ(secondFired, 2) << "the other manager's grab survives";
}
