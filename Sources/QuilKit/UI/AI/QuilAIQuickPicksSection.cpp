/*
 * Builds the quick model selection card: a header with title, subtitle and an active-model pill,
 * above a two-column grid of up to four quick-pick tiles. setRows rewrites all texts and rebuilds
 * the grid from the rows and configuration it receives. Each tile's click emits rowChosen with
 * that tile's row. An event filter on the pill's label draws its capsule, using the accent from
 * the latest setRows.
 */
#include "QuilKit/UI/AI/QuilAIQuickPicksSection.hpp"

#include "QuilKit/Cloud/AI/QuilModelSelection.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/AI/QuilAIQuickPickTile.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quilkit {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Makes a label with empty text coloured through WindowText; setRows supplies the text.
QLabel* styledLabel(const QFont& font, const QColor& color) {
    return quilPlainLabel({}, font, color, nullptr, {QPalette::WindowText});
}

} // namespace

QuilAIQuickPicksSection::QuilAIQuickPicksSection(QWidget* parent)
    : QuilGlassCard(16, 14, parent), accent_(quilColor(QuilGlassTokens::accentViolet())) {
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(11);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = styledLabel(quilFont(13.5, QuilFontWeight::bold), quilColor(QuilGlassTokens::textPrimary()));
    subtitle_ = styledLabel(quilFont(11.5), quilColor(QuilGlassTokens::textSecondary()));
    subtitle_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts, 1);
    header->addSpacing(6);
    // The padding leaves room for the capsule that eventFilter draws around the text, and
    // installing the filter here is what lets the card paint behind this label.
    active_ = styledLabel(quilFont(11, QuilFontWeight::semibold), accent_);
    active_->setContentsMargins(9, 4, 9, 4);
    active_->installEventFilter(this);
    header->addWidget(active_, 0, Qt::AlignTop);
    column->addLayout(header);
    auto* tiles = new QWidget;
    grid_ = new QGridLayout(tiles);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(8);
    column->addWidget(tiles);
    setContent(inner);
}

std::vector<QuilAIQuickPickTile*> QuilAIQuickPicksSection::tiles() const {
    std::vector<QuilAIQuickPickTile*> out;
    for (int i = 0; i < grid_->count(); ++i) {
        if (auto* tile = qobject_cast<QuilAIQuickPickTile*>(grid_->itemAt(i)->widget())) {
            out.push_back(tile);
        }
    }
    return out;
}

QString QuilAIQuickPicksSection::activeText() const { return active_->text(); }

// The constructor leaves the texts empty and the grid without tiles, so the card shows nothing
// until this runs.
void QuilAIQuickPicksSection::setRows(const std::vector<QuilUnifiedModelRowItem>& rows, const QuilAIConfig& config,
                                      QuilLanguage language, QColor accent) {
    accent_ = std::move(accent);
    const auto t = [language](const char* en, const char* tr) { return q(quilText(en, tr, language)); };
    title_->setText(t("2. Quick Model Selection", "2. Hızlı Model Seçimi"));
    subtitle_->setText(t("Not sure which to pick? Auto selects the best model for each task.",
                         "Emin değilseniz Otomatik seçeneği sizin için en uygun modeli seçer."));
    // The active name comes from QuilModelSelection and is based on the same rows and config that
    // decide each tile's selection.
    active_->setText(t("Active", "Aktif") + QStringLiteral(": ") + q(QuilModelSelection::activeModelName(rows, config)));
    // The text colour follows the new accent at once. The capsule reads accent_ on its next paint,
    // which active_->update() at the end requests.
    QPalette palette = active_->palette();
    palette.setColor(QPalette::WindowText, accent_);
    active_->setPalette(palette);

    // Every old tile is hidden at once and deleted later; delete item frees only the layout entry,
    // not the widget.
    while (QLayoutItem* item = grid_->takeAt(0)) {
        // Later: the tile may be the one whose click is being handled.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    struct Pick {
        std::optional<QuilUnifiedModelRowItem> row;
        QuilAIQuickPickTile::Content content;
    };
    const QString selected = t("Selected", "Seçili");
    const QColor success = quilColor(QuilGlassTokens::success());
    // One free local row feeds both its own pick and the installed flag that chooses that pick's
    // badge and description. When there is no such row, the flag is false and the pick is skipped
    // below.
    const auto free = QuilModelSelection::freeLocalRow(rows);
    const bool installed = free && free->isInstalledLocally;
    // The picks come in a fixed order: Auto, Fast, Capable, Free. Each row comes from
    // QuilModelSelection and may be absent.
    const std::vector<Pick> picks{
        {QuilModelSelection::autoRow(rows),
         {t("Auto", "Otomatik"), t("Recommended", "Önerilen"), success,
          t("Picks fast models for simple tasks and strong models for complex ones.",
            "Basit işlerde hızlı, zor işlerde güçlü modeli sizin yerinize kendi seçer."),
          selected}},
        {QuilModelSelection::fastRow(rows),
         {t("Fast & Economical", "Hızlı & Ekonomik"), t("Everyday", "Günlük"), quilColor(QuilGlassTokens::accentCyan()),
          t("Great for summaries, quick answers, and everyday tasks.",
            "Özetleme, hızlı yanıtlar ve günlük kullanım için ideal."),
          selected}},
        {QuilModelSelection::capableRow(rows),
         {t("Most Capable", "En Güçlü"), t("Detailed", "Detaylı"), accent_,
          t("Best for deep analysis, coding, and complex multi-step work.",
            "Detaylı analiz, kodlama ve karmaşık görevler için."),
          selected}},
        {free,
         {t("Free (Local)", "Ücretsiz (Yerel)"),
          installed ? t("Ready on this computer", "Bu bilgisayarda hazır") : t("Offline", "Çevrimdışı"), success,
          installed ? t("Runs right on your computer with zero credits.",
                        "Kredi harcamadan doğrudan bilgisayarınızda çalışır.")
                    : t("Runs free on your computer when Ollama is open.",
                        "Ollama kuruluysa kredi harcamadan bilgisayarınızda ücretsiz çalışır."),
          selected}},
    };
    // index counts only the tiles placed, so a missing row leaves no gap. For example, with no
    // Fast row, Auto goes to (0,0), Capable to (0,1) and Free to (1,0).
    int index = 0;
    for (const Pick& pick : picks) {
        if (!pick.row) {
            continue;
        }
        // Selection is decided per row against the config; a selected tile shows the Selected
        // badge instead of the pick's own badge.
        auto* tile = new QuilAIQuickPickTile(pick.content, *pick.row, QuilModelSelection::isRowSelected(*pick.row, config),
                                             accent_);
        // The connection ends when the tile is deleted, and the emitted row is the one the tile
        // was built with.
        connect(tile, &QAbstractButton::clicked, this, [this, tile] { Q_EMIT rowChosen(tile->row()); });
        grid_->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    // The equal stretch gives both columns the same share of the width.
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    active_->update();
}

// The capsule is painted first, and then the event goes on to QuilGlassCard::eventFilter. When
// that does not stop the event, the label draws its text on top of the capsule.
bool QuilAIQuickPicksSection::eventFilter(QObject* watched, QEvent* event) {
    // The active-model pill: a capsule in the accent colour behind the label's text.
    if (watched == active_ && event->type() == QEvent::Paint) {
        QPainter painter(active_);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 1 px stroke inside the label. Using half the height as
        // the radius rounds the ends: a 22 px high label becomes 21 px after the inset, giving a
        // radius of 10.5.
        const QRectF box = QRectF(active_->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        // The fill uses 14% and the stroke 35% of the accent's own opacity.
        QColor fill = accent_;
        fill.setAlphaF(accent_.alphaF() * 0.14);
        QColor stroke = accent_;
        stroke.setAlphaF(accent_.alphaF() * 0.35);
        painter.fillPath(capsule, fill);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(capsule);
    }
    return QuilGlassCard::eventFilter(watched, event);
}

} // namespace quilkit
