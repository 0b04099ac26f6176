// The virtual-memory pill in its three colours and the gauge card wide and narrow, in English and
// Turkish. The memory sibling is taken as present, whatever this machine has installed.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Suite/QuilVirtualMemoryGaugeCard.hpp"
#include "QuilKit/UI/Suite/QuilVirtualMemoryHeaderPill.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using namespace quilkit;
using quilgallery::caption;

// Builds English and Turkish pages of the virtual-memory header pills and gauge cards from two
// hand-made summaries. idle gives 16 GB of RAM with 9.3 GB used at the given pressure and leaves
// everything else unset. busy starts from idle at normal pressure and fills in swap, one disk
// pool, frozen apps and the running flag. card builds a gauge card at a fixed width and gives it
// an availability probe that always reports both flags true, so the card does not depend on what
// this machine has installed.
QuilVirtualMemorySummary idle(const char* pressure) {
    QuilVirtualMemorySummary s;
    s.physicalTotalBytes = 16'000'000'000;
    s.physicalUsedBytes = 9'300'000'000;
    s.pressureLevel = pressure;
    return s;
}

QuilVirtualMemorySummary busy() {
    QuilVirtualMemorySummary s = idle("normal");
    // Used memory rises from 9.3 to 14.1 GB out of 16.
    s.physicalUsedBytes = 14'100'000'000;
    s.swapTotalBytes = 4'000'000'000;
    s.swapUsedBytes = 1'300'000'000;
    s.swapFileCount = 2;
    s.swapEncrypted = true;
    s.isQuilRAMRunning = true;
    s.activeDiskPoolCount = 1;
    // The pool's 64 GB virtual size is far above the 3.2 GB it actually takes on disk.
    s.diskPoolVirtualBytes = 64'000'000'000;
    s.diskPoolActualDiskBytes = 3'200'000'000;
    s.diskPoolNames = {"Pool A"};
    s.frozenAppCount = 3;
    s.reclaimedFromFrozenBytes = 1'800'000'000;
    return s;
}

QuilVirtualMemoryGaugeCard* card(const QuilVirtualMemorySummary& summary, QuilLanguage language, int width) {
    // The colour and the quilNet host are the same for every card; only the summary, language and
    // width vary.
    auto* result = new QuilVirtualMemoryGaugeCard(summary, language, QColor(80, 160, 255), QuilSuiteApp::quilNet, {});
    result->setAvailabilityProbe([] { return QuilVirtualMemoryGaugeCard::Availability{true, true}; });
    result->setFixedWidth(width);
    return result;
}

quilgallery::GalleryShot makeMemoryPage(QuilLanguage language) {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepCobalt, {24, 24, 24, 24}, 8);

    column->addWidget(caption(QStringLiteral("Header pills: pool active (violet), idle (cyan), warning, critical")));
    auto* pills = new QWidget;
    auto* row = new QHBoxLayout(pills);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The busy summary gives the pool-active pill; the other three differ only in their pressure
    // string.
    row->addWidget(new QuilVirtualMemoryHeaderPill(busy(), language, [] {}));
    row->addWidget(new QuilVirtualMemoryHeaderPill(idle("normal"), language, [] {}));
    row->addWidget(new QuilVirtualMemoryHeaderPill(idle("warning"), language, [] {}));
    row->addWidget(new QuilVirtualMemoryHeaderPill(idle("critical"), language, [] {}));
    row->addStretch();
    column->addWidget(pills);

    column->addWidget(caption(QStringLiteral("Gauge card, wide: pool, swap, frozen apps, QuilRAM running")));
    // Left alignment keeps the fixed 900 width intact inside the 960-wide shot.
    column->addWidget(card(busy(), language, 900), 0, Qt::AlignLeft);
    // The two narrow cards stand side by side, 16 apart, each in its own column layout with its
    // caption above it.
    auto* narrowRow = new QWidget;
    auto* narrow = new QHBoxLayout(narrowRow);
    narrow->setContentsMargins(0, 0, 0, 0);
    narrow->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->addWidget(caption(QStringLiteral("Narrow: the buttons move below the title")));
    left->addWidget(card(busy(), language, 400));
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(caption(QStringLiteral("Narrow, standby: nothing allocated")));
    right->addWidget(card(idle("normal"), language, 400));
    right->addStretch();
    narrow->addLayout(left);
    narrow->addLayout(right);
    narrow->addStretch();
    column->addWidget(narrowRow);
    column->addStretch();
    return {.widget = std::move(ground), .size = {960, 900}};
}

// Registers suite-memory-en and suite-memory-tr; registered only holds the lambda's result.
[[maybe_unused]] const bool registered = [] {
    quilgallery::GalleryRegistry::add("suite-memory-en", [] { return makeMemoryPage(QuilLanguage::en); });
    quilgallery::GalleryRegistry::add("suite-memory-tr", [] { return makeMemoryPage(QuilLanguage::tr); });
    return true;
}();

} // namespace
