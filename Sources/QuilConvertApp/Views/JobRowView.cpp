/*
 * Builds one queue row for a job known only by its id, and keeps it current. The row holds no copy
 * of the job: refresh finds the job in the model's list by id each time, then fills every part and
 * picks which parts show from the job's status kind. The details column and the trailing controls
 * share a WrapPairLayout, which is told how wide the title line must be by titleLineNeed. The
 * metadata text is kept whole in metadataText_ and re-elided each time its label is resized,
 * through the event filter. A left click selects the row, and the rounded background is drawn once
 * per size and look and then shared through QPixmapCache.
 */
#include "QuilConvertApp/Views/JobRowView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/CachedPicture.hpp"
#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/ElidedLabel.hpp"
#include "QuilConvertApp/Views/JobRowText.hpp"
#include "QuilConvertApp/Views/MediaThumbnailView.hpp"
#include "QuilConvertApp/Views/ProgressLine.hpp"
#include "QuilConvertApp/Views/SymbolButton.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilConvertApp/Views/WrapPairLayout.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilByteFormatter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace quilconvert {
namespace {

using quilkit::quilFont;
using quilkit::QuilFontDesign;
using quilkit::QuilFontWeight;
using quilkit::quilPlainLabel;
using Tokens = quilkit::QuilGlassTokens;

// A capsule look with only a fill and the same padding on both sides and on top and bottom; every
// other field keeps the Look's default.
CapsuleLabel::Look pillLook(const QColor& fill, qreal horizontal, qreal vertical) {
    CapsuleLabel::Look look;
    look.fill = fill;
    look.padding = QMarginsF(horizontal, vertical, horizontal, vertical);
    return look;
}

} // namespace

// Every child is made once, empty, and the closing call to refresh fills them. Only the job's id
// is stored, so the row stays valid while the model's list is changed or reordered.
JobRowView::JobRowView(ConverterViewModel& model, quilkit::Uuid job, QWidget* parent)
    : QWidget(parent), model_(model), job_(job) {
    setObjectName(QStringLiteral("jobRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 11, 11, 11);
    row->setSpacing(12);

    // No kind yet; refresh sets it once the inspection has told films and sounds apart.
    thumbnail_ = new MediaThumbnailView(std::nullopt, this);
    row->addWidget(thumbnail_, 0, Qt::AlignVCenter);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(5);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    name_ = new ElidedLabel(1, Qt::ElideMiddle, this);
    name_->setObjectName(QStringLiteral("jobName"));
    name_->setFont(quilFont(13, QuilFontWeight::semibold));
    name_->setColor(WorkspaceLook::token(Tokens::textPrimary()));
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    titleLine->addWidget(name_);

    CapsuleLabel::Look badgeLook = pillLook(WorkspaceLook::token(Tokens::surface2()), 7, 2.5);
    badgeLook.border = WorkspaceLook::token(Tokens::borderSubtle());
    badgeLook.borderWidth = 0.8;
    formatBadge_ = new CapsuleLabel(badgeLook, this);
    formatBadge_->setObjectName(QStringLiteral("formatBadge"));
    titleLine->addWidget(formatBadge_, 0, Qt::AlignVCenter);
    exifLabel_ = new CapsuleLabel(pillLook(WorkspaceLook::accent(0.14), 6, 2), this);
    exifLabel_->setObjectName(QStringLiteral("exifLabel"));
    titleLine->addWidget(exifLabel_, 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    middle->addLayout(titleLine);

    metadata_ = quilPlainLabel({}, quilFont(11), WorkspaceLook::token(Tokens::textSecondary()), this);
    metadata_->setObjectName(QStringLiteral("metadataLine"));
    // Ignored lets the layout give the line less width than its text needs; fitMetadataLine then
    // cuts the text to whatever width the label got.
    metadata_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The filter sees each of the label's resizes, so its elided text follows every new width
    // without the label needing a subclass.
    metadata_->installEventFilter(this);
    alignMetadataLine();
    middle->addWidget(metadata_);

    progress_ = new ProgressLine(this);
    progress_->setObjectName(QStringLiteral("progressBar"));
    middle->addWidget(progress_);

    failure_ = new ElidedLabel(2, Qt::ElideRight, this);
    failure_->setObjectName(QStringLiteral("failureMessage"));
    failure_->setFont(quilFont(11));
    failure_->setColor(WorkspaceLook::token(Tokens::danger()));
    middle->addWidget(failure_);
    // The row's 12 between its parts and the flexible space of at least 8 before the status. In a
    // narrow window the status goes under the details rather than squeeze the name to "…".
    auto* body = new WrapPairLayout(12 + 8, 5, [this] { return titleLineNeed(); });
    body->setLead(middle);
    row->addLayout(body, 1);

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    // The pill's look is set per status kind in refresh, by its pill helper.
    statusPill_ = new CapsuleLabel({}, this);
    statusPill_->setObjectName(QStringLiteral("statusPill"));
    trailing->addWidget(statusPill_, 0, Qt::AlignVCenter);
    spinner_ = new quilkit::QuilSpinner(quilkit::QuilSpinnerSize::small, this);
    spinner_->setObjectName(QStringLiteral("spinner"));
    trailing->addWidget(spinner_, 0, Qt::AlignVCenter);
    CapsuleLabel::Look percentLook;
    percentLook.minimumWidth = 38;
    percentLook.alignment = Qt::AlignRight;
    percent_ = new CapsuleLabel(percentLook, this);
    percent_->setObjectName(QStringLiteral("progressLabel"));
    trailing->addWidget(percent_, 0, Qt::AlignVCenter);

    resultColumn_ = new QWidget(this);
    auto* result = new QVBoxLayout(resultColumn_);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(3);
    sizes_ = new CapsuleLabel({}, resultColumn_);
    sizes_->setObjectName(QStringLiteral("resultSizes"));
    result->addWidget(sizes_, 0, Qt::AlignRight);
    savings_ = new CapsuleLabel({}, resultColumn_);
    savings_->setObjectName(QStringLiteral("savingsBadge"));
    result->addWidget(savings_, 0, Qt::AlignRight);
    trailing->addWidget(resultColumn_, 0, Qt::AlignVCenter);

    reveal_ = new quilkit::QuilGlassButton(QString(), QStringLiteral("folder.fill"), false, this);
    reveal_->setObjectName(QStringLiteral("revealButton"));
    reveal_->setFont(quilFont(12));
    trailing->addWidget(reveal_, 0, Qt::AlignVCenter);
    // The job is looked up again at click time rather than captured, since the model's list may
    // have changed since the row was built. A job without a result does nothing.
    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        for (const MediaJob& job : model_.jobs()) {
            if (job.id() == job_ && job.status.result() != nullptr) {
                // The converted file, never the source.
                model_.revealInFileManager(job.status.result()->outputURL);
                return;
            }
        }
    });

    remove_ = new SymbolButton(QStringLiteral("xmark"), 11, WorkspaceLook::token(Tokens::textMuted()), 6, this);
    remove_->setObjectName(QStringLiteral("removeButton"));
    trailing->addWidget(remove_, 0, Qt::AlignVCenter);
    // The model removes the job by id; this row goes away only when the model then reports the
    // removal to the queue view.
    connect(remove_, &QAbstractButton::clicked, this, [this] { model_.removeJob(job_); });
    body->setTrailing(trailing);

    refresh();
}

// A fixed width hint, so a long file name never widens the column; the height still comes from the
// layout.
QSize JobRowView::sizeHint() const { return QSize(400, QWidget::sizeHint().height()); }

// The width the title line asks of the WrapPairLayout. For example, a name 300 wide, a 70 badge
// and a visible 60 EXIF label give min(300, 120) + 8 + 70 + 8 + 60 = 266.
int JobRowView::titleLineNeed() const {
    // Enough of the name to tell files apart, and the badges after it whole.
    constexpr int nameRoom = 120;
    int need = std::min(name_->sizeHint().width(), nameRoom) + 8 + formatBadge_->sizeHint().width();
    // isVisibleTo checks the label's own flag relative to the row, so the sum is right even while
    // the row itself is hidden.
    if (exifLabel_->isVisibleTo(this)) {
        need += 8 + exifLabel_->sizeHint().width();
    }
    return need;
}

void JobRowView::alignMetadataLine() {
    // A label aligns by the direction of its own text, so sizes and codecs (left to right in
    // every language) stayed on the left in a mirrored window while the file name above them
    // moved to the right. The line keeps to the name's side.
    const Qt::Alignment side = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    // AlignAbsolute makes left and right mean the screen's sides, so the layout direction does not
    // swap them back.
    metadata_->setAlignment(Qt::AlignAbsolute | side | Qt::AlignVCenter);
}

void JobRowView::fitMetadataLine() {
    // Narrower than the line (the smallest window at twice the scale), the label cut it off
    // mid-letter without a sign; it ends in a "…" instead, whole on hover.
    const QString shown = metadata_->fontMetrics().elidedText(metadataText_, Qt::ElideRight, metadata_->width());
    // Setting the text only when it differs spares a relayout and repaint on resizes that change
    // nothing.
    if (metadata_->text() != shown) {
        metadata_->setText(shown);
    }
    // The tooltip is cleared whenever the whole line fits.
    metadata_->setToolTip(shown == metadataText_ ? QString() : metadataText_);
}

bool JobRowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == metadata_ && event->type() == QEvent::Resize) {
        fitMetadataLine();
    }
    // The filter never consumes the event, so the label still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void JobRowView::changeEvent(QEvent* event) {
    // The direction can change after construction, for instance with the language, so the line's
    // side is chosen again.
    if (event->type() == QEvent::LayoutDirectionChange) {
        alignMetadataLine();
    }
    QWidget::changeEvent(event);
}

// A job already removed from the model, whose row is waiting for deletion, is not found, and the
// row is left as it was.
void JobRowView::refresh() {
    const auto found = std::find_if(model_.jobs().begin(), model_.jobs().end(),
                                    [&](const MediaJob& job) { return job.id() == job_; });
    if (found == model_.jobs().end()) {
        return;
    }
    const MediaJob& job = *found;
    const quilkit::QuilLanguage language = model_.language();
    const auto text = [&](const char* en, const char* tr) { return WorkspaceLook::qt(quilkit::quilText(en, tr, language)); };

    // Films and sounds both wear some names (.ogg): until the inspection tells which this is, the
    // row claims neither the kind nor the target that kind would take.
    const bool kindPending = model_.isKindPending(job_);
    // A pending kind shows no kind at all, not a guess.
    thumbnail_->setKind(kindPending ? std::nullopt : std::optional(job.mediaKind));
    name_->setText(QString::fromStdString(job.fileName()));

    const QFont badgeFont = quilFont(10.5, QuilFontWeight::semibold, QuilFontDesign::monospaced);
    const QColor primary = WorkspaceLook::token(Tokens::textPrimary());
    std::vector<CapsuleLabel::Piece> badge{
        CapsuleLabel::textPiece(WorkspaceLook::qt(job.sourceExtensionBadge()), badgeFont, primary)};
    if (!kindPending) {
        badge.push_back(CapsuleLabel::symbolPiece(QStringLiteral("arrow.right"), quilFont(8.5, QuilFontWeight::bold),
                                                  primary, 9));
        badge.push_back(CapsuleLabel::textPiece(WorkspaceLook::qt(job.options.targetFormat.shortBadge()), badgeFont,
                                                primary));
    }
    formatBadge_->setPieces(std::move(badge));
    exifLabel_->setVisible(JobRowText::showsExifLabel(job));
    exifLabel_->setPieces({CapsuleLabel::symbolPiece(QStringLiteral("shield.lefthalf.filled"),
                                                     quilFont(10, QuilFontWeight::medium), WorkspaceLook::accent(), 11),
                           CapsuleLabel::textPiece(text("EXIF Strip", "EXIF Temiz"), quilFont(10, QuilFontWeight::medium),
                                                   WorkspaceLook::accent())});
    // An inspection failure is asked for only while the job has no metadata. Once metadata exists,
    // a stale failure neither shows nor turns the line red.
    const std::optional<std::string> unreadable = job.metadata ? std::nullopt : model_.inspectionFailure(job.id());
    metadataText_ = WorkspaceLook::qt(JobRowText::metadataSubtitle(job, language, unreadable));
    fitMetadataLine();
    quilkit::quilSetLabelColor(metadata_, WorkspaceLook::token(unreadable ? Tokens::danger() : Tokens::textSecondary()));

    const JobStatus::Kind kind = job.status.kind();
    // Each widget shows only for its kinds. Converting shows the progress line and percentage,
    // completed shows the result column and the reveal button, and inspecting shows only the
    // spinner.
    progress_->setVisible(kind == JobStatus::Kind::converting);
    failure_->setVisible(kind == JobStatus::Kind::failed);
    statusPill_->setVisible(kind == JobStatus::Kind::queued || kind == JobStatus::Kind::failed ||
                            kind == JobStatus::Kind::cancelled);
    spinner_->setVisible(kind == JobStatus::Kind::inspecting);
    percent_->setVisible(kind == JobStatus::Kind::converting);
    resultColumn_->setVisible(kind == JobStatus::Kind::completed);
    reveal_->setVisible(kind == JobStatus::Kind::completed);

    const auto pill = [&](const QString& label, const QColor& color) {
        // The pill's fill is its text colour at alpha 35 (255 × 0.14 = 35.7, truncated), a faint
        // tint of the same hue.
        statusPill_->setLook(pillLook(QColor(color.red(), color.green(), color.blue(), static_cast<int>(255 * 0.14)), 8, 4));
        statusPill_->setPieces({CapsuleLabel::textPiece(label, quilFont(11, QuilFontWeight::semibold), color)});
    };
    switch (kind) {
    case JobStatus::Kind::queued:
        pill(text("Queued", "Bekliyor"), WorkspaceLook::token(Tokens::textSecondary()));
        break;
    case JobStatus::Kind::failed:
        pill(text("Failed", "Hata"), WorkspaceLook::token(Tokens::danger()));
        // With no message the failure line is set empty, though it stays visible.
        failure_->setText(WorkspaceLook::qt(job.status.message().value_or(std::string())));
        break;
    case JobStatus::Kind::cancelled:
        pill(text("Cancelled", "İptal"), WorkspaceLook::token(Tokens::warning()));
        break;
    case JobStatus::Kind::converting: {
        // A missing progress reads as 0: the bar shows 0.02 and the label shows "0%".
        const double fraction = job.status.progress().value_or(0);
        progress_->setValue(JobRowText::progressBarValue(fraction));
        percent_->setPieces({CapsuleLabel::textPiece(WorkspaceLook::qt(JobRowText::progressLabel(fraction)),
                                                     quilFont(12, QuilFontWeight::semibold, QuilFontDesign::monospaced),
                                                     WorkspaceLook::accent())});
        break;
    }
    case JobStatus::Kind::completed: {
        const ConversionResult& result = *job.status.result();
        const QFont sizeFont = quilFont(11, QuilFontWeight::regular, QuilFontDesign::monospaced);
        const QColor muted = WorkspaceLook::token(Tokens::textMuted());
        sizes_->setPieces(
            {CapsuleLabel::textPiece(WorkspaceLook::qt(quilkit::QuilByteFormatter::format(result.originalBytes)), sizeFont, muted),
             CapsuleLabel::symbolPiece(QStringLiteral("arrow.right"), quilFont(9), muted, 9),
             CapsuleLabel::textPiece(WorkspaceLook::qt(quilkit::QuilByteFormatter::format(result.outputBytes)),
                                     quilFont(11, QuilFontWeight::semibold, QuilFontDesign::monospaced), primary)});
        // For example, 1000 bytes to 250 gives "-75%" in the success colour; an output larger than
        // its source gives a "+" badge in the warning colour.
        const JobRowText::Savings savings = JobRowText::savingsBadge(result.originalBytes, result.outputBytes);
        const QColor color = WorkspaceLook::token(savings.grew ? Tokens::warning() : Tokens::success());
        // Alpha 38 (255 × 0.15 = 38.25, truncated) of the badge's own colour.
        savings_->setLook(pillLook(QColor(color.red(), color.green(), color.blue(), static_cast<int>(255 * 0.15)), 7, 2));
        savings_->setPieces({CapsuleLabel::textPiece(WorkspaceLook::qt(savings.text),
                                                     quilFont(10.5, QuilFontWeight::bold, QuilFontDesign::monospaced), color)});
        reveal_->setToolTip(text("Reveal in File Manager", "Dosya Yöneticisinde Göster"));
        reveal_->setAccessibleName(reveal_->toolTip());
        break;
    }
    case JobStatus::Kind::inspecting:
        break;
    }
    remove_->setToolTip(text("Remove from queue", "Kuyruktan kaldır"));
    // Symbol-only buttons: screen readers read the help text.
    remove_->setAccessibleName(remove_->toolTip());
    // Ending with the selection keeps a refreshed or reused row's border in step with the model's
    // selected job.
    refreshSelection();
}

// Reveal, then remove. The queue view chains these into the Tab walk and takes back() as the row's
// last control.
std::array<QWidget*, 2> JobRowView::focusControls() const { return {reveal_, remove_}; }

void JobRowView::refreshSelection() {
    const bool selected = model_.selectedJobID() == job_;
    // Repaints only when the selection really changes, since the model's report reaches every row.
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

void JobRowView::setThumbnail(const QImage& image) { thumbnail_->setImage(image); }

void JobRowView::paintEvent(QPaintEvent*) {
    // A selected row gets a thicker accent border and the next surface up.
    const qreal width = selected_ ? 1.4 : 1.0;
    const QColor fill = WorkspaceLook::token(selected_ ? Tokens::surface2() : Tokens::surface1());
    const QColor border = selected_ ? WorkspaceLook::accent(0.75) : WorkspaceLook::token(Tokens::borderSubtle());
    const qreal ratio = devicePixelRatioF();
    // Drawn once and copied: the antialiased rounded shape was most of a row's repaint, and a busy
    // queue repaints rows many times a second. Rows share a few heights and two looks, so they
    // share their backgrounds (in Qt's own cache, which goes with the application).
    const QString key = QStringLiteral("quilconvert-job-row/%1x%2@%3/%4/%5/%6")
                            .arg(this->width())
                            .arg(height())
                            .arg(ratio)
                            .arg(fill.rgba(), 0, 16)
                            .arg(border.rgba(), 0, 16)
                            .arg(width);
    QPixmap background;
    // On a miss (the first draw, or after Qt evicts the entry to stay within its cache limit) the
    // picture is drawn and stored again.
    if (!QPixmapCache::find(key, &background)) {
        background = drawnPixmap(size(), ratio, [&](QPainter& painter) {
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF bounds = rect();
            quilkit::quilFillRounded(painter, bounds, 12, fill);
            painter.setPen(QPen(border, width));
            painter.setBrush(Qt::NoBrush);
            // The stroke is inset by half the pen so it lies wholly inside the row, and the radius
            // shrinks by as much to follow the fill's curve. When selected, that is an inset of
            // 0.7 and a radius of 11.3.
            painter.drawPath(quilkit::quilRoundedRectPath(
                bounds.adjusted(width / 2, width / 2, -width / 2, -width / 2), 12 - width / 2));
        });
        QPixmapCache::insert(key, background);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, background);
}

void JobRowView::mousePressEvent(QMouseEvent* event) {
    // Only a left press is remembered. Accepting the event keeps it from reaching the parent.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void JobRowView::mouseReleaseEvent(QMouseEvent* event) {
    // Selects only when a left press began on this row and the release lands inside it, so
    // dragging off the row cancels.
    if (pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        model_.setSelectedJobID(job_);
    }
    pressed_ = false;
    event->accept();
}

} // namespace quilconvert
