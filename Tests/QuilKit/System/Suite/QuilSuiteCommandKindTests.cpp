/*
 * Checks the fixed vocabulary of suite command kinds: its size and order, how the kinds split
 * across the three execution styles, exact string decoding of kinds and styles, and which kinds
 * the CLI bridge can turn into a tool command line. allCases is the single list that every loop
 * below walks.
 */
#include "QuilKit/System/Suite/QuilSuiteCLIBridge.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandKind.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quilkit;
using Style = QuilSuiteCommandExecutionStyle;

TEST(QuilSuiteCommandKind, VocabularyCountsAndPositions) {
    const auto& all = QuilSuiteCommandKind::allCases();
    // The list holds exactly 139 kinds, and the style counts below add up to it (75 + 14 + 50 =
    // 139), so every kind has exactly one style.
    ASSERT_EQ(all.size(), 139u);
    int headless = 0, overlay = 0, open = 0;
    for (const auto& kind : all) {
        headless += kind.executionStyle() == Style::headlessFeature;
        overlay += kind.executionStyle() == Style::overlayOrMiniUI;
        open += kind.executionStyle() == Style::openUI;
        EXPECT_EQ(kind.isHeadlessFeature(), kind.executionStyle() == Style::headlessFeature);
        // Every raw value must decode back to the same kind, which also means no two kinds share a
        // raw value.
        EXPECT_EQ(QuilSuiteCommandKind::fromRawValue(kind.rawValue()), kind);
    }
    EXPECT_EQ(headless, 75);
    EXPECT_EQ(overlay, 14);
    EXPECT_EQ(open, 50);
    // These indices pin the order of allCases: the first entry, a middle entry and the last one
    // (138 = size − 1).
    EXPECT_EQ(all[0].rawValue(), "ramSmartOffload");
    EXPECT_EQ(all[77].rawValue(), "sheetOpenFile");
    EXPECT_EQ(all[138].rawValue(), "taskOpenToday");
    EXPECT_EQ(all[138].executionStyle(), Style::openUI);
    EXPECT_TRUE(all[0].isHeadlessFeature());
    EXPECT_TRUE(QuilSuiteCommandKind(QuilSuiteCommandKind::focusTogglePause).isHeadlessFeature());
    EXPECT_EQ(QuilSuiteCommandKind(QuilSuiteCommandKind::focusStartTaskSession).executionStyle(), Style::overlayOrMiniUI);
    EXPECT_EQ(QuilSuiteCommandKind(QuilSuiteCommandKind::taskDockFocusHUD).executionStyle(), Style::overlayOrMiniUI);
}

TEST(QuilSuiteCommandKind, DecodesOnlyExactRawValues) {
    EXPECT_EQ(QuilSuiteCommandKind::fromRawValue("taskOpenToday"), QuilSuiteCommandKind::taskOpenToday);
    // Decoding is exact: changed capitals, snake case, a missing capital and the empty string all
    // give no kind.
    for (const char* wrong : {"TaskOpenToday", "task_open_today", "", "taskopentoday"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(QuilSuiteCommandKind::fromRawValue(wrong));
    }
    EXPECT_EQ(nlohmann::json("vpnImportURI").get<QuilSuiteCommandKind>(), QuilSuiteCommandKind::vpnImportURI);
    // JSON decoding uses the same exact match but throws instead of returning empty, and a JSON
    // null is never a kind; encoding writes the raw value as a plain JSON string.
    EXPECT_THROW(nlohmann::json("vpnImportUri").get<QuilSuiteCommandKind>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(nullptr).get<QuilSuiteCommandKind>(), nlohmann::json::exception);
    EXPECT_EQ(nlohmann::json(QuilSuiteCommandKind(QuilSuiteCommandKind::ramThawAll)).dump(), "\"ramThawAll\"");

    // The style type has its own exact decoding, so a changed capital gives nothing here too.
    EXPECT_EQ(Style::fromRawValue("overlayOrMiniUI"), Style::overlayOrMiniUI);
    EXPECT_FALSE(Style::fromRawValue("OpenUI"));
}

TEST(QuilSuiteCommandKind, ExactlyFiftyHeadlessKindsHaveAToolCommandLine) {
    int withTool = 0;
    for (const auto& kind : QuilSuiteCommandKind::allCases()) {
        QuilSuiteCommandEnvelope envelope;
        envelope.kind = kind;
        // Every field a command line might need (PID, name, a path::query payload) is filled, so
        // only the kind decides whether invocation gives a value.
        envelope.targetPID = 412;
        envelope.targetName = "name";
        envelope.payload = "/data/db.sqlite::SELECT 1";
        if (QuilSuiteCLIBridge::invocation(envelope)) {
            ++withTool;
            EXPECT_TRUE(kind.isHeadlessFeature()) << kind.rawValue();
        }
    }
    // Exactly 50 of the 75 headless kinds have a command line; no overlay or open-UI kind has one.
    EXPECT_EQ(withTool, 50);
}
