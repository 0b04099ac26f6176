#include "QuilConvertApp/Views/WorkspaceToolbar.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilFocusRing.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/UI/Language/QuilLanguageMenuButton.hpp"
#include "QuilKit/UI/Version/QuilVersionBadgeButton.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace quilconvert {
namespace {

using quilkit::quilFont;
using quilkit::QuilFontWeight;
using quilkit::quilPlainLabel;
using Tokens = quilkit::QuilGlassTokens;

} // namespace

WorkspaceToolbar::WorkspaceToolbar(ConverterViewModel& model, QWidget* parent)
    : quilkit::QuilGlassCard(0, 14, parent), model_(model) {
    setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new quilkit::QuilBrandMark(28, quilkit::QuilBrandMarkStyle::currentApp(), this), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    titleRow_ = new QHBoxLayout;
    titleRow_->setSpacing(7);
    product_ = quilPlainLabel(QStringLiteral("QuilConvert"), quilFont(17, QuilFontWeight::bold),
                              WorkspaceLook::token(Tokens::textPrimary()), this);
    product_->setObjectName(QStringLiteral("productName"));
    titleRow_->addWidget(product_, 0, Qt::AlignVCenter);
    CapsuleLabel::Look makerLook;
    makerLook.fill = WorkspaceLook::accent(0.16);
    makerLook.padding = QMarginsF(7, 2, 7, 2);
    maker_ = new CapsuleLabel(makerLook, this);
    maker_->setObjectName(QStringLiteral("makerLine"));
    maker_->setPieces({CapsuleLabel::textPiece(QStringLiteral("by Lumigrove"), quilFont(10.5, QuilFontWeight::semibold),
                                               WorkspaceLook::accent())});
    titleRow_->addWidget(maker_, 0, Qt::AlignVCenter);
    rebuildVersionBadge();
    feedback_ = new quilkit::QuilFeedbackButton("QuilConvert", model_.appVersion(), quilkit::QuilFeedbackKind::feature,
                                                model_.language(), quilkit::QuilFeedbackButtonStyle::compactIcon,
                                                std::nullopt, this);
    feedback_->setObjectName(QStringLiteral("feedbackButton"));
    connect(feedback_, &quilkit::QuilFeedbackButton::browserUnavailable, this,
            [this] { model_.reportNoBrowserForFeedback(); });
    titleRow_->addWidget(feedback_, 0, Qt::AlignVCenter);
    titleRow_->addStretch(1);
    names->addLayout(titleRow_);
    tagline_ = quilPlainLabel({}, quilFont(11), WorkspaceLook::token(Tokens::textSecondary()), this);
    tagline_->setObjectName(QStringLiteral("tagline"));
    names->addWidget(tagline_);
    brand->addLayout(names);
    row->addLayout(brand);
    row_ = row;
    names_ = names;
    brand_ = brand;
    row->addStretch(1);

    language_ = new quilkit::QuilLanguageMenuButton(
        model_.language(), [this](quilkit::QuilLanguage language) { model_.setLanguage(language); }, this);
    language_->setObjectName(QStringLiteral("languageButton"));
    row->addWidget(language_, 0, Qt::AlignVCenter);

    add_ = new quilkit::QuilGlassButton(QString(), QStringLiteral("plus.circle.fill"), false, this);
    add_->setObjectName(QStringLiteral("addMediaButton"));
    row->addWidget(add_, 0, Qt::AlignVCenter);
    connect(add_, &QAbstractButton::clicked, this, [this] { model_.chooseFilesPanel(); });

    cancel_ = new quilkit::QuilGlassButton(QString(), QStringLiteral("stop.fill"), true, this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        pressing_ = true;
        model_.cancelConversion();
        pressing_ = false;
    });
    cancel_->installEventFilter(this);

    convert_ = new quilkit::QuilPrimaryButton(QString(), QStringLiteral("arrow.triangle.2.circlepath"), this);
    convert_->setObjectName(QStringLiteral("convertButton"));
    row->addWidget(convert_, 0, Qt::AlignVCenter);
    connect(convert_, &QAbstractButton::clicked, this, [this] {
        pressing_ = true;
        model_.startConversion();
        pressing_ = false;
    });
    convert_->installEventFilter(this);

    for (auto signal : {&ConverterViewModel::isConvertingChanged, &ConverterViewModel::languageChanged,
                        &ConverterViewModel::jobsChanged}) {
        connect(&model_, signal, this, &WorkspaceToolbar::refresh);
    }
    // The badge's texts are fixed when it is made: a new language gets a new badge.
    connect(&model_, &ConverterViewModel::languageChanged, this, &WorkspaceToolbar::rebuildVersionBadge);
    connect(&model_, &ConverterViewModel::showVersionLogsSheetChanged, this, [this] {
        versionBadge_->setPresented(model_.showVersionLogsSheet());
    });
    refresh();
}

QSize WorkspaceToolbar::versionSheetSizeOn(QSize available) {
    // The window manager's title bar and borders, which the free area must hold as well.
    constexpr QSize frame{16, 48};
    return versionSheetSize.boundedTo(available - frame);
}

void WorkspaceToolbar::rebuildVersionBadge() {
    auto* badge = new quilkit::QuilVersionBadgeButton("QuilConvert", model_.appVersion(), &model_.appLogger(),
                                                      quilkit::QuilProductPalette::deepCobalt, model_.language(),
                                                      false, false, this);
    badge->setObjectName(QStringLiteral("versionBadge"));
    badge->badgeButton()->setToolTip(
        WorkspaceLook::qt(model_.text("Version history & runtime logs", "Sürüm geçmişi ve uygulama logları")));
    connect(badge, &quilkit::QuilVersionBadgeButton::isPresentedChanged, this, [this, badge](bool presented) {
        if (presented && badge->dialog() != nullptr) {
            QDialog* dialog = badge->dialog();
            // At its full size the sheet ran off a small screen (800 x 500 at twice the scale)
            // with its logs and their buttons out of reach; smaller, its content scrolls.
            const QSize size = dialog->screen() != nullptr ? versionSheetSizeOn(dialog->screen()->availableGeometry().size())
                                                           : versionSheetSize;
            dialog->setMinimumSize(dialog->minimumSize().boundedTo(size));
            dialog->resize(size);
        }
        model_.setShowVersionLogsSheet(presented);
    });
    connect(badge, &quilkit::QuilVersionBadgeButton::feedbackBrowserUnavailable, this,
            [this] { model_.reportNoBrowserForFeedback(); });
    if (versionBadge_ != nullptr) {
        // The layout hands back the old badge's item, ours to delete: each language switch
        // left one behind.
        delete titleRow_->replaceWidget(versionBadge_, badge);
        versionBadge_->deleteLater();
    } else {
        titleRow_->addWidget(badge, 0, Qt::AlignVCenter);
    }
    versionBadge_ = badge;
    fitted_.reset();
    fitToWidth();
}

void WorkspaceToolbar::resizeEvent(QResizeEvent* event) {
    quilkit::QuilGlassCard::resizeEvent(event);
    fitToWidth();
}

std::chrono::milliseconds WorkspaceToolbar::settlingLeft(const QWidget* button) const {
    if (button == nullptr || button != arrivedUnasked_ || !arrivedAt_.isValid()) {
        return std::chrono::milliseconds::zero();
    }
    return std::max(swapSettleTime - std::chrono::milliseconds(arrivedAt_.elapsed()), std::chrono::milliseconds::zero());
}

std::chrono::milliseconds WorkspaceToolbar::convertSettlingLeft() const { return settlingLeft(convert_); }

bool WorkspaceToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (settlingLeft(qobject_cast<QWidget*>(watched)) == std::chrono::milliseconds::zero()) {
        return quilkit::QuilGlassCard::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Swallowed, the press leaves the button up, so its release clicks nothing either.
        return true;
    case QEvent::KeyPress:
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Space:
        case Qt::Key_Select:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return quilkit::QuilGlassCard::eventFilter(watched, event);
}

void WorkspaceToolbar::fitToWidth() {
    if (row_ == nullptr || fitting_) {
        return;
    }
    // What the pieces' widths depend on; the jobs change often in a batch and leave them be, and
    // every fit lays the toolbar out again.
    const FitKey key{width(), model_.language().rawValue(), model_.isConverting()};
    if (key == fitted_) {
        return;
    }
    fitted_ = key;
    // Squeezed below what its pieces need, the layout laid the product name, the maker line and
    // the badges over one another. The words that only name the app go first, the maker line
    // before the tagline before the name; the controls stay, their labels cut short with the whole
    // label on hover.
    fitting_ = true;
    const std::array<QWidget*, 3> droppable{maker_, tagline_, product_};
    const std::array<QWidget*, 3> shortenable{add_, cancel_, convert_};
    for (QWidget* piece : droppable) {
        piece->setVisible(true);
    }
    for (QWidget* button : shortenable) {
        button->setMinimumWidth(0);
    }
    const auto fits = [&] {
        // A box layout keeps the sizes it measured; the nested ones must measure again too.
        for (QLayout* layout : {static_cast<QLayout*>(titleRow_), names_, brand_, static_cast<QLayout*>(row_)}) {
            layout->invalidate();
        }
        return row_->sizeHint().width() <= width();
    };
    for (QWidget* piece : droppable) {
        if (fits()) {
            break;
        }
        piece->setVisible(false);
    }
    // Squeezed below the sum of their minimums, the layout takes from the widest item first, and
    // that was the brand's nested row: the version badge lost its letters while the buttons kept
    // theirs. The buttons give way instead, down to their symbol, their labels cut short.
    if (!fits()) {
        for (QWidget* button : shortenable) {
            button->setMinimumWidth(button->sizeHint().height());
        }
    }
    fitting_ = false;
}

void WorkspaceToolbar::refresh() {
    const auto text = [&](const char* en, const char* tr) { return WorkspaceLook::qt(model_.text(en, tr)); };
    tagline_->setText(text("Native Media Studio", "Yerel Medya Stüdyosu"));
    feedback_->setLanguage(model_.language());
    language_->setLanguage(model_.language());
    add_->setText(text("Add Media", "Medya Ekle"));
    cancel_->setText(text("Cancel", "İptal Et"));
    convert_->setText(text("Convert All", "Tümünü Dönüştür"));
    const bool converting = model_.isConverting();
    if (shownConverting_ && *shownConverting_ != converting) {
        // A batch that ended (or started) on its own moves the other button under a pointer or
        // a key that was about to press this one: "Convert All" would start nothing and report
        // an error, "Cancel" would stop a batch the person never saw begin.
        arrivedUnasked_ = pressing_ ? nullptr : (converting ? static_cast<QWidget*>(cancel_) : convert_);
        arrivedAt_.start();
    }
    shownConverting_ = converting;
    // The button that takes the other's place takes its focus too. Hidden with the focus, the
    // other handed it on down the chain as if Tab had been pressed, so a click on Convert All
    // left the keyboard on the preset strip, ringed, and Space no longer cancelled.
    QWidget* leaving = converting ? static_cast<QWidget*>(convert_) : cancel_;
    QWidget* arriving = converting ? static_cast<QWidget*>(cancel_) : convert_;
    const bool handOver = leaving->hasFocus() && !arriving->isVisibleTo(this);
    const bool ringed = quilkit::QuilFocusRing::shown() != nullptr && quilkit::QuilFocusRing::shown()->target() == leaving;
    arriving->setVisible(true);
    if (handOver) {
        arriving->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
    }
    leaving->setVisible(false);
    // Disabled, the button draws itself at the kit's dimmed opacity (0.55).
    convert_->setEnabled(!model_.jobs().empty());
    fitToWidth();
}

} // namespace quilconvert
