/*
 * Widget tests for the model list section and its row view. A fixture fills the section with the
 * rows the catalog builder gives for an empty catalog, plus 37 generated cloud rows. Each test
 * then drives the section through its header, search field, clear action and category chips. It
 * checks the shared UI state, the visible row views and the signal a clicked row emits.
 */
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/UI/AI/QuilAIBadge.hpp"
#include "QuilKit/UI/AI/QuilAIModelListSection.hpp"
#include "QuilKit/UI/AI/QuilAIModelRowView.hpp"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilkit;

namespace {

// The built rows plus these 37 make the 40 the title counts; the generated ids, names and vendor
// never contain "lumigrove", so the three rows that search finds are the built ones.
std::vector<QuilUnifiedModelRowItem> sampleRows() {
    auto rows = QuilUnifiedCatalogBuilder::buildRows(QuilAIModelCatalogDocument{}, {}, QuilLanguage::en, 16);
    for (int i = 0; i < 37; ++i) {
        QuilUnifiedModelRowItem row;
        row.id = "cloud/m" + std::to_string(i);
        row.apiModelId = "m" + std::to_string(i);
        row.displayName = "Model " + std::to_string(i);
        row.vendor = "Vendor";
        row.sortPriority = 100 + i;
        rows.push_back(row);
    }
    return rows;
}

// state is declared first, so it is built before the view that takes it and destroyed after it.
struct Section {
    QuilAIUnifiedSettingsUIState state;
    QuilAIModelListSection view{state};
    Section() {
        view.resize(520, 600);
        view.setRows(sampleRows(), QuilAIConfig(QuilAIProvider::lumigroveCredits), QuilLanguage::en, QColor(120, 90, 255));
    }
    int visibleRows() {
        // Pending events are handled first, so the count reflects any rows the section rebuilt
        // through queued work.
        QCoreApplication::processEvents();
        return static_cast<int>(view.rowViews().size());
    }
};

} // namespace

TEST(QuilAIModelListSection, OpensFromItsHeaderAndCountsAllRowsInTheTitle) {
    Section s;
    EXPECT_FALSE(s.view.isExpanded());
    EXPECT_EQ(s.view.title(), QStringLiteral("Browse & search all models (40 models)"));
    s.view.header()->click();
    EXPECT_TRUE(s.state.showAllModels());
    EXPECT_TRUE(s.view.isExpanded());

    QTest::keyClicks(s.view.searchField(), QStringLiteral("lumigrove"));
    EXPECT_EQ(s.state.searchQuery(), "lumigrove");
    EXPECT_EQ(s.visibleRows(), 3);
    EXPECT_EQ(s.view.title(), QStringLiteral("Browse & search all models (40 models)")); // all rows, not the filtered
    EXPECT_EQ(s.view.rowViews()[0]->row().id, "lumigrove/lumigrove-auto");
    EXPECT_NE(s.view.rowViews()[0]->findChild<QLabel*>(QStringLiteral("selectedMark")), nullptr); // the config's model
}

TEST(QuilAIModelListSection, ClearingTheSearchEmptiesTheFieldAndHidesTheButton) {
    Section s;
    s.state.setShowAllModels(true);
    QTest::keyClicks(s.view.searchField(), QStringLiteral("nothing-like-this"));
    EXPECT_TRUE(s.view.clearAction()->isVisible());
    EXPECT_EQ(s.visibleRows(), 0);
    EXPECT_FALSE(s.view.emptyLabel()->isHidden());
    EXPECT_EQ(s.view.emptyLabel()->text(), QStringLiteral("No models match this filter."));
    s.view.clearAction()->trigger();
    EXPECT_EQ(s.view.searchField()->text(), QString());
    EXPECT_TRUE(s.state.searchQuery().empty());
    EXPECT_FALSE(s.view.clearAction()->isVisible());
    // Clearing brings back all 40 rows, not just the rows of the last filter.
    EXPECT_EQ(s.visibleRows(), 40);
    EXPECT_TRUE(s.view.emptyLabel()->isHidden());
}

TEST(QuilAIModelListSection, ChipsSetTheCategoryAndRowsAskToApplyTheirModel) {
    Section s;
    s.state.setShowAllModels(true);
    auto* chip = qobject_cast<QPushButton*>(s.view.chip(QuilAIModelFilterCategory::lumigrove));
    ASSERT_NE(chip, nullptr);
    chip->click();
    EXPECT_EQ(s.state.selectedCategory(), QuilAIModelFilterCategory::lumigrove);
    // The chip filters to the same three rows the "lumigrove" search found.
    EXPECT_EQ(s.visibleRows(), 3);

    std::vector<std::string> chosen;
    QObject::connect(&s.view, &QuilAIModelListSection::rowChosen,
                     [&](const QuilUnifiedModelRowItem& row) { chosen.push_back(row.id); });
    // In the filtered list, row 1 is the agent model; clicking it emits rowChosen with that row.
    s.view.rowViews()[1]->click();
    EXPECT_EQ(chosen, std::vector<std::string>{"lumigrove/lumigrove-agent-pro"});
}

TEST(QuilAIModelRowView, ShowsPriceAndMemoryBadges) {
    QuilUnifiedModelRowItem row;
    // Markup in the name must show as typed, which the plain-text format of the name label
    // ensures.
    row.displayName = "<b>Local</b>";
    row.isLocal = true;
    // A local row with a minimum RAM figure shows it as a whole number with a plus: 7.5 reads "8+
    // GB RAM".
    row.minRamGb = 7.5;
    row.ramFit = QuilAIRamFit::tight;
    QuilAIModelRowView view(row, false, QuilLanguage::en, QColor(Qt::cyan));
    EXPECT_EQ(view.findChild<QuilAIBadge*>(QStringLiteral("price"))->text(), QStringLiteral("Free · Local"));
    EXPECT_EQ(view.findChild<QuilAIBadge*>(QStringLiteral("ram"))->text(), QStringLiteral("8+ GB RAM"));
    auto* name = view.findChild<QLabel*>(QStringLiteral("name"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("selectedMark")), nullptr);

    // With no RAM figure, the ram badge falls back to the download size: 1 << 30 bytes reads "1.0
    // GB".
    row.minRamGb = 0;
    row.localSizeBytes = std::int64_t(1) << 30;
    QuilAIModelRowView sized(row, true, QuilLanguage::en, QColor(Qt::cyan));
    EXPECT_EQ(sized.findChild<QuilAIBadge*>(QStringLiteral("ram"))->text(), QStringLiteral("1.0 GB"));
}
