#pragma once

// Helpers for the workspace views' tests: jobs in any state, a shown top-level window, and drags
// delivered the way Qt's window delivers them (to the deepest widget under the pointer that
// takes drops).

#include "ConverterViewModelFixture.hpp"

#include "QuilConvertCore/Models/MediaJob.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QLayout>
#include <QWidget>

namespace quiltest {

using quilconvert::MediaKind;
using quilconvert::MediaMetadata;
using quilconvert::TargetFormat;

class WorkspaceViewTest : public ConverterViewModelTest {
protected:
    static MediaJob job(const std::string& name, MediaKind kind = MediaKind::image, JobStatus status = JobStatus::queued(),
                        std::optional<MediaMetadata> metadata = MediaMetadata{.fileSizeBytes = 1'200'000},
                        TargetFormat target = TargetFormat::jpg, bool strip = true) {
        const quilconvert::ConversionOptions options{.targetFormat = target,
                                                     .quality = 0.8,
                                                     .maxDimension = 1920,
                                                     .targetSize = std::nullopt,
                                                     .stripMetadata = strip,
                                                     .audioBitrateKbps = 192,
                                                     .gifFPS = 12,
                                                     .gifMaxDurationSeconds = std::nullopt,
                                                     .outputDirectory = std::nullopt,
                                                     .overwriteExisting = false};
        return MediaJob(quilkit::Uuid::random(), fs::path("/media") / name, kind, std::move(metadata), options,
                        std::move(status), std::chrono::system_clock::now());
    }

    static ConversionResult result(const MediaJob& job, std::int64_t original, std::int64_t output,
                                   const fs::path& outputURL = "/media/out/converted.jpg") {
        return ConversionResult{.jobID = job.id(),
                                .sourceURL = job.sourceURL(),
                                .outputURL = outputURL,
                                .targetFormat = job.options.targetFormat,
                                .originalBytes = original,
                                .outputBytes = output,
                                .durationElapsedSeconds = 0.1,
                                .engineName = "libvips",
                                .metadataStripped = true};
    }

    // Shows `widget` as a window of `size` and lets it lay itself out.
    static void show(QWidget& widget, QSize size) {
        widget.resize(size);
        widget.show();
        QApplication::processEvents();
        if (widget.layout() != nullptr) {
            widget.layout()->activate();
        }
        QApplication::processEvents();
    }

    // Lets a resize run its course: a layout that changes what it shows posts a new layout request,
    // which a loaded machine leaves for a later pass than a short wait gives it.
    static void settle() {
        QTest::qWait(20);
        for (int pass = 0; pass < 10; ++pass) {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }

    // The widget Qt's window would send a drag at `pos` to: the deepest one under the pointer
    // that accepts drops, or none.
    static QWidget* dropTarget(QWidget& window, QPoint pos) {
        QWidget* widget = window.childAt(pos);
        if (widget == nullptr) {
            widget = &window;
        }
        while (widget != nullptr && !widget->isWindow() && !widget->acceptDrops()) {
            widget = widget->parentWidget();
        }
        return widget != nullptr && widget->acceptDrops() ? widget : nullptr;
    }

    struct DragOutcome {
        QWidget* target = nullptr;
        bool enterAccepted = false;
        bool dropAccepted = false;
    };

    // Enters, then drops, `mime` at `pos` of `window`, as a file manager would.
    static DragOutcome dragAndDrop(QWidget& window, QPoint pos, const QMimeData& mime, bool drop = true) {
        DragOutcome outcome;
        outcome.target = dropTarget(window, pos);
        if (outcome.target == nullptr) {
            return outcome;
        }
        const QPoint local = outcome.target->mapFrom(&window, pos);
        QDragEnterEvent enter(local, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outcome.target, &enter);
        outcome.enterAccepted = enter.isAccepted();
        if (!outcome.enterAccepted || !drop) {
            return outcome;
        }
        QDropEvent dropEvent(QPointF(local), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outcome.target, &dropEvent);
        outcome.dropAccepted = dropEvent.isAccepted();
        return outcome;
    }

    static void leave(QWidget* target) {
        QDragLeaveEvent leaveEvent;
        QApplication::sendEvent(target, &leaveEvent);
    }

    static std::unique_ptr<QMimeData> urls(const std::vector<fs::path>& files) {
        auto mime = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const fs::path& file : files) {
            list << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        }
        mime->setUrls(list);
        return mime;
    }
};

} // namespace quiltest
