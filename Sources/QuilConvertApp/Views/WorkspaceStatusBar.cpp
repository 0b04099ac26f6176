/*
 * Builds one row of status pieces and keeps them in step with the view model: an activity dot and
 * text, a savings group, a watching capsule and an engine capsule. Six model signals all lead to
 * refresh(), which rebuilds every piece from the model's current values. The savings group and the
 * watching capsule are shown or hidden there; the dot, activity text and engine capsule stay
 * visible.
 */
#include "QuilConvertApp/Views/WorkspaceStatusBar.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilConvertApp/Views/WorkspaceText.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Utilities/QuilByteFormatter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace quilconvert {
namespace {

using quilkit::quilFont;
using quilkit::QuilFontDesign;
using quilkit::QuilFontWeight;
using quilkit::quilPlainLabel;
using Tokens = quilkit::QuilGlassTokens;

// A 7-pixel circle painted in its public color; refresh() sets that field and then calls update(),
// because changing the field alone does not repaint.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(rect()));
    }
};

// Sets the alpha outright, discarding any transparency the colour already had, unlike
// WorkspaceLook::token, which scales it.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

} // namespace

WorkspaceStatusBar::WorkspaceStatusBar(ConverterViewModel& model, QWidget* parent)
    : quilkit::QuilGlassCard(0, 12, parent), model_(model) {
    setObjectName(QStringLiteral("statusBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(14);

    auto* activity = new QHBoxLayout;
    activity->setSpacing(6);
    dot_ = new Dot(this);
    dot_->setObjectName(QStringLiteral("activityDot"));
    activity->addWidget(dot_, 0, Qt::AlignVCenter);
    activity_ =
        quilPlainLabel({}, quilFont(11.5, QuilFontWeight::medium), WorkspaceLook::token(Tokens::textSecondary()), this);
    activity_->setObjectName(QStringLiteral("activityText"));
    activity->addWidget(activity_, 0, Qt::AlignVCenter);
    row->addLayout(activity);

    savingsGroup_ = new QWidget(this);
    savingsGroup_->setObjectName(QStringLiteral("savingsGroup"));
    auto* savings = new QHBoxLayout(savingsGroup_);
    savings->setContentsMargins(0, 0, 0, 0);
    savings->setSpacing(14);
    // The divider lives inside savingsGroup_, so hiding the group also hides the line that
    // separates it from the activity text.
    savings->addWidget(WorkspaceLook::verticalDivider(14, savingsGroup_), 0, Qt::AlignVCenter);
    CapsuleLabel::Look totalsLook;
    totalsLook.spacing = 6;
    auto* figures = new QHBoxLayout;
    figures->setSpacing(6);
    totals_ = new CapsuleLabel(totalsLook, savingsGroup_);
    totals_->setObjectName(QStringLiteral("savingsTotals"));
    figures->addWidget(totals_, 0, Qt::AlignVCenter);
    pill_ = new CapsuleLabel({}, savingsGroup_);
    pill_->setObjectName(QStringLiteral("savingsPill"));
    figures->addWidget(pill_, 0, Qt::AlignVCenter);
    savings->addLayout(figures);
    row->addWidget(savingsGroup_);
    row->addStretch(1);

    CapsuleLabel::Look watchingLook;
    watchingLook.fill = WorkspaceLook::token(Tokens::success(), 0.14);
    watchingLook.padding = QMarginsF(8, 3, 8, 3);
    watchingLook.spacing = 5;
    watching_ = new CapsuleLabel(watchingLook, this);
    watching_->setObjectName(QStringLiteral("watchingLabel"));
    row->addWidget(watching_, 0, Qt::AlignVCenter);

    CapsuleLabel::Look engineLook;
    engineLook.spacing = 5;
    engine_ = new CapsuleLabel(engineLook, this);
    engine_->setObjectName(QStringLiteral("engineIndicator"));
    row->addWidget(engine_, 0, Qt::AlignVCenter);

    // Any of these changes can alter some piece, so all of them lead to the same full refresh.
    for (auto signal : {&ConverterViewModel::jobsChanged, &ConverterViewModel::isConvertingChanged,
                        &ConverterViewModel::languageChanged, &ConverterViewModel::isWatchingFolderChanged,
                        &ConverterViewModel::watchFolderURLChanged, &ConverterViewModel::ffmpegAvailableChanged}) {
        connect(&model_, signal, this, &WorkspaceStatusBar::refresh);
    }
    // Fills every piece once, so the bar is correct before the first model signal arrives.
    refresh();
}

QString WorkspaceStatusBar::activityText() const { return activity_->text(); }
// The cast holds because dot_ is only ever assigned a Dot, in the constructor.
QColor WorkspaceStatusBar::activityDotColor() const { return static_cast<Dot*>(dot_)->color; }
// Reports empty while the group is hidden, because the pill keeps the text of its last refresh
// after the group goes away.
QString WorkspaceStatusBar::savingsPillText() const { return savingsGroup_->isHidden() ? QString() : pill_->text(); }

void WorkspaceStatusBar::refresh() {
    const bool converting = model_.isConverting();
    static_cast<Dot*>(dot_)->color = converting ? WorkspaceLook::accent() : WorkspaceLook::token(Tokens::success());
    dot_->update();
    activity_->setText(WorkspaceLook::qt(
        WorkspaceText::activityText(converting, model_.queuedCount(), model_.completedCount(), model_.language())));

    // No finished job means no totals to compare, so the whole savings group is hidden and its
    // pieces are left as they were.
    const bool anyDone = model_.completedCount() > 0;
    savingsGroup_->setVisible(anyDone);
    if (anyDone) {
        const std::int64_t original = model_.totalOriginalBytes();
        const std::int64_t output = model_.totalOutputBytes();
        const QFont mono = quilFont(11.5, QuilFontWeight::regular, QuilFontDesign::monospaced);
        const QColor muted = WorkspaceLook::token(Tokens::textMuted());
        // Reads as original size, an arrow, then output size, with the output set in a bolder,
        // brighter monospaced font.
        totals_->setPieces(
            {CapsuleLabel::textPiece(WorkspaceLook::qt(quilkit::QuilByteFormatter::format(original)), mono, muted),
             CapsuleLabel::symbolPiece(QStringLiteral("arrow.right"), quilFont(9), muted, 9),
             CapsuleLabel::textPiece(WorkspaceLook::qt(quilkit::QuilByteFormatter::format(output)),
                                     quilFont(11.5, QuilFontWeight::semibold, QuilFontDesign::monospaced),
                                     WorkspaceLook::token(Tokens::textPrimary()))});
        const WorkspaceText::Pill pill = WorkspaceText::savingsPill(original, output, model_.language());
        // Uses the warning colour when the outputs came out larger than the originals and the
        // success colour otherwise; the pill's fill is the same colour at 15% alpha.
        const QColor color = WorkspaceLook::token(pill.grew ? Tokens::warning() : Tokens::success());
        CapsuleLabel::Look look;
        look.fill = withAlpha(color, 0.15);
        look.padding = QMarginsF(8, 2, 8, 2);
        pill_->setLook(look);
        pill_->setPieces({CapsuleLabel::textPiece(WorkspaceLook::qt(pill.text),
                                                  quilFont(11, QuilFontWeight::bold, QuilFontDesign::monospaced), color)});
    }

    const auto& folder = model_.watchFolderURL();
    // Visible only while watching and a folder is set. The pieces below are still refreshed
    // whenever a folder exists, so the current name is ready the moment watching starts.
    watching_->setVisible(model_.isWatchingFolder() && folder.has_value());
    if (folder) {
        const QColor success = WorkspaceLook::token(Tokens::success());
        // filename() of a path that ends in a separator is empty, which would leave only the
        // "Watching: " prefix.
        const QString name = QString::fromStdString(folder->filename().string());
        watching_->setPieces({CapsuleLabel::symbolPiece(QStringLiteral("eye.fill"), quilFont(11), success, 12),
                              CapsuleLabel::textPiece(WorkspaceLook::qt(model_.text("Watching: ", "İzleniyor: ")) + name,
                                                      quilFont(11, QuilFontWeight::medium), success)});
    }

    // Shows a bolt in the success colour when FFmpeg is available and a CPU symbol in the accent
    // otherwise; this text is not translated, unlike the rest of the bar.
    const bool ffmpeg = model_.ffmpegAvailable();
    engine_->setPieces(
        {CapsuleLabel::symbolPiece(ffmpeg ? QStringLiteral("bolt.circle.fill") : QStringLiteral("cpu.fill"), quilFont(11),
                                   ffmpeg ? WorkspaceLook::token(Tokens::success()) : WorkspaceLook::accent(), 13),
         CapsuleLabel::textPiece(ffmpeg ? QStringLiteral("Native + FFmpeg") : QStringLiteral("Native Hardware"),
                                 quilFont(11, QuilFontWeight::medium), WorkspaceLook::token(Tokens::textSecondary()))});
}

} // namespace quilconvert
