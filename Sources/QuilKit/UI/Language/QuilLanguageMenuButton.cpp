/*
 * Custom-drawn toolbar button whose language comes from getter get_ when one is bound, else from
 * language_. state_ holds the stored follow-the-system preference and is re-read on show and on
 * each menu opening. The menu's actions are rebuilt on aboutToShow and call back through
 * onSelect_. refreshLabel touches text, tooltip and layout only when they actually change.
 */
#include "QuilKit/UI/Language/QuilLanguageMenuButton.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace quilkit {
namespace {

// sizeHint and paintEvent share these constants, so the drawn content always fits the size asked
// for.
constexpr qreal horizontalPadding = 8;
constexpr qreal verticalPadding = 4;
constexpr qreal spacing = 4;
constexpr qreal globeSize = 12;

} // namespace

QuilLanguageMenuButton::QuilLanguageMenuButton(QuilLanguage language, OnSelect onSelect, QWidget* parent)
    : QToolButton(parent), language_(language), onSelect_(std::move(onSelect)), menu_(new QMenu(this)) {
    build();
}

// The getter is called once here. Without one, the current language is the starting value.
QuilLanguageMenuButton::QuilLanguageMenuButton(std::function<QuilLanguage()> get, std::function<void(QuilLanguage)> set,
                                               QWidget* parent)
    : QToolButton(parent), language_(get ? get() : QuilLanguage::current()), get_(std::move(get)),
      onSelect_(std::move(set)), menu_(new QMenu(this)) {
    build();
}

void QuilLanguageMenuButton::build() {
    // InstantPopup opens the menu on a plain click, without a separate arrow area.
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    connect(menu_, &QMenu::aboutToShow, this, &QuilLanguageMenuButton::rebuildMenu);
    refreshLabel();
}

// A bound getter always wins, so language_ only matters when there is none.
QuilLanguage QuilLanguageMenuButton::language() const { return get_ ? get_() : language_; }

// With a getter bound, this stores language_, but the label still shows the getter's value.
void QuilLanguageMenuButton::setLanguage(QuilLanguage language) {
    language_ = language;
    refreshLabel();
}

void QuilLanguageMenuButton::refreshLabel() {
    const QuilLanguage shown = language();
    const QString label = QString::fromStdString(shown.shortCode());
    const QString title = QuilLanguagePickerState::languageTitle(shown);
    // Hosts set the language on every change of what they show; a label that stays is neither laid
    // out nor drawn again (in a long batch that was hundreds of repaints of the toolbar).
    if (label == text() && title == toolTip()) {
        return;
    }
    setText(label);
    setToolTip(title);
    updateGeometry();
    update();
}

void QuilLanguageMenuButton::rebuildMenu() {
    // The preference may have changed through another control (the File menu, the tray) since this
    // button was shown: with Arabic chosen there, this menu still checked the system's entry.
    state_.syncFromDefaults();
    // Removes the previous entries along with their connections, so opening the menu repeatedly
    // never stacks duplicate handlers.
    menu_->clear();
    const QuilLanguage shown = language();
    QAction* system = menu_->addAction(QuilLanguagePickerState::systemMenuLabel(shown));
    // The system entry carries the system preference code as data; each language entry carries its
    // raw code.
    system->setData(QString::fromLatin1(QuilLanguage::systemPreferenceCode.data(),
                                        static_cast<qsizetype>(QuilLanguage::systemPreferenceCode.size())));
    // Only the chosen entry is checkable, so the others read as plain text rather than as empty
    // check boxes.
    if (state_.isFollowingSystem()) {
        system->setCheckable(true);
        system->setChecked(true);
    }
    connect(system, &QAction::triggered, this, [this] {
        state_.followSystem(onSelect_);
        refreshLabel();
    });
    menu_->addSeparator();
    for (const QuilLanguage& entry : QuilLanguage::sortedCases()) {
        QAction* action = menu_->addAction(QString::fromStdString(entry.displayName()));
        action->setFont(quilLanguageNameFont(action->font(), entry));
        action->setData(QString::fromStdString(entry.rawValue()));
        if (!state_.isFollowingSystem() && entry == shown) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        connect(action, &QAction::triggered, this, [this, entry] {
            // language_ is updated only when the choice is accepted and no getter is bound. With a
            // getter, refreshLabel reads the host's value instead.
            if (state_.choose(entry, onSelect_) && !get_) {
                language_ = entry;
            }
            refreshLabel();
        });
    }
}

QFont QuilLanguageMenuButton::labelFont() const {
    return quilEffectiveFont(*this, quilFont(11, QuilFontWeight::semibold, QuilFontDesign::rounded));
}

QSize QuilLanguageMenuButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // Globe, gap, text and both paddings. A 14-pixel-wide code gives 12 + 4 + 14 + 16 = 46,
    // rounded up.
    const qreal width = globeSize + spacing + metrics.horizontalAdvance(text()) + 2 * horizontalPadding;
    // The taller of the globe and a text line, plus 4 above and 4 below.
    const qreal height = std::max(globeSize, metrics.height()) + 2 * verticalPadding;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

// Equal to sizeHint, so a layout never squeezes the button below its label.
QSize QuilLanguageMenuButton::minimumSizeHint() const { return sizeHint(); }

void QuilLanguageMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) {
        painter.setOpacity(quilDisabledOpacity);
    }
    // The outline is centred on the capsule's edge; the capsule sits half a pixel in so the whole
    // line stays inside the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = quilCapsuleRadius(capsule);
    quilFillRounded(painter, capsule, radius, quilColor(QuilGlassTokens::surface2()));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(quilColor(QuilGlassTokens::borderSubtle()), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(quilCapsulePath(capsule));
    painter.restore();

    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(text());
    const qreal contentWidth = globeSize + spacing + textWidth;
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    // Content is centred. With width 46 and content 30, left is 8. Left to right, the globe is at
    // 8 and the text at 24; right to left, the text is at 8 and the globe at 8 + 14 + 4 = 26.
    const qreal left = (width() - contentWidth) / 2;
    const qreal globeLeft = rightToLeft ? left + textWidth + spacing : left;
    const qreal textLeft = rightToLeft ? left : left + globeSize + spacing;
    const QColor color = quilColor(QuilGlassTokens::textPrimary());
    QuilSymbol::paint(painter, QRectF(globeLeft, (height() - globeSize) / 2, globeSize, globeSize),
                      QStringLiteral("globe"), color);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(textLeft, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void QuilLanguageMenuButton::showEvent(QShowEvent* event) {
    // The preference may have changed while the button was hidden, so it is read again before the
    // label is refreshed.
    state_.syncFromDefaults();
    refreshLabel();
    QToolButton::showEvent(event);
}

} // namespace quilkit
