#include "QuilConvertApp/Views/JobQueueView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/ElidedLabel.hpp"
#include "QuilConvertApp/Views/JobRowView.hpp"
#include "QuilConvertApp/Views/QueueColumn.hpp"
#include "QuilConvertApp/Views/ThumbnailLoader.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilConvertApp/Views/WrapPairLayout.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <unordered_map>

namespace quilconvert {
namespace {

using quilkit::quilFont;
using quilkit::QuilFontWeight;
using Tokens = quilkit::QuilGlassTokens;

} // namespace

QString JobQueueView::leastShown(const QString& text, qsizetype keptEnd) {
    // A few letters say which title or button it is; fewer read as nothing.
    constexpr qsizetype leastLetters = 5;
    const qsizetype head = text.size() - keptEnd;
    if (head <= leastLetters) {
        return text;
    }
    return text.left(leastLetters) + QStringLiteral("\u2026") + text.right(keptEnd);
}

JobQueueView::JobQueueView(ConverterViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), thumbnails_(new ThumbnailLoader(this)) {
    setObjectName(QStringLiteral("jobQueue"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* symbol = new QLabel(header);
    symbol->setPixmap(quilkit::QuilSymbol::pixmap(QStringLiteral("square.stack.3d.up.fill"), WorkspaceLook::accent(), 15));
    // The title loses its end, never its count, to an ellipsis (whole on hover) before the
    // buttons leave its line: under it they took a second line from the rows, and in a window as
    // short as a laptop's at twice the scale not one row was left to see. Beside both buttons in
    // Turkish it shrank to a bare "…": the clear-done label gives up its end (whole on hover)
    // before the title loses its first letters, and only where neither keeps its start beside
    // the other do the buttons go under it.
    title_ = new ElidedLabel(1, Qt::ElideMiddle, header);
    title_->setFont(quilFont(13.5, QuilFontWeight::semibold));
    title_->setColor(WorkspaceLook::token(Tokens::textPrimary()));
    title_->setObjectName(QStringLiteral("queueTitle"));
    constexpr int titleSpacing = 10;
    auto* headerRow = new WrapPairLayout(
        10, 8,
        [symbol, this] {
            const QFontMetricsF metrics(title_->font());
            return symbol->sizeHint().width() + titleSpacing +
                   static_cast<int>(std::ceil(metrics.horizontalAdvance(leastShown(title_->text(), titleCount_))));
        },
        header);
    headerRow->setContentsMargins(14, 10, 14, 10);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(titleSpacing);
    titleLine->addWidget(symbol);
    titleLine->addWidget(title_, 1);
    headerRow->setLead(titleLine);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    clearDone_ = new quilkit::QuilGlassButton(QString(), false, header);
    clearDone_->setObjectName(QStringLiteral("clearDoneButton"));
    clearDone_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    buttons->addWidget(clearDone_);
    clearAll_ = new quilkit::QuilGlassButton(QString(), false, header);
    clearAll_->setObjectName(QStringLiteral("clearAllButton"));
    buttons->addWidget(clearAll_);
    headerRow->setTrailing(buttons);
    headerRow->setTrailingMayShrink(true);
    column->addWidget(header);
    column->addWidget(WorkspaceLook::divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("queueScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    WorkspaceLook::styleScrollArea(scroll_);
    // In the shortest window the header, its buttons wrapped under the title, shared the
    // shortage with the rows and lost its button line under the divider: the rows give way
    // first, as they scroll.
    scroll_->setMinimumHeight(1);
    column_ = new QueueColumn;
    column_->setObjectName(QStringLiteral("queueContent"));
    scroll_->setWidget(column_);
    // setWidget turns the content's background on; the panel shows through instead.
    column_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    connect(clearDone_, &QAbstractButton::clicked, this, [this] { model_.clearCompleted(); });
    connect(clearAll_, &QAbstractButton::clicked, this, [this] { model_.clearAll(); });
    connect(&model_, &ConverterViewModel::jobsInserted, this, &JobQueueView::insertRows);
    connect(&model_, &ConverterViewModel::jobRemoved, this, &JobQueueView::removeRow);
    connect(&model_, &ConverterViewModel::jobsReset, this, &JobQueueView::resetRows);
    connect(&model_, &ConverterViewModel::jobChanged, this, [this](int row) {
        if (row >= 0 && static_cast<std::size_t>(row) < rows().size()) {
            rows()[static_cast<std::size_t>(row)]->refresh();
        }
    });
    connect(&model_, &ConverterViewModel::jobsChanged, this, &JobQueueView::refreshHeader);
    connect(&model_, &ConverterViewModel::selectedJobIDChanged, this, [this] {
        for (JobRowView* row : rows()) {
            row->refreshSelection();
        }
    });
    connect(&model_, &ConverterViewModel::languageChanged, this, [this] {
        refreshHeader();
        refreshAllRows();
    });
    connect(thumbnails_, &ThumbnailLoader::thumbnailReady, this, &JobQueueView::deliverThumbnail);

    resetRows();
}

JobQueueView::~JobQueueView() = default;

const std::vector<JobRowView*>& JobQueueView::rows() const { return column_->rows(); }

JobRowView* JobQueueView::makeRow(int index) {
    const MediaJob& job = model_.jobs()[static_cast<std::size_t>(index)];
    auto* row = new JobRowView(model_, job.id(), column_);
    thumbnails_->load(job.id(), job.sourceURL(), job.mediaKind);
    return row;
}

void JobQueueView::insertRows(int first, int last) {
    const int count = static_cast<int>(model_.jobs().size());
    if (first < 0 || last < first || last >= count || static_cast<std::size_t>(first) > rows().size()) {
        resetRows();
        return;
    }
    for (int index = first; index <= last; ++index) {
        column_->insertRow(index, makeRow(index));
    }
    chainRowFocus(first, last);
    refreshHeader();
}

void JobQueueView::chainRowFocus(int first, int last) {
    // A widget joins the Tab walk at its end when made: rows, made after the settings column,
    // were reached only past its last control. They belong after the list that shows them.
    // Each control is put straight after the one before the new rows, last control first: Qt looks
    // back from a control it moves for the nearest one that takes focus, and the rows' labels,
    // left behind at the walk's end, lie between. Moved in reading order, each control's nearest
    // one was past every row's labels, so a drop of 500 files onto a long queue held the window
    // (and launches handing files over) for tens of seconds; moved from the last, the control
    // before it in the row above is still in place, a few labels back.
    QWidget* previous = scroll_;
    if (first > 0) {
        previous = rows()[static_cast<std::size_t>(first - 1)]->focusControls().back();
    }
    for (int index = last; index >= first; --index) {
        const auto controls = rows()[static_cast<std::size_t>(index)]->focusControls();
        for (auto control = controls.rbegin(); control != controls.rend(); ++control) {
            QWidget::setTabOrder(previous, *control);
        }
    }
}

void JobQueueView::removeRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows().size()) {
        resetRows();
        return;
    }
    JobRowView* gone = rows()[static_cast<std::size_t>(row)];
    thumbnails_->forget(gone->jobID());
    column_->removeRow(gone);
    gone->deleteLater();
    gone->hide();
    refreshHeader();
}

void JobQueueView::resetRows() {
    // Rows of jobs that stay keep their pictures; the others go.
    std::unordered_map<quilkit::Uuid, JobRowView*> existing;
    for (JobRowView* row : rows()) {
        existing[row->jobID()] = row;
    }
    column_->takeAllRows();
    const std::vector<MediaJob>& jobs = model_.jobs();
    for (std::size_t index = 0; index < jobs.size(); ++index) {
        JobRowView* row = nullptr;
        if (const auto found = existing.find(jobs[index].id()); found != existing.end()) {
            row = found->second;
            existing.erase(found);
            row->refresh();
        } else {
            row = makeRow(static_cast<int>(index));
        }
        column_->insertRow(static_cast<int>(index), row);
    }
    if (!jobs.empty()) {
        chainRowFocus(0, static_cast<int>(jobs.size()) - 1);
    }
    for (const auto& [id, row] : existing) {
        thumbnails_->forget(id);
        row->hide();
        row->deleteLater();
    }
    refreshHeader();
}

void JobQueueView::refreshHeader() {
    const auto text = [&](const char* en, const char* tr) { return WorkspaceLook::qt(model_.text(en, tr)); };
    const QString prefix = text("Conversion Queue (", "Dönüştürme Kuyruğu (");
    title_->setText(prefix + QString::number(model_.jobs().size()) + QStringLiteral(")"));
    // The count with its brackets and the space before them.
    titleCount_ = title_->text().size() - prefix.size() + 2;
    title_->setKeptEnd(titleCount_);
    clearDone_->setText(text("Clear Done", "Tamamlananı Temizle"));
    const QFontMetricsF labelMetrics(clearDone_->labelFont());
    clearDone_->setMinimumWidth(static_cast<int>(std::ceil(labelMetrics.horizontalAdvance(leastShown(clearDone_->text(), 0)) +
                                                           2 * quilkit::QuilGlassButton::horizontalPadding)));
    clearDone_->setVisible(model_.completedCount() > 0);
    clearAll_->setText(text("Clear All", "Tümünü Temizle"));
}

void JobQueueView::refreshAllRows() {
    for (JobRowView* row : rows()) {
        row->refresh();
    }
}

void JobQueueView::deliverThumbnail(const quilkit::Uuid& job, const QImage& image) {
    for (JobRowView* row : rows()) {
        if (row->jobID() == job) {
            row->setThumbnail(image);
            return;
        }
    }
}

void JobQueueView::paintEvent(QPaintEvent*) {
    // Every repaint of a row repaints the panel behind it, as rows have round corners.
    const Look look{WorkspaceLook::token(Tokens::surface1()), WorkspaceLook::token(Tokens::borderSubtle())};
    const QPixmap& background = background_.picture(look, size(), devicePixelRatioF(), [&](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        quilkit::quilFillRounded(painter, rect(), 16, look.fill);
        quilkit::quilStrokeInside(painter, rect(), 16, look.border);
    });
    QPainter painter(this);
    painter.drawPixmap(0, 0, background);
}

} // namespace quilconvert
