/*
 * Checks the fixed set of QuilSystemPermissionKind values and their exact raw strings, and how
 * QuilPermissionCenter judges permissions from the display environment. Permissions count as
 * granted only on an X11 display, never under Wayland.
 */
#include "QuilKit/System/Platform/QuilPermissionCenter.hpp"
#include "QuilKit/System/Platform/QuilSystemPermissionKind.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using quilkit::QuilPermissionCenter;
using quilkit::QuilSystemPermissionKind;

TEST(QuilSystemPermissionKind, RawValuesAreExactAndOrdered) {
    // Case order is part of the contract, so the kinds are compared index by index.
    const auto& cases = QuilSystemPermissionKind::allCases();
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[0], QuilSystemPermissionKind::accessibility);
    EXPECT_EQ(cases[1], QuilSystemPermissionKind::screenRecording);
    EXPECT_EQ(cases[2], QuilSystemPermissionKind::systemAudio);

    for (const auto kind : cases) {
        EXPECT_EQ(QuilSystemPermissionKind::fromRawValue(kind.rawValue()), kind);
        EXPECT_EQ(kind.id(), kind.rawValue());
        // No kind has a settings URL here.
        EXPECT_EQ(kind.settingsURL(), std::nullopt);
    }
    EXPECT_EQ(QuilSystemPermissionKind(QuilSystemPermissionKind::screenRecording).rawValue(), "screenRecording");
    // fromRawValue only accepts exact raw strings: case, separators and surrounding spaces all
    // make it fail.
    for (const char* raw : {"Accessibility", "screenrecording", "ScreenRecording", "system_audio", "", " accessibility"}) {
        EXPECT_EQ(QuilSystemPermissionKind::fromRawValue(raw), std::nullopt) << raw;
    }
    // Building this set requires a std::hash specialisation for the kind; a size of 3 shows that
    // the hashes and equality keep the three kinds apart.
    const std::unordered_set<QuilSystemPermissionKind> distinct(cases.begin(), cases.end());
    EXPECT_EQ(distinct.size(), 3u);
}

TEST(QuilPermissionCenter, GrantedOnX11AndNotOnWayland) {
    // A null field stands for an unset variable. A Wayland session type or a non-empty
    // WAYLAND_DISPLAY denies access. Otherwise DISPLAY must be set and non-empty, whatever
    // XDG_SESSION_TYPE says (for example "tty" with "localhost:10.0").
    struct Case { const char* sessionType; const char* waylandDisplay; const char* display; bool granted; };
    for (const Case& c : std::vector<Case>{
             {"x11", nullptr, ":0", true},
             {nullptr, nullptr, ":1", true},
             {"tty", nullptr, "localhost:10.0", true},
             {"wayland", "wayland-0", ":0", false},
             {"wayland", nullptr, ":0", false},
             {nullptr, "wayland-0", ":0", false},
             {"x11", nullptr, nullptr, false},
             {nullptr, nullptr, "", false},
             {nullptr, "", nullptr, false}}) {
        SCOPED_TRACE(::testing::Message() << (c.sessionType ? c.sessionType : "-") << " "
                                          << (c.waylandDisplay ? c.waylandDisplay : "-") << " "
                                          << (c.display ? c.display : "-"));
        quiltest::ScopedEnv sessionType("XDG_SESSION_TYPE", c.sessionType);
        quiltest::ScopedEnv waylandDisplay("WAYLAND_DISPLAY", c.waylandDisplay);
        quiltest::ScopedEnv display("DISPLAY", c.display);
        EXPECT_EQ(QuilPermissionCenter::isAccessibilityGranted(false), c.granted);
        // The prompt flag does not change the answer in any of these cases.
        EXPECT_EQ(QuilPermissionCenter::isAccessibilityGranted(true), c.granted);
        EXPECT_EQ(QuilPermissionCenter::isScreenRecordingGranted(), c.granted);
        for (const auto kind : QuilSystemPermissionKind::allCases()) {
            // The result is not checked; the loop only requires that opening settings returns for
            // every kind in every environment.
            QuilPermissionCenter::openSystemSettings(kind);
        }
    }
}
