/*
 * The compact panel: a fixed-width column of header, drop zone, preset grid, session savings and
 * action buttons, all built once in the constructor. After that the constructor wires the model's
 * signals to small refresh methods, each rewriting only its own part, and calls every one of them
 * once so the panel starts in step with the model. A drop travels from DropZone through handleDrop
 * into model_.addFiles. The hover state lives in DropHighlightState, whose change signal drives
 * refreshDropZone. presetButtons_ is kept in ConversionPreset::allCases() order, and rebuildTexts
 * and refreshPresets index it by that order.
 */
#include "QuilConvertApp/Views/MenuBarQuickView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/DropHighlightState.hpp"
#include "QuilConvertApp/Views/DroppedFiles.hpp"
#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/Utilities/QuilByteFormatter.hpp"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;
using quilkit::QuilGlassTokens;
using quilkit::quilColor;
using quilkit::quilFont;
using quilkit::QuilFontDesign;
using quilkit::QuilFontWeight;

// The one palette for the accent colour and for the ground painted in paintEvent, so badge, drop
// zone and background agree.
constexpr quilkit::QuilProductPalette groundPalette = quilkit::QuilProductPalette::deepCobalt;

// Scales the accent's own alpha rather than replacing it: an opaque accent with opacity 0.16 ends
// at alpha 0.16, and one already at 0.5 with 0.18 ends at 0.09. The default of 1 leaves the colour
// unchanged.
QColor accent(qreal opacity = 1) {
    QColor color = quilColor(groundPalette.accentColor());
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Made with no text; rebuildTexts and the refresh methods fill every label in later, so a language
// change only has to rewrite texts.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& color) {
    return quilkit::quilPlainLabel({}, font, color, parent, {QPalette::WindowText});
}

// The format badge: bold monospaced accent text on an accent-tinted capsule.
class FormatBadge final : public QLabel {
public:
    // Plain text only, so a badge string is never read as rich text; the margins leave room for
    // the capsule's rounded ends.
    explicit FormatBadge(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setFont(quilFont(10, QuilFontWeight::bold, QuilFontDesign::monospaced));
        setContentsMargins(7, 2, 7, 2);
        QPalette labelPalette = palette();
        labelPalette.setColor(QPalette::WindowText, accent());
        setPalette(labelPalette);
    }

protected:
    // The painter lives in its own block so it ends before QLabel::paintEvent opens a painter of
    // its own on the same widget. Drawing the capsule first keeps the label's text on top of it.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            const QRectF bounds = rect();
            quilkit::quilFillRounded(painter, bounds, quilkit::quilCapsuleRadius(bounds), accent(0.16));
        }
        QLabel::paintEvent(event);
    }
};

// A rounded panel filled with one colour; the savings row sits on it.
class FilledPanel final : public QWidget {
public:
    // Radius and fill are fixed at construction; nothing changes them later.
    FilledPanel(qreal radius, QColor fill, QWidget* parent) : QWidget(parent), radius_(radius), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        quilkit::quilFillRounded(painter, rect(), radius_, fill_);
    }

private:
    qreal radius_;
    QColor fill_;
};

// A one-pixel rule in the subtle border colour.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), quilColor(QuilGlassTokens::borderSubtle()));
    }
};

// The drop zone: a dashed, rounded outline that lights up in the accent colour while a drag of
// files hovers over it. It only reports; the view decides what a drop does.
class DropZone final : public QWidget {
public:
    explicit DropZone(MenuBarQuickView& view) : QWidget(&view), view_(view) { setAcceptDrops(true); }

protected:
    // Only drags carrying local files are accepted; any other drag is ignored, so the zone never
    // lights up for text or links.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (droppedLocalFiles(event->mimeData()).empty()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        view_.dropHighlight().setIsTargeted(true);
    }
    // Reached only after dragEnterEvent accepted, so every move over the zone is taken.
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    // Clears the highlight when the drag leaves without dropping.
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        view_.dropHighlight().setIsTargeted(false);
        event->accept();
    }
    // The highlight goes off before the files are handed over, whatever the outcome. The files are
    // read again from the drop's data, and an empty list makes handleDrop return false, so the
    // drop is refused.
    void dropEvent(QDropEvent* event) override {
        view_.dropHighlight().setIsTargeted(false);
        if (view_.handleDrop(droppedLocalFiles(event->mimeData()))) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    // Reads the hover state through the view, so the zone and the view's symbol always show the
    // same state.
    void paintEvent(QPaintEvent*) override {
        constexpr qreal radius = 12;
        constexpr qreal lineWidth = 1.2;
        const bool targeted = view_.isDropTargeted();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        quilkit::quilFillRounded(painter, rect(), radius,
                                 targeted ? accent(0.18) : quilColor(QuilGlassTokens::surface2()));
        // Inside the shape: the line's centre runs half its width within the outline.
        QPen pen(targeted ? accent() : quilColor(QuilGlassTokens::borderSubtle()), lineWidth);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        // Qt measures dashes in line widths: 5 px on, 4 px off.
        pen.setDashPattern({5 / lineWidth, 4 / lineWidth});
        pen.setDashOffset(0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Inset by half the line width (0.6 px), with the radius cut to 11.4, so the stroke's
        // outer edge follows the filled shape's curve exactly.
        const qreal inset = lineWidth / 2;
        painter.drawPath(quilkit::quilRoundedRectPath(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                                      radius - inset));
    }

private:
    MenuBarQuickView& view_;
};

} // namespace

// openWindow may be empty; both places that call it check first. The highlight state is parented
// to the view, which deletes it.
MenuBarQuickView::MenuBarQuickView(ConverterViewModel& model, std::function<void()> openWindow, QWidget* parent)
    : QWidget(parent), model_(model), openWindow_(std::move(openWindow)), dropHighlight_(new DropHighlightState(this)) {
    setObjectName("menuBarQuickView");
    setFixedWidth(panelWidth);
    setFocusPolicy(Qt::StrongFocus);
    const QColor textPrimary = quilColor(QuilGlassTokens::textPrimary());
    const QColor textSecondary = quilColor(QuilGlassTokens::textSecondary());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new quilkit::QuilBrandMark(20, quilkit::QuilBrandMarkStyle::currentApp(), this), 0,
                      Qt::AlignVCenter);
    // The product name is set once here and not translated; rebuildTexts leaves it alone.
    QLabel* title = plainLabel(this, quilFont(13.5, QuilFontWeight::bold), textPrimary);
    title->setObjectName("title");
    title->setText("QuilConvert");
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // Built with the model's current language; the languageChanged handler below keeps it in step.
    feedbackButton_ = new quilkit::QuilFeedbackButton("QuilConvert", model_.appVersion(), quilkit::QuilFeedbackKind::feature,
                                                      model_.language(), quilkit::QuilFeedbackButtonStyle::compactIcon,
                                                      std::nullopt, this);
    feedbackButton_->setObjectName("feedbackButton");
    // The panel has no toast of its own: the main window comes up to say it, or a closed window
    // would leave the click met with nothing.
    connect(feedbackButton_, &quilkit::QuilFeedbackButton::browserUnavailable, this, [this] {
        // Without a window opener only the model is told; the report still happens.
        if (openWindow_) {
            openWindow_();
        }
        model_.reportNoBrowserForFeedback();
    });
    header->addWidget(feedbackButton_, 0, Qt::AlignVCenter);
    formatBadge_ = new FormatBadge(this);
    formatBadge_->setObjectName("formatBadge");
    header->addWidget(formatBadge_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Drop zone.
    dropZone_ = new DropZone(*this);
    dropZone_->setObjectName("dropZone");
    auto* zone = new QVBoxLayout(dropZone_);
    zone->setContentsMargins(8, 14, 8, 14);
    zone->setSpacing(6);
    dropSymbol_ = new QLabel(dropZone_);
    dropSymbol_->setObjectName("dropSymbol");
    dropSymbol_->setFixedSize(20, 20);
    dropTitle_ = plainLabel(dropZone_, quilFont(11.5, QuilFontWeight::medium), textPrimary);
    dropTitle_->setObjectName("dropTitle");
    dropSubtitle_ = plainLabel(dropZone_, quilFont(10), textSecondary);
    dropSubtitle_->setObjectName("dropSubtitle");
    zone->addWidget(dropSymbol_, 0, Qt::AlignHCenter);
    zone->addWidget(dropTitle_, 0, Qt::AlignHCenter);
    zone->addWidget(dropSubtitle_, 0, Qt::AlignHCenter);
    // 28 is the column's left and right margins (14 + 14), so the zone spans the column's full
    // width.
    dropZone_->setFixedWidth(panelWidth - 28);
    column->addWidget(dropZone_);

    // Quick presets: two columns, one button per preset in declaration order.
    auto* presets = new QVBoxLayout;
    presets->setSpacing(6);
    presetsCaption_ = plainLabel(this, quilFont(10.5, QuilFontWeight::semibold), textSecondary);
    presetsCaption_->setObjectName("presetsCaption");
    presets->addWidget(presetsCaption_);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(6);
    grid->setHorizontalSpacing(8);
    const std::vector<ConversionPreset>& cases = ConversionPreset::allCases();
    // Two buttons per row: index i goes to row i / 2 and column i % 2, so the sixth preset (i = 5)
    // lands in row 2, column 1.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ConversionPreset preset = cases[i];
        // The text is left empty here; rebuildTexts fills in each preset's title.
        auto* button = new quilkit::QuilGlassButton(QString(), qs(preset.symbolName()), false, this);
        button->setObjectName(qs("preset-" + preset.id()));
        button->setFont(quilFont(10.5, QuilFontWeight::medium));
        // Ignoring the width hint, together with equal column stretch, gives both columns the same
        // width whatever their titles' lengths.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Symbol and title start at the same edge in every cell, so the titles line up.
        button->setLabelLeading(true);
        // The preset is captured by copy, so the lambda does not depend on the cases vector.
        connect(button, &QAbstractButton::clicked, this, [this, preset] { model_.applyPreset(preset); });
        grid->addWidget(button, static_cast<int>(i / 2), static_cast<int>(i % 2));
        // Pushed in allCases() order; that order is the only link between a button and its preset
        // later on.
        presetButtons_.push_back(button);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    presets->addLayout(grid);
    column->addLayout(presets);

    // Session savings, shown once a job has completed.
    savingsRow_ = new FilledPanel(8, quilColor(QuilGlassTokens::surface1()), this);
    savingsRow_->setObjectName("savingsRow");
    auto* savings = new QHBoxLayout(savingsRow_);
    savings->setContentsMargins(10, 6, 10, 6);
    savingsCaption_ = plainLabel(savingsRow_, quilFont(11), textSecondary);
    savingsCaption_->setObjectName("savingsCaption");
    savingsFigure_ = plainLabel(savingsRow_, quilFont(11, QuilFontWeight::bold, QuilFontDesign::monospaced),
                                quilColor(QuilGlassTokens::success()));
    savingsFigure_->setObjectName("savingsFigure");
    savings->addWidget(savingsCaption_);
    savings->addStretch(1);
    savings->addWidget(savingsFigure_);
    column->addWidget(savingsRow_);

    column->addWidget(new Divider(this));

    // Actions.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    addFilesButton_ = new quilkit::QuilGlassButton(QString(), "plus", false, this);
    addFilesButton_->setObjectName("addFilesButton");
    openStudioButton_ = new quilkit::QuilPrimaryButton(QString(), "macwindow", this);
    openStudioButton_->setObjectName("openStudioButton");
    // Both widen to fill the row, but never below their labels: "Open Studio" in the primary
    // button's larger type needs more than half of it.
    for (QWidget* button : {static_cast<QWidget*>(addFilesButton_), static_cast<QWidget*>(openStudioButton_)}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        actions->addWidget(button);
    }
    // The model opens the file panel itself; the view only forwards the click.
    connect(addFilesButton_, &QAbstractButton::clicked, this, [this] { model_.chooseFilesPanel(); });
    connect(openStudioButton_, &QAbstractButton::clicked, this, [this] {
        if (openWindow_) {
            openWindow_();
        }
    });
    column->addLayout(actions);

    // Each change of hover state swaps the zone's symbol and repaints its outline.
    connect(dropHighlight_, &DropHighlightState::isTargetedChanged, this, &MenuBarQuickView::refreshDropZone);
    // A language change rewrites every text, including the feedback button's, and refreshes the
    // savings row as well.
    connect(&model_, &ConverterViewModel::languageChanged, this, [this] {
        feedbackButton_->setLanguage(model_.language());
        rebuildTexts();
        refreshSavings();
    });
    connect(&model_, &ConverterViewModel::targetFormatChanged, this, [this] { refreshFormat(); });
    connect(&model_, &ConverterViewModel::selectedPresetChanged, this, [this] { refreshPresets(); });
    connect(&model_, &ConverterViewModel::jobsChanged, this, [this] { refreshSavings(); });

    // One pass of every refresh, so texts, badge, preset state, savings and drop symbol are right
    // before the first show.
    rebuildTexts();
    refreshFormat();
    refreshPresets();
    refreshSavings();
    refreshDropZone();
}

// The drop zone reads this during painting.
bool MenuBarQuickView::isDropTargeted() const { return dropHighlight_->isTargeted(); }

void MenuBarQuickView::refreshDropZone() {
    const bool targeted = dropHighlight_->isTargeted();
    // The filled down-arrow circle while a drag hovers, the tray otherwise.
    const QString symbol = targeted ? QStringLiteral("arrow.down.circle.fill") : QStringLiteral("tray.and.arrow.down.fill");
    dropSymbol_->setPixmap(quilkit::QuilSymbol::pixmap(symbol, accent(), 20));
    // Keeps the chosen symbol's name as a dynamic property, readable from outside, since a pixmap
    // alone does not tell which symbol it shows.
    dropSymbol_->setProperty("symbolName", symbol);
    dropZone_->update();
}

// Returns whether the drop was taken; an empty list is refused without touching the model.
bool MenuBarQuickView::handleDrop(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) {
        return false;
    }
    model_.addFiles(files, true, std::nullopt);
    return true;
}

// Relies on presetButtons_ holding exactly one button per preset, in allCases() order.
void MenuBarQuickView::rebuildTexts() {
    dropTitle_->setText(qs(model_.text("Drop files here to auto-convert", "Otomatik dönüştürmek için dosya bırakın")));
    dropSubtitle_->setText(qs(model_.text("Uses active preset & settings", "Aktif hazır ayar ve seçenekleri kullanır")));
    presetsCaption_->setText(qs(model_.text("Quick Presets", "Hızlı Ayarlar")));
    savingsCaption_->setText(qs(model_.text("Session Savings", "Oturum Tasarrufu")));
    addFilesButton_->setText(qs(model_.text("Add Files", "Dosya Ekle")));
    openStudioButton_->setText(qs(model_.text("Open Studio", "Stüdyoyu Aç")));
    const std::vector<ConversionPreset>& cases = ConversionPreset::allCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        presetButtons_[i]->setText(qs(cases[i].title(model_.language())));
    }
}

void MenuBarQuickView::refreshFormat() { formatBadge_->setText(qs(model_.targetFormat().shortBadge())); }

// Marks as active only the button whose preset equals the model's selected one; all others are
// cleared.
void MenuBarQuickView::refreshPresets() {
    const std::vector<ConversionPreset>& cases = ConversionPreset::allCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        presetButtons_[i]->setActive(model_.selectedPreset() == cases[i]);
    }
}

// The figure only changes while the row is shown. Negative savings are clamped to zero, so
// converted files that grew show "0 … (0%)" rather than a minus sign. The percent has no decimals:
// 37.6 shows as 38%.
void MenuBarQuickView::refreshSavings() {
    const bool shown = model_.completedCount() > 0;
    if (shown) {
        const std::int64_t saved = std::max<std::int64_t>(0, model_.totalSavedBytes());
        const double percent = std::max(0.0, model_.totalSavingsPercent());
        savingsFigure_->setText(qs(quilkit::QuilByteFormatter::format(saved)) + " (" +
                                QString::number(percent, 'f', 0) + "%)");
    }
    // isVisibleTo(this) tests the row's own flag, so the check still works while the panel itself
    // is hidden. The row is only shown or hidden when that flag actually changes.
    if (savingsRow_->isVisibleTo(this) != shown) {
        savingsRow_->setVisible(shown);
        // Resizes only as a top-level window, so it grows or shrinks with the row; when embedded,
        // the parent's layout does the sizing.
        if (isWindow()) {
            adjustSize();
        }
    }
}

// Paints the ground in the same palette as the accent and follows the layout direction, so the
// background is mirrored right to left.
void MenuBarQuickView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    quilkit::QuilGroundBackground::paint(painter, rect(), groundPalette, layoutDirection());
}

// Escape hides the panel instead of closing it; every other key is passed on to QWidget.
void MenuBarQuickView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quilconvert
