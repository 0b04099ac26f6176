/*
 * Builds the settings column: seven glass cards stacked in a scroll area, each holding controls
 * for the model's conversion settings. build creates every widget once with empty texts; refresh
 * writes every text, value, highlight and visibility from the model and runs on each setting's
 * change signal, so the view keeps no settings of its own. A control writes back through a model
 * setter, usually followed by custom(); refresh blocks each control's signals while it sets the
 * control, so a change from the model does not come back as a user edit. The format menu's items
 * are rebuilt only when FFmpeg's availability or the language changes, and that rebuild ends in a
 * refresh. The menu and the sliders hand wheel turns to the column's scroll bar through the event
 * filter.
 */
#include "QuilConvertApp/Views/SettingsInspectorView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/ElidedLabel.hpp"
#include "QuilConvertApp/Views/FilledSlider.hpp"
#include "QuilConvertApp/Views/ToggleSwitch.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilButtonLabel.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/QuilGlassComboBox.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quilconvert {
namespace {

using quilkit::quilFont;
using quilkit::QuilFontDesign;
using quilkit::QuilFontWeight;
using quilkit::quilPlainLabel;
using quilkit::quilSetLabelColor;
using Tokens = quilkit::QuilGlassTokens;

// The quality slider counts twentieths: its positions 3 to 20 stand for 0.15 to 1.0.
constexpr int qualitySteps = 20;

// A colour as a style sheet rgba() with the alpha to three decimals: (255, 0, 0, half alpha) gives
// "rgba(255, 0, 0, 0.500)".
QString css(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

// The format menu, a glass drop-down whose sections' titles are items that cannot be chosen.
class FormatPicker final : public quilkit::QuilGlassComboBox {
public:
    explicit FormatPicker(QWidget* parent) : quilkit::QuilGlassComboBox(parent) {
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // Leaves room for at least ten characters and expands to the width the card gives it.
        setMinimumContentsLength(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Drop the list below the field, all sixteen rows at once, rather than over it.
        setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
        // Sixteen rows at once, enough that the list shows without scrolling when it holds no more
        // than that.
        setMaxVisibleItems(16);
        // The list is a window of its own: it gets the ground's opaque middle colour, not glass.
        const QColor ground = WorkspaceLook::token(
            quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).groundStops().middle);
        // The arguments fill %1 to %4 in order: text, border, the accent selection and the ground,
        // which is the list's background.
        view()->setStyleSheet(QStringLiteral("QAbstractItemView { background: %4; color: %1; border: 1px solid %2;"
                                             " selection-background-color: %3; selection-color: white; outline: none;"
                                             " padding: 4px; }"
                                             "QAbstractItemView::item { padding: 3px 6px; border-radius: 4px; }"
                                             "QAbstractItemView::item:selected { background: %3; color: white; }")
                                  .arg(css(WorkspaceLook::token(Tokens::textPrimary())),
                                       css(WorkspaceLook::token(Tokens::borderStrong())), css(WorkspaceLook::accent(0.55)),
                                       css(ground)));
    }

    // Fixed hints, so a long format name never widens the column; the Expanding policy still
    // stretches the picker to the card's width.
    QSize sizeHint() const override { return {200, 30}; }
    QSize minimumSizeHint() const override { return {80, 30}; }

};

// A filled circle of 8 × 8 whose colour the card sets.
class StatusDot final : public QWidget {
public:
    // Fixed at 8 × 8; the colour is empty until setColor is called.
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        // Fills the whole rect with no pen, so the circle's edge is the fill's own antialiased
        // edge.
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_;
};

// Every slider in the column is a FilledSlider with the given range.
QSlider* makeSlider(int minimum, int maximum, QWidget* parent) { return new FilledSlider(minimum, maximum, parent); }

quilkit::QuilGlassCard* makeCard(int spacing, QWidget* parent) {
    auto* card = new quilkit::QuilGlassCard(14, 14, parent);
    // The card's own padding is its contents margins.
    auto* column = new QVBoxLayout(card);
    // Zero margins: the card's own contents margins already pad its contents.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return card;
}

// Valid only for widgets made by makeCard, whose layout is always a QVBoxLayout.
QVBoxLayout* column(QWidget* card) { return static_cast<QVBoxLayout*>(card->layout()); }

// The row at the top of a card section: a symbol in the accent and a title.
QWidget* sectionHeader(const QString& symbol, QLabel*& title, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The symbol is a 13 px pixmap in the accent colour, fixed at that size.
    auto* icon = new QLabel(header);
    icon->setPixmap(quilkit::QuilSymbol::pixmap(symbol, WorkspaceLook::accent(), 13));
    icon->setFixedSize(13, 13);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    // Handed back through the reference so refresh can set the title's text later; it starts
    // empty.
    title = quilPlainLabel({}, quilFont(12.5, QuilFontWeight::semibold), WorkspaceLook::token(Tokens::textPrimary()),
                           header);
    row->addWidget(title, 0, Qt::AlignVCenter);
    return header;
}

QLineEdit* makeField(const QFont& font, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFont(font);
    quilkit::quilGlassInputField(field, 7, 8, 4);
    // A file manager's drag would land in the field as text; the window queues the files instead.
    field->setAcceptDrops(false);
    return field;
}

// A glass chip that shares its row with four others: the glass look with a slimmer inset, so
// "1920" and "320k" still fit a fifth of the narrow column.
class InspectorChip final : public quilkit::QuilGlassButton {
public:
    // Starts without text; refresh sets it.
    explicit InspectorChip(QWidget* parent) : quilkit::QuilGlassButton(QString(), false, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so a pressed chip dims as a whole.
        if (isDown()) {
            painter.setOpacity(pressedOpacity);
        }
        const QRectF bounds = rect();
        // An active chip gets the stronger surface and border, the same pairing refresh switches
        // with setActive.
        quilkit::quilFillRounded(painter, bounds, cornerRadius,
                                 WorkspaceLook::token(isActive() ? Tokens::surface3() : Tokens::surface2()));
        quilkit::quilStrokeInside(painter, bounds, cornerRadius,
                                  WorkspaceLook::token(isActive() ? Tokens::borderStrong() : Tokens::borderSubtle()));
        // Only 3 px of side inset, keeping the button's vertical padding.
        quilkit::QuilButtonLabel::paint(painter, bounds.adjusted(3, verticalPadding, -3, -verticalPadding), font(), text(),
                                        QString(), WorkspaceLook::token(Tokens::textPrimary()), layoutDirection());
    }
};

quilkit::QuilGlassButton* makeChip(QWidget* parent) {
    auto* chip = new InspectorChip(parent);
    chip->setFont(quilFont(10.5, QuilFontWeight::semibold));
    // With a minimum of 10 px and each chip added with stretch 1, five chips share a row equally
    // and still shrink in a narrow column.
    chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chip->setMinimumWidth(10);
    return chip;
}

} // namespace

SettingsInspectorView::SettingsInspectorView(ConverterViewModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model) {
    setObjectName(QStringLiteral("settingsInspector"));
    // The content takes the viewport's width and the horizontal bar stays off, so the column only
    // scrolls up and down.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    WorkspaceLook::styleScrollArea(this);
    // Builds every widget before any signal is connected; the texts stay empty until
    // rebuildFormatMenu below ends in refresh.
    build();

    // Any of these changes runs the whole refresh: some settings, such as the format or the target
    // size switch, change what other cards show.
    for (auto signal : {&ConverterViewModel::targetFormatChanged, &ConverterViewModel::qualityChanged,
                        &ConverterViewModel::maxDimensionChanged, &ConverterViewModel::targetSizeEnabledChanged,
                        &ConverterViewModel::targetSizeMBChanged, &ConverterViewModel::stripMetadataChanged,
                        &ConverterViewModel::audioBitrateKbpsChanged, &ConverterViewModel::gifFPSChanged,
                        &ConverterViewModel::gifMaxDurationSecondsChanged, &ConverterViewModel::outputDirectoryURLChanged,
                        &ConverterViewModel::watchFolderURLChanged, &ConverterViewModel::isWatchingFolderChanged,
                        &ConverterViewModel::customMaxDimensionTextChanged}) {
        connect(&model_, signal, this, &SettingsInspectorView::refresh);
    }
    // The menu's section title and every text follow these two; the items are rebuilt only
    // then, so an open menu is never emptied under the pointer.
    connect(&model_, &ConverterViewModel::ffmpegAvailableChanged, this, &SettingsInspectorView::rebuildFormatMenu);
    connect(&model_, &ConverterViewModel::languageChanged, this, &SettingsInspectorView::rebuildFormatMenu);
    // The bitrate preview reads the selected job's duration.
    connect(&model_, &ConverterViewModel::jobsChanged, this, &SettingsInspectorView::refreshBitrateLine);
    connect(&model_, &ConverterViewModel::selectedJobIDChanged, this, &SettingsInspectorView::refreshBitrateLine);
    // The megabytes field is rewritten only on these two signals, never by refresh, so an
    // unrelated change does not overwrite what is being typed there.
    connect(&model_, &ConverterViewModel::targetSizeMBChanged, this, &SettingsInspectorView::refreshMegabytesField);
    connect(&model_, &ConverterViewModel::languageChanged, this, &SettingsInspectorView::refreshMegabytesField);
    // Fills the menu and, through its closing refresh, every other control once at start.
    rebuildFormatMenu();
    refreshMegabytesField();
}

const std::vector<std::optional<int>>& SettingsInspectorView::quickDimensions() {
    // No limit first, then the pixel limits from large to small; an index here is also the index
    // of its chip in dimensionChips_.
    static const std::vector<std::optional<int>> values = {std::nullopt, 1920, 1280, 720, 480};
    return values;
}

const std::vector<int>& SettingsInspectorView::audioBitrates() {
    // Kilobits per second, in the same order as audioChips_.
    static const std::vector<int> values = {96, 128, 192, 256, 320};
    return values;
}

const std::vector<double>& SettingsInspectorView::targetSizes() {
    // In megabytes; 15.5 is labelled "16M" by sizeChipLabel.
    static const std::vector<double> values = {8.0, 15.5, 25.0};
    return values;
}

// Whitespace is trimmed first; a blank text is readable and means no limit. One leading + or - is
// allowed, then only digits. The result must lie between 16 and the largest int. " 1600 " gives
// 1600; "12", "-20", "1,600" and a lone "+" all come back as the default entry.
MaxDimensionEntry SettingsInspectorView::readCustomMaxDimension(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {.readable = true, .limit = std::nullopt};
    }
    qsizetype start = 0;
    bool negative = false;
    if (trimmed.front() == QLatin1Char('+') || trimmed.front() == QLatin1Char('-')) {
        negative = trimmed.front() == QLatin1Char('-');
        start = 1;
    }
    if (start == trimmed.size()) {
        return {};
    }
    // Digits 0-9 only: no grouping, no decimals, no other scripts' digits.
    std::int64_t value = 0;
    for (qsizetype index = start; index < trimmed.size(); ++index) {
        const QChar character = trimmed[index];
        if (character < QLatin1Char('0') || character > QLatin1Char('9')) {
            return {};
        }
        const int digit = character.unicode() - u'0';
        // Stops before the next step could pass the largest int64: value * 10 + digit ≤ max holds
        // exactly when value ≤ (max - digit) / 10. With value 922337203685477580 and digit 8 the
        // bound is 922337203685477579, so that figure is rejected.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return {};
        }
        value = value * 10 + digit;
    }
    // The sign is applied only after parsing; a negative figure then always falls below 16.
    if (negative) {
        value = -value;
    }
    // The model keeps the limit as an int: a larger figure cannot be a limit it stores.
    if (value < 16 || value > std::numeric_limits<int>::max()) {
        return {};
    }
    return {.readable = true, .limit = static_cast<int>(value)};
}

std::optional<double> SettingsInspectorView::readMegabytes(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return std::clamp(value, 0.5, 2048.0);
}

QString SettingsInspectorView::megabytesText(double megabytes, const QLocale& locale) {
    QLocale plain = locale;
    // No group separator, so 2048 shows as "2048".
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    // Rounded to one decimal, shown with none when the result is whole: 25.0 gives "25", 15.54
    // gives "15.5", and 15.96 rounds to 16.0 and gives "16".
    const double rounded = std::round(megabytes * 10) / 10;
    return plain.toString(rounded, 'f', std::fabs(rounded - std::round(rounded)) < 1e-9 ? 0 : 1);
}

QString SettingsInspectorView::sizeChipLabel(double megabytes) {
    // 15.5 gets its own label; any other size is cut to its whole part: 8.0 gives "8M" and 25.0
    // "25M".
    if (std::fabs(megabytes - 15.5) < 1e-9) {
        return QStringLiteral("16M");
    }
    return QString::number(static_cast<long long>(megabytes)) + QStringLiteral("M");
}

void SettingsInspectorView::keepWheelForScrolling(QWidget* widget) {
    // Strong focus takes focus by tab or click but not by the wheel, so passing over the widget
    // with the wheel neither focuses nor changes it.
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(this);
}

bool SettingsInspectorView::eventFilter(QObject* watched, QEvent* event) {
    // The wheel scrolls the column; it must not change a menu or slider the pointer passes over.
    // The column's own scroll bars report to this filter as well (the scroll area watches them):
    // their wheel events go on unchanged, or the forwarded event would come back here forever.
    if (event->type() == QEvent::Wheel && watched != verticalScrollBar() && watched != horizontalScrollBar()) {
        // The same event object goes straight to the vertical bar, and returning true keeps it
        // from the watched widget.
        QCoreApplication::sendEvent(verticalScrollBar(), event);
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

// Handlers that change a conversion setting call this right after their setter; the output folder
// and watch folder buttons do not.
void SettingsInspectorView::custom() { model_.markCustomSettings(); }

void SettingsInspectorView::build() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("inspectorContent"));
    auto* cards = new QVBoxLayout(content);
    // No side margins, so the cards reach both edges of the column; 12 px below the last card and
    // between cards.
    cards->setContentsMargins(0, 0, 0, 12);
    cards->setSpacing(12);
    const QColor secondary = WorkspaceLook::token(Tokens::textSecondary());
    const QColor primary = WorkspaceLook::token(Tokens::textPrimary());

    // 1. Output format.
    formatCard_ = makeCard(10, content);
    formatCard_->setObjectName(QStringLiteral("formatCard"));
    column(formatCard_)->addWidget(sectionHeader(QStringLiteral("slider.horizontal.3"), formatTitle_, formatCard_));
    formatPicker_ = new FormatPicker(formatCard_);
    formatPicker_->setObjectName(QStringLiteral("formatPicker"));
    // The picker owns this model, and rebuildFormatMenu casts the picker's model back to this
    // type.
    formatPicker_->setModel(new QStandardItemModel(formatPicker_));
    keepWheelForScrolling(formatPicker_);
    column(formatCard_)->addWidget(formatPicker_);
    // activated fires only on a user's choice. Section titles carry no data, so choosing one
    // changes nothing; a format item's data is its position in TargetFormat::allCases().
    connect(formatPicker_, &QComboBox::activated, this, [this](int index) {
        const QVariant data = formatPicker_->itemData(index);
        if (!data.isValid()) {
            return;
        }
        model_.setTargetFormat(TargetFormat::allCases()[static_cast<std::size_t>(data.toInt())]);
        custom();
    });
    auto* engine = new QWidget(formatCard_);
    engine->setObjectName(QStringLiteral("engineLine"));
    auto* engineRow = new QHBoxLayout(engine);
    engineRow->setContentsMargins(0, 0, 0, 0);
    engineRow->setSpacing(6);
    engineSymbol_ = new QLabel(engine);
    engineSymbol_->setFixedSize(12, 12);
    // Aligned to the top, so the symbol stays beside the first line when the text wraps.
    engineRow->addWidget(engineSymbol_, 0, Qt::AlignTop | Qt::AlignLeft);
    engineText_ = quilPlainLabel({}, quilFont(10.5, QuilFontWeight::medium), secondary, engine);
    engineText_->setObjectName(QStringLiteral("engineText"));
    engineText_->setWordWrap(true);
    engineRow->addWidget(engineText_, 1);
    column(formatCard_)->addWidget(engine);
    cards->addWidget(formatCard_);

    // 2. Quality and size limit.
    qualityCard_ = makeCard(12, content);
    qualityCard_->setObjectName(QStringLiteral("qualityCard"));
    qualitySection_ = new QWidget(qualityCard_);
    qualitySection_->setObjectName(QStringLiteral("qualitySection"));
    auto* quality = new QVBoxLayout(qualitySection_);
    quality->setContentsMargins(0, 0, 0, 0);
    quality->setSpacing(6);
    auto* qualityHeader = new QHBoxLayout;
    qualityHeader->addWidget(sectionHeader(QStringLiteral("dial.medium.fill"), qualityTitle_, qualitySection_));
    qualityHeader->addStretch(1);
    qualityValue_ = quilPlainLabel({}, quilFont(12, QuilFontWeight::semibold, QuilFontDesign::monospaced),
                                   WorkspaceLook::accent(), qualitySection_);
    qualityValue_->setObjectName(QStringLiteral("qualityValue"));
    qualityHeader->addWidget(qualityValue_);
    quality->addLayout(qualityHeader);
    // 3 to 20 twentieths, that is 15 % to 100 %.
    qualitySlider_ = makeSlider(3, qualitySteps, qualitySection_);
    qualitySlider_->setObjectName(QStringLiteral("qualitySlider"));
    keepWheelForScrolling(qualitySlider_);
    quality->addWidget(qualitySlider_);
    // actionTriggered comes only from the user (drag, click or key), and at that moment
    // sliderPosition already holds the new position while value does not.
    connect(qualitySlider_, &QAbstractSlider::actionTriggered, this, [this](int) {
        // Quality steps are whole twentieths, so 0.15 ... 1.0 land exactly.
        model_.setQuality(static_cast<double>(qualitySlider_->sliderPosition()) / qualitySteps);
        custom();
    });
    column(qualityCard_)->addWidget(qualitySection_);

    dimensionSection_ = new QWidget(qualityCard_);
    dimensionSection_->setObjectName(QStringLiteral("dimensionSection"));
    auto* dimension = new QVBoxLayout(dimensionSection_);
    dimension->setContentsMargins(0, 0, 0, 0);
    dimension->setSpacing(8);
    dimension->addWidget(sectionHeader(QStringLiteral("arrow.up.left.and.arrow.down.right"), dimensionTitle_,
                                       dimensionSection_));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    // One chip per quick dimension, each capturing its index; refresh writes their labels and
    // highlights.
    for (std::size_t index = 0; index < quickDimensions().size(); ++index) {
        auto* chip = makeChip(dimensionSection_);
        chip->setObjectName(QStringLiteral("dimensionChip%1").arg(index));
        chips->addWidget(chip, 1);
        dimensionChips_.push_back(chip);
        connect(chip, &QAbstractButton::clicked, this, [this, index] {
            model_.setMaxDimension(quickDimensions()[index]);
            custom();
        });
    }
    dimension->addLayout(chips);
    auto* customRow = new QHBoxLayout;
    customRow->setSpacing(8);
    customDimension_ = makeField(quilFont(12, QuilFontWeight::regular, QuilFontDesign::monospaced), dimensionSection_);
    customDimension_->setObjectName(QStringLiteral("customDimensionField"));
    customRow->addWidget(customDimension_, 1);
    // textEdited comes only from typing; the text is kept in the model so it survives a refresh,
    // while the limit itself changes only on Return or Apply.
    connect(customDimension_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setCustomMaxDimensionText(text.toStdString()); });
    connect(customDimension_, &QLineEdit::returnPressed, this, &SettingsInspectorView::applyCustomMaxDimension);
    applyDimension_ = new quilkit::QuilGlassButton(QString(), false, dimensionSection_);
    applyDimension_->setObjectName(QStringLiteral("applyDimensionButton"));
    customRow->addWidget(applyDimension_);
    connect(applyDimension_, &QAbstractButton::clicked, this, &SettingsInspectorView::applyCustomMaxDimension);
    dimension->addLayout(customRow);
    column(qualityCard_)->addWidget(dimensionSection_);
    cards->addWidget(qualityCard_);

    // 3. Target file size.
    targetSizeCard_ = makeCard(10, content);
    targetSizeCard_->setObjectName(QStringLiteral("targetSizeCard"));
    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(sectionHeader(QStringLiteral("scalemass.fill"), targetSizeTitle_, targetSizeCard_));
    switchRow->addStretch(1);
    targetSizeSwitch_ = new ToggleSwitch(targetSizeCard_);
    targetSizeSwitch_->setObjectName(QStringLiteral("targetSizeSwitch"));
    switchRow->addWidget(targetSizeSwitch_);
    // clicked passes the switch's new checked state.
    connect(targetSizeSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.setTargetSizeEnabled(on);
        custom();
    });
    column(targetSizeCard_)->addLayout(switchRow);
    // Shown only while the target size is on (see refresh).
    megabytesRow_ = new QWidget(targetSizeCard_);
    auto* megabytesRow = new QHBoxLayout(megabytesRow_);
    megabytesRow->setContentsMargins(0, 0, 0, 0);
    megabytesRow->setSpacing(8);
    megabytes_ = makeField(quilFont(12.5, QuilFontWeight::semibold, QuilFontDesign::monospaced), megabytesRow_);
    megabytes_->setObjectName(QStringLiteral("megabytesField"));
    // Shown only while the field is empty.
    megabytes_->setPlaceholderText(QStringLiteral("15.5"));
    megabytes_->setFixedWidth(82);
    megabytesRow->addWidget(megabytes_);
    // editingFinished comes on Return or when focus leaves; commitMegabytes ignores it unless the
    // text was edited.
    connect(megabytes_, &QLineEdit::editingFinished, this, &SettingsInspectorView::commitMegabytes);
    megabytesRow->addWidget(
        quilPlainLabel(QStringLiteral("MB"), quilFont(12, QuilFontWeight::semibold), secondary, megabytesRow_));
    megabytesRow->addStretch(1);
    for (std::size_t index = 0; index < targetSizes().size(); ++index) {
        // These labels are fixed at creation and never change with the language.
        auto* chip = new quilkit::QuilGlassButton(sizeChipLabel(targetSizes()[index]), false, megabytesRow_);
        chip->setObjectName(QStringLiteral("sizeChip%1").arg(index));
        megabytesRow->addWidget(chip);
        sizeChips_.push_back(chip);
        connect(chip, &QAbstractButton::clicked, this, [this, index] {
            model_.setTargetSizeMB(targetSizes()[index]);
            custom();
        });
    }
    column(targetSizeCard_)->addWidget(megabytesRow_);
    CapsuleLabel::Look bitrateLook;
    bitrateLook.spacing = 10;
    // Shown only while refreshBitrateLine has a plan to show.
    bitrateLine_ = new CapsuleLabel(bitrateLook, targetSizeCard_);
    bitrateLine_->setObjectName(QStringLiteral("bitrateLine"));
    column(targetSizeCard_)->addWidget(bitrateLine_, 0, Qt::AlignLeft);
    cards->addWidget(targetSizeCard_);

    // 4. GIF.
    gifCard_ = makeCard(10, content);
    gifCard_->setObjectName(QStringLiteral("gifCard"));
    auto* fpsRow = new QHBoxLayout;
    fpsRow->addWidget(sectionHeader(QStringLiteral("sparkles.tv"), gifTitle_, gifCard_));
    fpsRow->addStretch(1);
    gifFPSValue_ = quilPlainLabel({}, quilFont(12, QuilFontWeight::semibold, QuilFontDesign::monospaced),
                                  WorkspaceLook::accent(), gifCard_);
    gifFPSValue_->setObjectName(QStringLiteral("gifFPSValue"));
    fpsRow->addWidget(gifFPSValue_);
    column(gifCard_)->addLayout(fpsRow);
    // Whole frames per second from 5 to 24.
    gifFPSSlider_ = makeSlider(5, 24, gifCard_);
    gifFPSSlider_->setObjectName(QStringLiteral("gifFPSSlider"));
    keepWheelForScrolling(gifFPSSlider_);
    connect(gifFPSSlider_, &QAbstractSlider::actionTriggered, this, [this](int) {
        model_.setGifFPS(gifFPSSlider_->sliderPosition());
        custom();
    });
    column(gifCard_)->addWidget(gifFPSSlider_);
    auto* durationRow = new QHBoxLayout;
    gifDurationTitle_ = quilPlainLabel({}, quilFont(11.5), secondary, gifCard_);
    durationRow->addWidget(gifDurationTitle_);
    durationRow->addStretch(1);
    gifDurationValue_ =
        quilPlainLabel({}, quilFont(11.5, QuilFontWeight::semibold, QuilFontDesign::monospaced), primary, gifCard_);
    gifDurationValue_->setObjectName(QStringLiteral("gifDurationValue"));
    durationRow->addWidget(gifDurationValue_);
    column(gifCard_)->addLayout(durationRow);
    // Whole seconds from 3 to 30.
    gifDurationSlider_ = makeSlider(3, 30, gifCard_);
    gifDurationSlider_->setObjectName(QStringLiteral("gifDurationSlider"));
    keepWheelForScrolling(gifDurationSlider_);
    connect(gifDurationSlider_, &QAbstractSlider::actionTriggered, this, [this](int) {
        model_.setGifMaxDurationSeconds(gifDurationSlider_->sliderPosition());
        custom();
    });
    column(gifCard_)->addWidget(gifDurationSlider_);
    cards->addWidget(gifCard_);

    // 5. Audio bitrate.
    audioCard_ = makeCard(8, content);
    audioCard_->setObjectName(QStringLiteral("audioCard"));
    column(audioCard_)->addWidget(sectionHeader(QStringLiteral("waveform"), audioTitle_, audioCard_));
    auto* audioRow = new QHBoxLayout;
    audioRow->setSpacing(5);
    for (std::size_t index = 0; index < audioBitrates().size(); ++index) {
        auto* chip = makeChip(audioCard_);
        // Labels such as "96k" are set once here; refresh only moves the highlight.
        chip->setText(QString::number(audioBitrates()[index]) + QStringLiteral("k"));
        chip->setObjectName(QStringLiteral("audioChip%1").arg(index));
        audioRow->addWidget(chip, 1);
        audioChips_.push_back(chip);
        connect(chip, &QAbstractButton::clicked, this, [this, index] {
            model_.setAudioBitrateKbps(audioBitrates()[index]);
            custom();
        });
    }
    column(audioCard_)->addLayout(audioRow);
    cards->addWidget(audioCard_);

    // 6. Metadata and output folder.
    privacyCard_ = makeCard(12, content);
    privacyCard_->setObjectName(QStringLiteral("privacyCard"));
    auto* stripRow = new QHBoxLayout;
    stripRow->setSpacing(10);
    auto* stripLabels = new QVBoxLayout;
    stripLabels->setSpacing(2);
    stripTitle_ = quilPlainLabel({}, quilFont(12.5, QuilFontWeight::semibold), primary, privacyCard_);
    stripLabels->addWidget(stripTitle_);
    stripDetail_ = quilPlainLabel({}, quilFont(10.5), secondary, privacyCard_);
    stripDetail_->setWordWrap(true);
    stripLabels->addWidget(stripDetail_);
    stripRow->addLayout(stripLabels, 1);
    stripSwitch_ = new ToggleSwitch(privacyCard_);
    stripSwitch_->setObjectName(QStringLiteral("stripSwitch"));
    stripRow->addWidget(stripSwitch_, 0, Qt::AlignVCenter);
    connect(stripSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.setStripMetadata(on);
        custom();
    });
    column(privacyCard_)->addLayout(stripRow);
    column(privacyCard_)->addWidget(WorkspaceLook::divider(privacyCard_));
    auto* output = new QVBoxLayout;
    output->setSpacing(7);
    output->addWidget(sectionHeader(QStringLiteral("folder.badge.gearshape"), outputTitle_, privacyCard_));
    auto* outputRow = new QHBoxLayout;
    outputRow->setSpacing(8);
    outputFolder_ = new ElidedLabel(1, Qt::ElideMiddle, privacyCard_);
    outputFolder_->setObjectName(QStringLiteral("outputFolderLabel"));
    outputFolder_->setFont(quilFont(11.5, QuilFontWeight::medium));
    outputFolder_->setColor(secondary);
    outputRow->addWidget(outputFolder_, 1);
    // A symbol-only button, shown only while an output folder is set.
    resetOutput_ = new quilkit::QuilGlassButton(QString(), QStringLiteral("arrow.uturn.backward"), false, privacyCard_);
    resetOutput_->setObjectName(QStringLiteral("resetOutputButton"));
    outputRow->addWidget(resetOutput_);
    // Clears the output folder so output goes beside the source; it does not mark the settings as
    // custom.
    connect(resetOutput_, &QAbstractButton::clicked, this, [this] { model_.resetOutputFolderToSource(); });
    chooseOutput_ = new quilkit::QuilGlassButton(QString(), false, privacyCard_);
    chooseOutput_->setObjectName(QStringLiteral("chooseOutputButton"));
    outputRow->addWidget(chooseOutput_);
    connect(chooseOutput_, &QAbstractButton::clicked, this, [this] { model_.chooseOutputFolderPanel(); });
    output->addLayout(outputRow);
    column(privacyCard_)->addLayout(output);
    cards->addWidget(privacyCard_);

    // 7. Watched folder.
    watchCard_ = makeCard(9, content);
    watchCard_->setObjectName(QStringLiteral("watchCard"));
    auto* watchHeader = new QHBoxLayout;
    watchHeader->addWidget(sectionHeader(QStringLiteral("eye.fill"), watchTitle_, watchCard_));
    watchHeader->addStretch(1);
    // Kept as a plain QWidget pointer; refresh casts it back to StatusDot.
    watchDot_ = new StatusDot(watchCard_);
    watchDot_->setObjectName(QStringLiteral("watchDot"));
    watchHeader->addWidget(watchDot_, 0, Qt::AlignVCenter);
    column(watchCard_)->addLayout(watchHeader);
    watchText_ = new ElidedLabel(2, Qt::ElideMiddle, watchCard_);
    watchText_->setObjectName(QStringLiteral("watchText"));
    watchText_->setFont(quilFont(10.5));
    watchText_->setColor(secondary);
    column(watchCard_)->addWidget(watchText_);
    auto* watchButtons = new QHBoxLayout;
    watchButtons->setSpacing(8);
    selectWatch_ = new quilkit::QuilGlassButton(QString(), false, watchCard_);
    selectWatch_->setObjectName(QStringLiteral("selectWatchButton"));
    watchButtons->addWidget(selectWatch_);
    connect(selectWatch_, &QAbstractButton::clicked, this, [this] { model_.chooseWatchFolderPanel(); });
    toggleWatch_ = new quilkit::QuilGlassButton(QString(), false, watchCard_);
    toggleWatch_->setObjectName(QStringLiteral("toggleWatchButton"));
    watchButtons->addWidget(toggleWatch_);
    connect(toggleWatch_, &QAbstractButton::clicked, this, [this] { model_.toggleWatchFolder(); });
    watchButtons->addStretch(1);
    column(watchCard_)->addLayout(watchButtons);
    cards->addWidget(watchCard_);
    // Keeps the cards at the top when they are shorter than the viewport.
    cards->addStretch(1);

    setWidget(content);
    content->setAutoFillBackground(false);
    // Runs once over the finished content, and again on each change of layout direction.
    alignTextsToLeadingEdge();
}

void SettingsInspectorView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // The base class handles the change first; only then are the texts realigned.
    if (event->type() == QEvent::LayoutDirectionChange) {
        alignTextsToLeadingEdge();
    }
}

void SettingsInspectorView::alignTextsToLeadingEdge() {
    // A label places its text by the text's own direction, so English and Turkish titles stayed
    // on the left of a mirrored column, their symbols on the right. They follow the column.
    const Qt::Alignment side = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    for (QLabel* label : widget()->findChildren<QLabel*>()) {
        // AlignAbsolute makes left mean the screen's left whatever the direction; the label's own
        // vertical alignment is kept.
        label->setAlignment(Qt::AlignAbsolute | side | (label->alignment() & Qt::AlignVertical_Mask));
    }
    // A field does the same by its text, and digits have no direction of their own: the pixel
    // size and the megabytes stayed on the left of a mirrored column.
    for (QLineEdit* field : widget()->findChildren<QLineEdit*>()) {
        field->setAlignment(Qt::AlignAbsolute | side | (field->alignment() & Qt::AlignVertical_Mask));
    }
}

void SettingsInspectorView::refresh() {
    // Picks the English or the Turkish text through the model's language.
    const auto text = [&](const char* en, const char* tr) { return WorkspaceLook::qt(model_.text(en, tr)); };
    const TargetFormat format = model_.targetFormat();

    // Card 1.
    formatTitle_->setText(text("Output Format", "Çıktı Formatı"));
    {
        // Keeps the picker's signals quiet while its row follows the model; a format that findData
        // cannot find gives row -1, which clears the selection.
        const QSignalBlocker blocker(formatPicker_);
        const int row = formatPicker_->findData(format.index(), Qt::UserRole);
        formatPicker_->setCurrentIndex(row);
    }
    // Three states: a native format shows the native engine in the success colour; an FFmpeg
    // format with FFmpeg present shows the seal; one without FFmpeg turns both symbol and text to
    // the warning colour.
    QString engineSymbol = QStringLiteral("cpu.fill");
    QColor engineColor = WorkspaceLook::token(Tokens::success());
    QColor engineTextColor = WorkspaceLook::token(Tokens::textSecondary());
    QString engineText = text("Native Engine • libavcodec / libvips", "Native Motoru • libavcodec / libvips");
    if (format.requiresFFmpeg() && model_.ffmpegAvailable()) {
        engineSymbol = QStringLiteral("checkmark.seal.fill");
        engineText = text("External FFmpeg ready", "Harici FFmpeg hazır");
    } else if (format.requiresFFmpeg()) {
        engineSymbol = QStringLiteral("exclamationmark.triangle.fill");
        engineColor = WorkspaceLook::token(Tokens::warning());
        engineTextColor = engineColor;
        engineText = text("Optional FFmpeg missing — run: sudo apt install ffmpeg",
                          "İsteğe bağlı FFmpeg yok — kurulum: sudo apt install ffmpeg");
    }
    engineSymbol_->setPixmap(quilkit::QuilSymbol::pixmap(engineSymbol, engineColor, 12));
    engineText_->setText(engineText);
    quilSetLabelColor(engineText_, engineTextColor);

    // Card 2.
    qualitySection_->setVisible(format.supportsQuality());
    qualityTitle_->setText(text("Quality", "Kalite"));
    // 0.85 shows as "85%" and sets the slider to lround(0.85 × 20) = 17.
    qualityValue_->setText(QString::number(std::lround(model_.quality() * 100)) + QStringLiteral("%"));
    {
        const QSignalBlocker blocker(qualitySlider_);
        qualitySlider_->setValue(static_cast<int>(std::lround(model_.quality() * qualitySteps)));
    }
    dimensionSection_->setVisible(format.supportsMaxDimension());
    dimensionTitle_->setText(text("Max Dimension (px)", "Maksimum Boyut (px)"));
    for (std::size_t index = 0; index < dimensionChips_.size(); ++index) {
        const std::optional<int> value = quickDimensions()[index];
        // The no-limit chip is labelled "Orig"; the others show their figure.
        dimensionChips_[index]->setText(value ? QString::number(*value) : text("Orig", "Orij"));
        // Comparing the optionals makes the "Orig" chip active when the model has no limit.
        dimensionChips_[index]->setActive(model_.maxDimension() == value);
    }
    customDimension_->setPlaceholderText(text("Custom px (e.g. 1600)", "Özel px (örn. 1600)"));
    const QString customText = QString::fromStdString(model_.customMaxDimensionText());
    // Set only when it differs: typing updates the model, which calls back into refresh with the
    // same text, so the field is left alone and its cursor stays put.
    if (customDimension_->text() != customText) {
        const QSignalBlocker blocker(customDimension_);
        customDimension_->setText(customText);
    }
    applyDimension_->setText(text("Apply", "Uygula"));

    // Card 3.
    targetSizeCard_->setVisible(format.supportsTargetSize());
    targetSizeTitle_->setText(text("Target File Size (MB)", "Hedef Dosya Boyutu (MB)"));
    {
        const QSignalBlocker blocker(targetSizeSwitch_);
        targetSizeSwitch_->setChecked(model_.targetSizeEnabled());
    }
    megabytesRow_->setVisible(model_.targetSizeEnabled());
    for (std::size_t index = 0; index < sizeChips_.size(); ++index) {
        // Within 0.1 MB: the 15.5 chip lights for any stored size from 15.41 to 15.59.
        sizeChips_[index]->setActive(std::fabs(model_.targetSizeMB() - targetSizes()[index]) < 0.1);
    }
    refreshBitrateLine();

    // Card 4.
    gifCard_->setVisible(format == TargetFormat::gif);
    gifTitle_->setText(text("GIF Frame Rate", "GIF Kare Hızı"));
    gifFPSValue_->setText(QString::number(static_cast<long long>(model_.gifFPS())) + QStringLiteral(" FPS"));
    gifDurationTitle_->setText(text("Max Clip Duration", "Maks. Klip Süresi"));
    gifDurationValue_->setText(QString::number(static_cast<long long>(model_.gifMaxDurationSeconds())) + QStringLiteral("s"));
    {
        const QSignalBlocker fps(gifFPSSlider_);
        gifFPSSlider_->setValue(static_cast<int>(std::lround(model_.gifFPS())));
        const QSignalBlocker duration(gifDurationSlider_);
        gifDurationSlider_->setValue(static_cast<int>(std::lround(model_.gifMaxDurationSeconds())));
    }

    // Card 5.
    audioCard_->setVisible(format.supportsAudioBitrate() && !model_.targetSizeEnabled());
    audioTitle_->setText(text("Audio Bitrate", "Ses Bit Hızı"));
    for (std::size_t index = 0; index < audioChips_.size(); ++index) {
        audioChips_[index]->setActive(model_.audioBitrateKbps() == audioBitrates()[index]);
    }

    // Card 6.
    {
        const QSignalBlocker blocker(stripSwitch_);
        stripSwitch_->setChecked(model_.stripMetadata());
    }
    stripTitle_->setText(text("Strip EXIF & GPS Metadata", "EXIF ve GPS Verilerini Sil"));
    stripDetail_->setText(text("Removes camera, GPS location, and TIFF tags.",
                               "Kamera, GPS konumu ve TIFF etiketlerini temizler."));
    outputTitle_->setText(text("Output Folder", "Çıktı Klasörü"));
    const auto& outputFolder = model_.outputDirectoryURL();
    // Only the folder's last name is shown here; the watch card shows the watched folder's whole
    // path.
    outputFolder_->setText(outputFolder ? QString::fromStdString(outputFolder->filename().string())
                                        : text("Same as Source", "Kaynakla Aynı Klasör"));
    resetOutput_->setVisible(outputFolder.has_value());
    resetOutput_->setToolTip(text("Reset to source folder", "Kaynak klasöre sıfırla"));
    chooseOutput_->setText(text("Choose", "Seç"));

    // Card 7.
    watchTitle_->setText(text("Auto Watch Folder", "Otomatik İzleme Klasörü"));
    // Safe to cast only because build made watchDot_ as a StatusDot.
    static_cast<StatusDot*>(watchDot_)
        ->setColor(WorkspaceLook::token(model_.isWatchingFolder() ? Tokens::success() : Tokens::textMuted()));
    const auto& watchFolder = model_.watchFolderURL();
    watchText_->setText(watchFolder ? QString::fromStdString(watchFolder->string())
                                    : text("Auto-converts new media files dropped into a folder.",
                                           "Bir klasöre bırakılan yeni medyaları otomatik dönüştürür."));
    selectWatch_->setText(text("Select Folder", "Klasör Seç"));
    toggleWatch_->setText(model_.isWatchingFolder() ? text("Pause Watch", "İzlemeyi Durdur")
                                                    : text("Start Watch", "İzlemeyi Başlat"));
    toggleWatch_->setActive(model_.isWatchingFolder());
}

// Clears and refills the menu: a "Native" section with the native formats, then an FFmpeg section
// whose title says whether FFmpeg was found, with the FFmpeg formats listed either way. Clearing
// loses the current row, so the closing refresh selects the model's format again and rewrites
// every text.
void SettingsInspectorView::rebuildFormatMenu() {
    const auto text = [&](const char* en, const char* tr) { return WorkspaceLook::qt(model_.text(en, tr)); };
    {
        // Blocked so clearing and refilling the items emits nothing while the menu is half built.
        const QSignalBlocker blocker(formatPicker_);
        auto* items = static_cast<QStandardItemModel*>(formatPicker_->model());
        items->clear();
        const auto addSection = [&](const QString& title) {
            auto* item = new QStandardItem(title);
            // A title, not a choice: shown plainly (a disabled item would look etched) but never chosen.
            item->setFlags(Qt::ItemIsEnabled);
            item->setFont(quilFont(10.5, QuilFontWeight::semibold));
            item->setForeground(WorkspaceLook::token(Tokens::textMuted()));
            items->appendRow(item);
        };
        const auto addFormat = [&](TargetFormat target) {
            auto* item = new QStandardItem(WorkspaceLook::qt(target.displayName()));
            // The same index the activated handler and refresh's findData read back.
            item->setData(target.index(), Qt::UserRole);
            items->appendRow(item);
        };
        addSection(text("Native", "Yerel"));
        for (const TargetFormat target : TargetFormat::nativeFormats()) {
            addFormat(target);
        }
        addSection(model_.ffmpegAvailable() ? text("External FFmpeg (Detected)", "Harici FFmpeg (Bulundu)")
                                            : text("External FFmpeg (Not Installed)", "Harici FFmpeg (Kurulu Değil)"));
        for (const TargetFormat target : TargetFormat::ffmpegFormats()) {
            addFormat(target);
        }
    }
    refresh();
}

void SettingsInspectorView::refreshBitrateLine() {
    // Asked for only while the target size is on; with no plan the line hides.
    const std::optional<BitratePlan> plan = model_.targetSizeEnabled() ? model_.liveBitratePreview() : std::nullopt;
    bitrateLine_->setVisible(plan.has_value());
    if (plan) {
        const QFont font = quilFont(10.5, QuilFontWeight::regular, QuilFontDesign::monospaced);
        // Whole texts with their figures, so that a language's catalog can translate them by
        // pattern ("Video: {0} kbps").
        const std::string video = std::to_string(plan->videoBitrateBps / 1000);
        const std::string audio = std::to_string(plan->audioBitrateBps / 1000);
        bitrateLine_->setPieces(
            {CapsuleLabel::textPiece(WorkspaceLook::qt(model_.text("Video: " + video + " kbps", "Video: " + video + " kbps")),
                                     font, WorkspaceLook::accent()),
             CapsuleLabel::textPiece(QStringLiteral("•"), font, WorkspaceLook::accent()),
             CapsuleLabel::textPiece(WorkspaceLook::qt(model_.text("Audio: " + audio + " kbps", "Ses: " + audio + " kbps")),
                                     font, WorkspaceLook::accent())});
    }
}

void SettingsInspectorView::refreshMegabytesField() {
    // Blocked so setting the text raises no edit signal; setModified(false) then makes the next
    // editingFinished a no-op unless the user types.
    const QSignalBlocker blocker(megabytes_);
    megabytes_->setText(megabytesText(model_.targetSizeMB(), megabytes_->locale()));
    megabytes_->setModified(false);
}

void SettingsInspectorView::commitMegabytes() {
    // Focus leaving an untouched field commits nothing.
    if (!megabytes_->isModified()) {
        return;
    }
    // An unreadable text leaves the model as it was; "5000" is stored as 2048 and then shown as
    // "2048".
    const std::optional<double> value = readMegabytes(megabytes_->text(), megabytes_->locale());
    if (value) {
        model_.setTargetSizeMB(*value);
        custom();
    }
    // Shows what was stored: the clamped figure, or the old one again after a slip.
    refreshMegabytesField();
}

void SettingsInspectorView::applyCustomMaxDimension() {
    // Read from the text kept in the model, which textEdited keeps equal to the field's text.
    const MaxDimensionEntry entry = readCustomMaxDimension(QString::fromStdString(model_.customMaxDimensionText()));
    if (!entry.readable) {
        // Shows the limit in force again; nothing else changes.
        model_.setCustomMaxDimensionText(model_.maxDimension() ? std::to_string(*model_.maxDimension()) : std::string());
        return;
    }
    // A blank entry stores no limit; otherwise the parsed figure becomes the limit.
    model_.setMaxDimension(entry.limit);
    custom();
}

} // namespace quilconvert
