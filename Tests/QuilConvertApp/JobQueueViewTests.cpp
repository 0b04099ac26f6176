#include "WorkspaceViewFixture.hpp"

#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/ElidedLabel.hpp"
#include "QuilConvertApp/Views/JobQueueView.hpp"
#include "QuilConvertApp/Views/JobRowText.hpp"
#include "QuilConvertApp/Views/JobRowView.hpp"
#include "QuilConvertApp/Views/MainWorkspaceView.hpp"
#include "QuilConvertApp/Views/MediaThumbnailView.hpp"
#include "QuilConvertApp/Views/ProgressLine.hpp"
#include "QuilConvertApp/Views/SymbolButton.hpp"
#include "QuilConvertApp/Views/ThumbnailLoader.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "Support/MediaFixtures.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QToolTip>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

namespace quiltest {
namespace {

using quilconvert::JobQueueView;
using quilconvert::JobRowText;
using quilconvert::JobRowView;
using quilconvert::ThumbnailLoader;
using quilkit::QuilLanguage;

TEST(JobRowTextTest, ProgressBarNeverEmptyAndLabelRoundsHalvesAway) {
    struct Case {
        double progress;
        double bar;
        std::string label;
    };
    for (const Case& c : std::vector<Case>{{0, 0.02, "0%"},
                                           {0.125, 0.125, "13%"},
                                           {0.5, 0.5, "50%"},
                                           {1, 1, "100%"},
                                           {1.5, 1, "150%"},
                                           {-0.005, 0.02, "-1%"},
                                           {std::nan(""), 0.02, "—"},
                                           {std::numeric_limits<double>::infinity(), 0.02, "—"},
                                           {1e300, 1, "—"}}) {
        SCOPED_TRACE(c.progress);
        EXPECT_DOUBLE_EQ(JobRowText::progressBarValue(c.progress), c.bar);
        EXPECT_EQ(JobRowText::progressLabel(c.progress), c.label);
    }
}

TEST(JobRowTextTest, SavingsBadgeShowsShrinkWithMinusAndGrowthWithPlus) {
    struct Case {
        std::int64_t original, output;
        std::string text;
        bool grew;
    };
    for (const Case& c : std::vector<Case>{{1000, 250, "-75%", false},
                                           {100, 100, "-0%", false},
                                           {0, 10, "-0%", false},
                                           {-5, 10, "-0%", false},
                                           {100, 150, "+50%", true},
                                           {3, 4, "+33%", true},
                                           {1000, 0, "-100%", false}}) {
        SCOPED_TRACE(std::to_string(c.original) + " -> " + std::to_string(c.output));
        EXPECT_EQ(JobRowText::savingsBadge(c.original, c.output), (JobRowText::Savings{c.text, c.grew}));
    }
}

TEST_F(WorkspaceViewTest, MetadataLineLeavesOutWhatIsUnknown) {
    struct Case {
        std::optional<MediaMetadata> metadata;
        std::string en, tr;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, "Inspecting...", "İnceleniyor..."},
             {MediaMetadata{.fileSizeBytes = 1'500'000}, "1.5 MB", "1.5 MB"},
             {MediaMetadata{.fileSizeBytes = 2000, .width = 1920, .height = 1080, .durationSeconds = 0.0,
                            .codecSummary = ""},
              "2.0 KB • 1920×1080", "2.0 KB • 1920×1080"},
             {MediaMetadata{.fileSizeBytes = 999, .width = 0, .height = 1080, .durationSeconds = 42.0,
                            .codecSummary = "H.264 / AAC"},
              "999 B • 00:42 • H.264 / AAC", "999 B • 00:42 • H.264 / AAC"},
             {MediaMetadata{.fileSizeBytes = 5, .durationSeconds = std::nan("")}, "5 B", "5 B"}}) {
        const MediaJob row = job("a.mp4", MediaKind::video, JobStatus::queued(), c.metadata);
        EXPECT_EQ(JobRowText::metadataSubtitle(row, QuilLanguage::en), c.en);
        EXPECT_EQ(JobRowText::metadataSubtitle(row, QuilLanguage::tr), c.tr);
    }
}

// The columns of ink a label's picture holds, as [first, last]; {-1, -1} when blank.
std::pair<int, int> inkColumns(QWidget& label) {
    QImage picture(label.size(), QImage::Format_ARGB32);
    picture.fill(Qt::black);
    label.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor ground = Qt::black;
    int first = -1;
    int last = -1;
    for (int x = 0; x < picture.width(); ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            const QColor seen = picture.pixelColor(x, y);
            if (std::abs(seen.lightness() - ground.lightness()) > 60) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// Sizes and codecs read left to right in every language, and a label aligns by its text: in a
// mirrored window the line stayed on the left while the file name above it moved right.
TEST_F(WorkspaceViewTest, MetadataLineKeepsToTheFileNamesSideInEitherDirection) {
    const auto model = makeModel();
    JobQueueView queue(*model);
    show(queue, {760, 400});
    model->addFiles({file("a.jpg")}, false, std::nullopt);
    ASSERT_EQ(queue.rows().size(), 1u);
    auto* line = queue.rows()[0]->findChild<QLabel*>("metadataLine");
    ASSERT_TRUE(waitUntil([&] { return line->text() != "Inspecting..."; }));
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft, Qt::LeftToRight}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        queue.setLayoutDirection(direction);
        QCoreApplication::processEvents();
        const auto [first, last] = inkColumns(*line);
        ASSERT_GE(first, 0) << "the line shows: " << line->text().toStdString() << " " << line->width() << "x"
                            << line->height() << " " << line->isVisible();
        ASSERT_LT(last - first, line->width() / 2) << "a short line";
        if (direction == Qt::RightToLeft) {
            EXPECT_GT(last, line->width() - 12);
        } else {
            EXPECT_LT(first, 12);
        }
    }
}

// A failure message (English, left to right, in every language) in a mirrored window read
// ".Could not read image data: …": the full stop went to the line's start as the line took the
// window's direction. Either way the text keeps its own order: a tall first letter at its left
// end and the low full stop at its right, the line on the window's reading side.
TEST_F(WorkspaceViewTest, ShortenedLinesKeepTheirOwnReadingOrderInAMirroredWindow) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        // The whole app turns, as with Arabic chosen.
        QGuiApplication::setLayoutDirection(direction);
        const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        quilconvert::ElidedLabel label(2, Qt::ElideRight);
        label.setFont(quilkit::quilFont(20));
        label.setColor(Qt::white);
        label.setText(QStringLiteral("Broken file."));
        QPalette palette = label.palette();
        palette.setColor(QPalette::Window, Qt::black);
        label.setPalette(palette);
        show(label, {400, 40});
        // As the screen shows it.
        const QImage picture = label.grab().toImage();
        // The ink's top and bottom in each column (-1 where there is none).
        std::vector<std::pair<int, int>> ink(static_cast<std::size_t>(picture.width()), {-1, -1});
        for (int x = 0; x < picture.width(); ++x) {
            for (int y = 0; y < picture.height(); ++y) {
                if (picture.pixelColor(x, y).lightness() > 100) {
                    auto& [top, bottom] = ink[static_cast<std::size_t>(x)];
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        // The height of the first glyph met from one end.
        const auto endGlyphHeight = [&](bool fromLeft) {
            std::vector<std::pair<int, int>> columns(ink);
            if (!fromLeft) {
                std::reverse(columns.begin(), columns.end());
            }
            auto column = std::find_if(columns.begin(), columns.end(), [](const auto& c) { return c.first >= 0; });
            int top = picture.height();
            int bottom = -1;
            for (; column != columns.end() && column->first >= 0; ++column) {
                top = std::min(top, column->first);
                bottom = std::max(bottom, column->second);
            }
            return std::pair{bottom - top + 1, static_cast<int>(column - columns.begin())};
        };
        const int capHeight = static_cast<int>(QFontMetricsF(label.font()).capHeight());
        const auto [leftHeight, leftEnd] = endGlyphHeight(true);
        const auto [rightHeight, rightEnd] = endGlyphHeight(false);
        EXPECT_GE(leftHeight, capHeight * 3 / 4) << "a letter at the left end";
        EXPECT_LE(rightHeight, capHeight / 3) << "the full stop at the right end";
        // On the reading side: near the right edge in a mirrored window, else near the left.
        EXPECT_EQ(rightEnd < leftEnd, direction == Qt::RightToLeft);
    }
}

TEST_F(WorkspaceViewTest, ExifLabelNeedsInspectionExifAndStripping) {
    struct Case {
        bool inspected, exif, strip, shown;
    };
    for (const Case& c : std::vector<Case>{{true, true, true, true},
                                           {false, true, true, false},
                                           {true, false, true, false},
                                           {true, true, false, false},
                                           {false, false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.inspected << c.exif << c.strip);
        const std::optional<MediaMetadata> metadata =
            c.inspected ? std::optional(MediaMetadata{.fileSizeBytes = 10, .hasExifOrGPS = c.exif}) : std::nullopt;
        const MediaJob row = job("a.jpg", MediaKind::image, JobStatus::queued(), metadata, TargetFormat::jpg, c.strip);
        EXPECT_EQ(JobRowText::showsExifLabel(row), c.shown);

        const auto model = makeModel();
        model->setJobs({row});
        JobQueueView queue(*model);
        show(queue, {700, 300});
        EXPECT_EQ(queue.rows().front()->findChild<quilconvert::CapsuleLabel*>("exifLabel")->isVisible(), c.shown);
    }
}

TEST(ThumbnailLoaderTest, DecodesUprightAndSmallOnAnotherThread) {
    TempDir dir;
    // Stored 200 × 100, shown 100 × 200 once the orientation is applied.
    const fs::path photo = makeImage(dir.path() / "turned.jpg", {.width = 100, .height = 200, .orientation = 6});
    ThumbnailLoader loader;
    std::atomic<QThread*> decodeThread{nullptr};
    loader.setDecoder([&](const fs::path& source) {
        decodeThread = QThread::currentThread();
        return ThumbnailLoader::decodeThumbnail(source);
    });
    std::vector<std::pair<quilkit::Uuid, QImage>> delivered;
    QObject::connect(&loader, &ThumbnailLoader::thumbnailReady,
                     [&](const quilkit::Uuid& id, const QImage& image) { delivered.emplace_back(id, image); });
    const quilkit::Uuid id = quilkit::Uuid::random();
    loader.load(id, photo, MediaKind::image);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.empty(); }, waitMs));
    EXPECT_EQ(delivered.front().first, id);
    EXPECT_EQ(delivered.front().second.size(), QSize(48, 96));
    EXPECT_NE(decodeThread.load(), nullptr);
    EXPECT_NE(decodeThread.load(), QThread::currentThread());
}

TEST(ThumbnailLoaderTest, DropsForgottenJobsAndNeverDecodesVideo) {
    TempDir dir;
    const fs::path photo = makeImage(dir.path() / "a.png");
    ThumbnailLoader loader;
    std::atomic<int> decodes{0};
    loader.setDecoder([&](const fs::path& source) {
        ++decodes;
        return ThumbnailLoader::decodeThumbnail(source);
    });
    int delivered = 0;
    QObject::connect(&loader, &ThumbnailLoader::thumbnailReady, [&] { ++delivered; });
    const quilkit::Uuid removed = quilkit::Uuid::random();
    loader.load(removed, photo, MediaKind::image);
    loader.forget(removed);
    loader.load(quilkit::Uuid::random(), dir.path() / "clip.mp4", MediaKind::video);
    const quilkit::Uuid broken = quilkit::Uuid::random();
    writeFile(dir.path() / "broken.jpg", "not a picture");
    std::optional<QImage> brokenImage;
    QObject::connect(&loader, &ThumbnailLoader::thumbnailReady, [&](const quilkit::Uuid& id, const QImage& image) {
        if (id == broken) {
            brokenImage = image;
        }
    });
    loader.load(broken, dir.path() / "broken.jpg", MediaKind::image);
    ASSERT_TRUE(QTest::qWaitFor([&] { return brokenImage.has_value(); }, waitMs));
    QTest::qWait(50);
    EXPECT_TRUE(brokenImage->isNull());
    EXPECT_EQ(delivered, 1);  // the broken one only
    EXPECT_EQ(decodes.load(), 2);
}

TEST(ThumbnailLoaderTest, AResultStillQueuedWhenTheLoaderGoesIsDroppedUnread) {
    TempDir dir;
    const fs::path photo = makeImage(dir.path() / "a.png");
    std::atomic<bool> decoding{false};
    int delivered = 0;
    {
        ThumbnailLoader loader;
        QObject::connect(&loader, &ThumbnailLoader::thumbnailReady, [&] { ++delivered; });
        loader.setDecoder([&](const fs::path&) {
            decoding = true;
            return QImage(8, 8, QImage::Format_RGB888);
        });
        loader.load(quilkit::Uuid::random(), photo, MediaKind::image);
        // No events run here: the decode's result is queued for a loader about to go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!decoding && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(decoding);
    } // waits for the decode, then Qt destroys the queued result unrun
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

TEST(ThumbnailLoaderTest, TurnsAPhonesHeicOnceAndYieldsNothingForWhatIsNoPicture) {
    TempDir dir;
    // Stored sideways with a rotation box and an EXIF tag that both say "turn": turned once.
    const fs::path heic = makeHeicPhoto(dir.path() / "phone.heic", 120, 80);
    EXPECT_EQ(ThumbnailLoader::decodeThumbnail(heic).size(), QSize(96, 64));
    EXPECT_TRUE(ThumbnailLoader::decodeThumbnail(dir.path() / "missing.jpg").isNull());
    EXPECT_TRUE(ThumbnailLoader::decodeThumbnail(dir.path()).isNull()) << "a folder is no picture";
}

TEST(ThumbnailLoaderTest, ATiffWhoseDirectoriesLoopNeitherStallsTheDecodeNorTheClosing) {
    TempDir dir;
    // One directory without a picture that is its own next directory and lists itself 65,536
    // times as a sub-directory.
    const auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
        return out;
    };
    std::string tiff = std::string("II*\0", 4) + le(8, 4) + le(2, 2);
    tiff += le(258, 2) + le(3, 2) + le(1, 4) + le(8, 4);
    tiff += le(330, 2) + le(4, 2) + le(65536, 4) + le(8 + 2 + 24 + 4, 4);
    tiff += le(8, 4);
    for (int i = 0; i < 65536; ++i) {
        tiff += le(8, 4);
    }
    writeFile(dir.path() / "loop.tif", tiff);
    // A thumbnail decoded directly, then two loaded by a window that closes while both decode.
    const auto round = [](const fs::path& file) {
        const auto start = std::chrono::steady_clock::now();
        const bool decoded = !ThumbnailLoader::decodeThumbnail(file).isNull();
        {
            ThumbnailLoader loader;
            loader.load(quilkit::Uuid::random(), file, MediaKind::image);
            loader.load(quilkit::Uuid::random(), file, MediaKind::image);
        }
        return std::make_pair(decoded, std::chrono::steady_clock::now() - start);
    };
    // The same round on an ordinary TIFF of about as many bytes (uncompressed, 300 x 300 RGB)
    // measures this machine and build: a sanitizer build on a loaded machine took twice the two
    // seconds a quiet one is allowed. The loop must cost no more than ten such rounds.
    makeImage(dir.path() / "plain.tif", {.width = 300, .height = 300});
    ASSERT_TRUE(round(dir.path() / "plain.tif").first);
    const auto [plainDecoded, plain] = round(dir.path() / "plain.tif");
    ASSERT_TRUE(plainDecoded);
    const auto [loopDecoded, looping] = round(dir.path() / "loop.tif");
    EXPECT_FALSE(loopDecoded);
    EXPECT_LT(looping, std::max<std::chrono::steady_clock::duration>(10 * plain, std::chrono::seconds(2)))
        << "an ordinary TIFF's round took " << std::chrono::duration<double>(plain).count() << " s";
}

TEST(ThumbnailLoaderTest, FitsTheLongestSideWithoutEnlarging) {
    EXPECT_EQ(ThumbnailLoader::fittedSize(100, 200, 96), QSize(48, 96));
    EXPECT_EQ(ThumbnailLoader::fittedSize(4000, 3000, 96), QSize(96, 72));
    EXPECT_EQ(ThumbnailLoader::fittedSize(40, 30, 96), QSize(40, 30));
    EXPECT_EQ(ThumbnailLoader::fittedSize(5000, 3, 96), QSize(96, 1));
}

TEST_F(WorkspaceViewTest, RowsShowEachStatus) {
    const auto model = makeModel();
    MediaJob converting0 = job("zero.jpg", MediaKind::image, JobStatus::converting(0));
    MediaJob converting = job("eighth.jpg", MediaKind::image, JobStatus::converting(0.125));
    MediaJob done = job("done.jpg");
    done.status = JobStatus::completed(result(done, 1000, 250));
    MediaJob grew = job("grew.jpg");
    grew.status = JobStatus::completed(result(grew, 100, 150));
    model->setJobs({job("waiting.mov", MediaKind::video), converting0, converting, done, grew,
                    job("broken.jpg", MediaKind::image, JobStatus::failed("Broken file")),
                    job("stopped.wav", MediaKind::audio, JobStatus::cancelled()),
                    job("looking.jpg", MediaKind::image, JobStatus::inspecting(), std::nullopt)});
    JobQueueView queue(*model);
    show(queue, {760, 900});
    const auto& rows = queue.rows();
    ASSERT_EQ(rows.size(), 8u);
    const auto child = [](JobRowView* row, const char* name) { return row->findChild<QWidget*>(name); };
    const auto pill = [](JobRowView* row) {
        auto* label = row->findChild<quilconvert::CapsuleLabel*>("statusPill");
        return label->isVisible() ? label->text() : QString();
    };
    const auto text = [](JobRowView* row, const char* name) {
        return row->findChild<quilconvert::CapsuleLabel*>(name)->text();
    };

    EXPECT_EQ(pill(rows[0]), "Queued");
    EXPECT_FALSE(child(rows[0], "progressBar")->isVisible());
    EXPECT_EQ(rows[0]->findChild<quilconvert::CapsuleLabel*>("formatBadge")->text(), "MOV JPG");

    EXPECT_DOUBLE_EQ(rows[1]->findChild<quilconvert::ProgressLine*>("progressBar")->value(), 0.02);
    EXPECT_DOUBLE_EQ(rows[2]->findChild<quilconvert::ProgressLine*>("progressBar")->value(), 0.125);
    EXPECT_EQ(text(rows[1], "progressLabel"), "0%");
    EXPECT_EQ(text(rows[2], "progressLabel"), "13%");
    EXPECT_EQ(pill(rows[1]), "");

    EXPECT_TRUE(child(rows[3], "revealButton")->isVisible());
    EXPECT_EQ(text(rows[3], "savingsBadge"), "-75%");
    EXPECT_EQ(text(rows[3], "resultSizes"), "1.0 KB 250 B");
    EXPECT_EQ(text(rows[4], "savingsBadge"), "+50%");

    EXPECT_EQ(pill(rows[5]), "Failed");
    EXPECT_EQ(rows[5]->findChild<quilconvert::ElidedLabel*>("failureMessage")->text(), "Broken file");
    EXPECT_FALSE(child(rows[5], "revealButton")->isVisible());
    EXPECT_EQ(pill(rows[6]), "Cancelled");
    EXPECT_TRUE(child(rows[7], "spinner")->isVisible());
    EXPECT_EQ(rows[7]->findChild<QLabel*>("metadataLine")->text(), "Inspecting...");
    EXPECT_EQ(rows[6]->thumbnail()->symbolName(), "waveform");
    EXPECT_EQ(rows[0]->thumbnail()->symbolName(), "film");
    for (JobRowView* row : rows) {
        EXPECT_TRUE(child(row, "removeButton")->isVisible());
    }

    model->setLanguage(QuilLanguage::tr);
    EXPECT_EQ(pill(rows[0]), "Bekliyor");
    EXPECT_EQ(queue.findChild<quilconvert::ElidedLabel*>("queueTitle")->text(), "Dönüştürme Kuyruğu (8)");
}

TEST_F(WorkspaceViewTest, ARowWhoseFileCannotBeInspectedSaysSoInsteadOfInspecting) {
    const auto model = makeModel();
    JobQueueView queue(*model);
    show(queue, {760, 400});
    model->addFiles({file("unreadable-notes.mp4")}, false, std::nullopt);
    ASSERT_EQ(queue.rows().size(), 1u);
    auto* line = queue.rows()[0]->findChild<QLabel*>("metadataLine");
    const QColor waiting = line->palette().color(QPalette::WindowText);
    ASSERT_TRUE(waitUntil([&] { return line->text() != "Inspecting..."; }));
    EXPECT_TRUE(line->text().startsWith("Cannot read: ")) << line->text().toStdString();
    EXPECT_NE(line->palette().color(QPalette::WindowText), waiting) << "drawn as an error";
    EXPECT_EQ(queue.rows()[0]->findChild<quilconvert::CapsuleLabel*>("statusPill")->text(), "Queued");
    model->setLanguage(QuilLanguage::tr);
    EXPECT_TRUE(line->text().startsWith(QString::fromUtf8("Okunamadı: "))) << line->text().toStdString();

    // Converted, it fails for the same reason: the row gives the reason once, on the failure line.
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return model->jobs()[0].status.kind() == JobStatus::Kind::failed; }));
    EXPECT_EQ(queue.rows()[0]->findChild<quilconvert::CapsuleLabel*>("statusPill")->text(), "Hata");
    EXPECT_EQ(line->text(), QString::fromUtf8("Okunamadı"));
    EXPECT_TRUE(queue.rows()[0]->findChild<QWidget*>("failureMessage")->isVisibleTo(queue.rows()[0]));
}

// Films and sounds both wear ".ogg": until the inspection answers, the row shows neither a kind's
// symbol nor a target; then the one the file is. A name of one kind only shows it at once.
TEST_F(WorkspaceViewTest, ARowClaimsAKindOnlyOnceItIsKnown) {
    struct Case {
        const char* name;
        const char* symbolAtOnce;
        const char* badgeAtOnce;
        const char* symbol;
        const char* badge;
    };
    for (const Case& c : {Case{"film-a.ogg", "doc.text.magnifyingglass", "OGG", "film", "OGG H.264"},
                          Case{"song.ogg", "doc.text.magnifyingglass", "OGG", "waveform", "OGG M4A"},
                          Case{"unreadable-a.ogg", "doc.text.magnifyingglass", "OGG", "waveform", "OGG M4A"},
                          Case{"song.mp3", "waveform", "MP3 M4A", "waveform", "MP3 M4A"}}) {
        SCOPED_TRACE(c.name);
        const auto model = makeModel();
        JobQueueView queue(*model);
        show(queue, {760, 400});
        model->addFiles({file(c.name)}, false, std::nullopt);
        ASSERT_EQ(queue.rows().size(), 1u);
        JobRowView* row = queue.rows()[0];
        const auto badge = [&] { return row->findChild<quilconvert::CapsuleLabel*>("formatBadge")->text().toStdString(); };
        const auto symbol = [&] { return row->thumbnail()->symbolName().toStdString(); };
        // The inspection's answer comes through the event loop, so this is before it.
        EXPECT_EQ(symbol(), c.symbolAtOnce);
        EXPECT_EQ(badge(), c.badgeAtOnce);
        const quilkit::Uuid id = model->jobs().front().id();
        ASSERT_TRUE(waitUntil([&] { return !model->isKindPending(id); }));
        EXPECT_EQ(symbol(), c.symbol);
        EXPECT_EQ(badge(), c.badge);
    }
}

TEST_F(WorkspaceViewTest, AnEventRepaintsItsOwnRowOnly) {
    const auto model = makeModel();
    model->addFiles({file("b.jpg"), file("hold-a.jpg")}, false, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model->jobs().size() == 2 && model->jobs()[1].metadata.has_value(); }));
    JobQueueView queue(*model);
    show(queue, {700, 400});
    struct PaintCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } first, second;
    queue.rows()[0]->installEventFilter(&first);
    queue.rows()[1]->installEventFilter(&second);

    // The first job completes; the second reports a progress value, then holds.
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    ASSERT_TRUE(waitUntil([&] { return model->jobs()[1].status.kind() == JobStatus::Kind::converting; }));
    EXPECT_DOUBLE_EQ(queue.rows()[1]->findChild<quilconvert::ProgressLine*>("progressBar")->value(), 0.5);
    // Let the earlier repaints land, however slow the machine.
    for (int before = -1; before != first.count + second.count;) {
        before = first.count + second.count;
        QTest::qWait(150);
    }
    first.count = second.count = 0;

    // The last row's completion repaints the last row alone.
    runner->release();
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
    QTest::qWait(50);
    EXPECT_TRUE(queue.rows()[1]->findChild<QWidget*>("revealButton")->isVisible());
    EXPECT_GT(second.count, 0);
    EXPECT_EQ(first.count, 0);
}

TEST_F(WorkspaceViewTest, HeaderCountsJobsAndOffersClearDoneOnlyAfterACompletion) {
    const auto model = makeModel();
    JobQueueView queue(*model);
    show(queue, {700, 400});
    auto* title = queue.findChild<quilconvert::ElidedLabel*>("queueTitle");
    auto* clearDone = queue.findChild<quilkit::QuilGlassButton*>("clearDoneButton");
    auto* clearAll = queue.findChild<quilkit::QuilGlassButton*>("clearAllButton");
    EXPECT_EQ(title->text(), "Conversion Queue (0)");
    EXPECT_FALSE(clearDone->isVisible());
    EXPECT_TRUE(clearAll->isVisible());

    MediaJob done = job("done.jpg");
    done.status = JobStatus::completed(result(done, 10, 5));
    model->setJobs({job("a.jpg"), done});
    EXPECT_EQ(title->text(), "Conversion Queue (2)");
    EXPECT_TRUE(clearDone->isVisible());
    QTest::mouseClick(clearDone, Qt::LeftButton);
    EXPECT_EQ(model->jobs().size(), 1u);
    EXPECT_FALSE(clearDone->isVisible());
    EXPECT_EQ(queue.rows().size(), 1u);
    QTest::mouseClick(clearAll, Qt::LeftButton);
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_TRUE(queue.rows().empty());
}

TEST_F(WorkspaceViewTest, ClickSelectsRevealGetsTheOutputAndRemoveDropsTheJob) {
    const auto model = makeModel();
    MediaJob done = job("done.jpg");
    done.status = JobStatus::completed(result(done, 10, 5, "/exports/done-converted.jpg"));
    model->setJobs({job("a.jpg"), done});
    model->setSelectedJobID(std::nullopt);
    JobQueueView queue(*model);
    show(queue, {700, 400});
    JobRowView* first = queue.rows()[0];
    JobRowView* second = queue.rows()[1];
    EXPECT_FALSE(first->isSelected());

    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() / 2, 5));
    EXPECT_EQ(model->selectedJobID(), first->jobID());
    EXPECT_TRUE(first->isSelected());
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(second->width() / 2, 5));
    EXPECT_TRUE(second->isSelected());
    EXPECT_FALSE(first->isSelected());
    // The selected row wears the accent border.
    const QImage picture = second->grab().toImage();
    const QColor edge = picture.pixelColor(second->width() / 2, 0);
    EXPECT_GT(edge.blue(), edge.red() + 40) << edge.name().toStdString();

    auto* reveal = second->findChild<quilkit::QuilGlassButton*>("revealButton");
    QTest::mouseClick(reveal, Qt::LeftButton, {}, reveal->rect().center());
    EXPECT_EQ(revealed, std::vector<fs::path>{"/exports/done-converted.jpg"});

    QTest::mouseClick(first->findChild<quilconvert::SymbolButton*>("removeButton"), Qt::LeftButton);
    ASSERT_EQ(model->jobs().size(), 1u);
    EXPECT_EQ(queue.rows().size(), 1u);
    EXPECT_EQ(queue.rows()[0]->jobID(), done.id());
}

TEST_F(WorkspaceViewTest, RowsShowAPicturedImageAndLongNamesOnOneLine) {
    const fs::path photo = makeImage(dir.path() / "a-very-long-name-that-never-fits-in-the-row-at-all-2024.png",
                                     {.width = 120, .height = 80});
    const auto model = makeModel();
    model->setJobs({MediaJob(quilkit::Uuid::random(), photo, MediaKind::image, MediaMetadata{.fileSizeBytes = 100},
                             model->currentOptions(MediaKind::image, std::nullopt), JobStatus::queued(),
                             std::chrono::system_clock::now())});
    JobQueueView queue(*model);
    show(queue, {460, 300});
    JobRowView* row = queue.rows().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row->thumbnail()->image().isNull(); }, waitMs));
    EXPECT_EQ(row->thumbnail()->image().size(), QSize(96, 64));
    const QString shown = row->findChild<quilconvert::ElidedLabel*>("jobName")->shownText();
    EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("2024.png"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains('\n'));
}

// Han and kana in a name fell back to a CJK face's Bold, the nearest face a semibold request
// finds where only Regular and Bold are installed: the name read as shouted beside the Latin ones.
// They are drawn one step lighter; the Latin letters keep the semibold they had.
TEST_F(WorkspaceViewTest, HanAndKanaInANameAreNoHeavierThanTheLatinBesideThem) {
    const auto model = makeModel();
    model->setJobs({job("夏の海辺の写真.jpg"), job("北京风景照片"), job("beach.jpg")});
    JobQueueView queue(*model);
    show(queue, {760, 400});
    // The ink of what a painter draws in `font`, or of a label as it paints itself.
    const auto inkOf = [](const QSize& size, const std::function<void(QPainter&)>& draw) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        draw(painter);
        painter.end();
        double ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                ink += qAlpha(image.pixel(x, y));
            }
        }
        return ink;
    };
    for (std::size_t index = 0; index < queue.rows().size(); ++index) {
        auto* name = queue.rows()[index]->findChild<quilconvert::ElidedLabel*>("jobName");
        const QString text = name->text();
        SCOPED_TRACE(text.toStdString());
        const QSize size = name->size();
        name->setColor(Qt::white);
        const auto drawn = [&](QFont::Weight weight) {
            return inkOf(size, [&](QPainter& painter) {
                QFont font = name->font();
                font.setWeight(weight);
                painter.setFont(font);
                painter.setPen(Qt::white);
                painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, text);
            });
        };
        const double shown = inkOf(size, [&](QPainter& painter) {
            name->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        });
        const double regular = drawn(QFont::Normal);
        const double bold = drawn(QFont::Bold);
        ASSERT_GT(shown, 0);
        if (index == 2) {
            EXPECT_NEAR(shown, drawn(QFont::DemiBold), drawn(QFont::DemiBold) * 0.02) << "Latin keeps its weight";
            continue;
        }
        if (bold < regular * 1.1) {
            GTEST_SKIP() << "no bold CJK face installed to tell the weights apart";
        }
        EXPECT_LT(shown, (regular + bold) / 2) << "regular " << regular << ", bold " << bold;
    }
}

// A long name showed cut short in a wide window with room to spare beside it, and nowhere whole.
TEST_F(WorkspaceViewTest, ALongNameUsesTheRoomItHasAndShowsWholeOnHover) {
    const std::string name = "a very long file name for a holiday photo taken at the beach in summer 2026.jpg";
    const auto model = makeModel();
    model->addFiles({file(name)}, false, std::nullopt);
    JobQueueView queue(*model);
    show(queue, {1400, 300});
    auto* label = queue.rows().front()->findChild<quilconvert::ElidedLabel*>("jobName");
    ASSERT_NE(label, nullptr);
    const auto hover = [&label] {
        // Qt fades a tooltip out; a new one is judged only once the last has gone.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(label, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(label->shownText(), QString::fromStdString(name)) << "wide: the whole name";
    EXPECT_EQ(hover(), QString()) << "nothing to add";

    queue.resize(460, 300);
    QCoreApplication::processEvents();
    ASSERT_TRUE(label->isElided()) << label->shownText().toStdString();
    EXPECT_EQ(hover(), QString::fromStdString(name)) << "narrow: the name whole on hover";

    // A name as long as a file name may be (255 bytes) is wider than a laptop's screen: on one
    // line its tip ran off the screen's edge. It wraps to the screen's width, losing no letter.
    std::string longest;
    while (longest.size() + 8 <= 255) {
        longest += longest.size() % 40 == 0 ? "Wide " : "WWW";
    }
    longest += ".jpg";
    model->addFiles({file(longest)}, false, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return queue.rows().size() == 2; }));
    settle();
    label = queue.rows().back()->findChild<quilconvert::ElidedLabel*>("jobName");
    const QString tip = hover();
    QString joined = tip;
    joined.remove(QLatin1Char('\n'));
    EXPECT_EQ(joined.remove(QLatin1Char(' ')), QString::fromStdString(longest).remove(QLatin1Char(' ')));
    const QFontMetrics metrics(QToolTip::font());
    const int screenWidth = label->screen()->availableGeometry().width();
    for (const QString& line : tip.split(QLatin1Char('\n'))) {
        EXPECT_LT(metrics.horizontalAdvance(line), screenWidth) << line.toStdString();
    }
    QToolTip::hideText();
}


// Counts the events of one type a widget receives.
struct EventCounter : QObject {
    EventCounter(QObject* watched, QEvent::Type type) : type(type) { watched->installEventFilter(this); }
    QEvent::Type type;
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == type ? 1 : 0;
        return false;
    }
};

std::vector<std::unique_ptr<EventCounter>> countEach(const std::vector<JobRowView*>& rows, QEvent::Type type) {
    std::vector<std::unique_ptr<EventCounter>> counters;
    for (JobRowView* row : rows) {
        counters.push_back(std::make_unique<EventCounter>(row, type));
    }
    return counters;
}

// A label that keeps its size needs a repaint, not its row laid out again: in a long batch every
// progress tick laid out the row, which moved the rows around it.
TEST(CapsuleLabelTest, AsksForLayoutOnlyWhenItsSizeChanges) {
    const QFont font = quilkit::quilFont(12, quilkit::QuilFontWeight::semibold, quilkit::QuilFontDesign::monospaced);
    const auto piece = [&](const char* text) { return quilconvert::CapsuleLabel::textPiece(text, font, Qt::white); };
    quilconvert::CapsuleLabel::Look wide;
    wide.minimumWidth = 80;
    struct Case {
        const char* name;
        quilconvert::CapsuleLabel::Look look;
        const char* before;
        const char* after;
        bool relayout;
    };
    const Case cases[] = {
        {"the same text", {}, "42%", "42%", false},
        {"a text as wide, in a label with a minimum width", wide, "42%", "43%", false},
        {"a longer text", {}, "42%", "100% done", true},
        {"a longer text past the minimum width", wide, "42%", "a text much wider than eighty pixels", true},
    };
    for (const Case& test : cases) {
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        auto* label = new quilconvert::CapsuleLabel(test.look, &row);
        layout->addWidget(label);
        label->setPieces({piece(test.before)});
        row.show();
        QApplication::processEvents();
        EventCounter requests(&row, QEvent::LayoutRequest);

        label->setPieces({piece(test.after)});
        QApplication::processEvents();
        EXPECT_EQ(requests.count > 0, test.relayout) << test.name;
        EXPECT_EQ(label->text(), test.after) << test.name;
    }
}

// Rows are placed by the queue itself: each under the one before, 10 apart, 14 from the edges,
// as wide as the list; a row that grows moves the rows below it and leaves those above alone.
TEST_F(WorkspaceViewTest, ARowThatGrowsMovesOnlyTheRowsBelowIt) {
    const auto model = makeModel();
    std::vector<MediaJob> jobs;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
        jobs.push_back(job(name));
    }
    model->setJobs(jobs);
    JobQueueView queue(*model);
    show(queue, {700, 900});
    const auto& rows = queue.rows();
    ASSERT_EQ(rows.size(), 5u);
    QWidget* column = queue.scrollArea()->widget();
    const auto expectStacked = [&](const char* when) {
        int top = 14;
        for (JobRowView* row : rows) {
            EXPECT_EQ(row->geometry().topLeft(), QPoint(14, top)) << when;
            EXPECT_EQ(row->width(), column->width() - 28) << when;
            EXPECT_GE(row->height(), row->minimumSizeHint().height()) << when;
            top = row->geometry().bottom() + 1 + 10;
        }
        // Tall enough to scroll to the last row and the margin under it.
        EXPECT_GE(column->height(), top - 10 + 14) << when;
    };
    expectStacked("queued");
    const int before = rows[2]->height();
    const auto moves = countEach(rows, QEvent::Move);
    const std::vector<QRect> was = {rows[0]->geometry(), rows[1]->geometry(), rows[3]->geometry(), rows[4]->geometry()};

    // The middle job fails with a message of two lines.
    jobs[2].status = JobStatus::failed(std::string(400, 'x') + " could not be read");
    model->setJobs(jobs);
    QApplication::processEvents();
    QApplication::processEvents();
    const int grown = rows[2]->height() - before;
    ASSERT_GT(grown, 0);
    expectStacked("one failed");
    EXPECT_EQ(rows[0]->geometry(), was[0]);
    EXPECT_EQ(rows[1]->geometry(), was[1]);
    EXPECT_EQ(moves[0]->count + moves[1]->count, 0);
    EXPECT_EQ(rows[3]->geometry(), was[2].translated(0, grown));
    EXPECT_EQ(rows[4]->geometry(), was[3].translated(0, grown));

    // The rows follow the list's width.
    queue.resize(520, 900);
    QApplication::processEvents();
    expectStacked("narrow");
}

// The list grows when a row out of sight grows; the rows in view stay as they were and are not
// drawn again. In a long batch that happened twice for every file.
TEST_F(WorkspaceViewTest, ARowGrowingOutOfSightRepaintsNoRowInView) {
    const auto model = makeModel();
    std::vector<MediaJob> jobs;
    for (int index = 0; index < 12; ++index) {
        jobs.push_back(job("photo-" + std::to_string(index) + ".jpg"));
    }
    model->setJobs(jobs);
    JobQueueView queue(*model);
    show(queue, {700, 400});
    const auto& rows = queue.rows();
    ASSERT_EQ(rows.size(), 12u);
    const QRect inView = queue.scrollArea()->viewport()->rect();
    ASSERT_TRUE(inView.contains(rows[0]->geometry()));
    ASSERT_FALSE(inView.intersects(rows[11]->geometry()));
    const auto paints = countEach(rows, QEvent::Paint);
    // Let the earlier repaints land, however slow the machine.
    for (int before = -1; before != paints[0]->count;) {
        before = paints[0]->count;
        QTest::qWait(150);
    }
    for (const auto& counter : paints) {
        counter->count = 0;
    }
    const int height = queue.scrollArea()->widget()->height();

    jobs[11].status = JobStatus::failed(std::string(400, 'x') + " could not be read");
    model->setJobs(jobs);
    QTest::qWait(150);
    ASSERT_GT(queue.scrollArea()->widget()->height(), height);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(paints[index]->count, 0) << "row " << index;
    }
}

// Refreshing a row whose look keeps its size (a new progress figure, a status shown again) lays
// out nothing: no row asks for layout, and none moves.
TEST_F(WorkspaceViewTest, AProgressTickLaysOutNoRow) {
    const auto model = makeModel();
    std::vector<MediaJob> jobs = {job("a.jpg"), job("b.jpg", MediaKind::image, JobStatus::converting(0.42)),
                                  job("c.jpg")};
    model->setJobs(jobs);
    JobQueueView queue(*model);
    show(queue, {700, 600});
    const auto& rows = queue.rows();
    ASSERT_EQ(rows.size(), 3u);
    const auto requests = countEach(rows, QEvent::LayoutRequest);
    const auto moves = countEach(rows, QEvent::Move);

    jobs[1].status = JobStatus::converting(0.43);
    model->setJobs(jobs);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(rows[1]->findChild<quilconvert::CapsuleLabel*>("progressLabel")->text(), "43%");
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(requests[index]->count, 0) << "row " << index;
        EXPECT_EQ(moves[index]->count, 0) << "row " << index;
    }
}

} // namespace
} // namespace quiltest

namespace quiltest {
namespace {

// The pieces of `parent` named in `names` that are shown, in window coordinates.
std::vector<std::pair<QString, QRect>> shownPieces(QWidget& window, QWidget& parent, std::initializer_list<const char*> names) {
    std::vector<std::pair<QString, QRect>> pieces;
    for (const char* name : names) {
        for (QWidget* piece : parent.findChildren<QWidget*>(name)) {
            if (piece->isVisible()) {
                pieces.emplace_back(name, QRect(piece->mapTo(&window, QPoint(0, 0)), piece->size()));
            }
        }
    }
    return pieces;
}

void expectApart(const std::vector<std::pair<QString, QRect>>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            EXPECT_FALSE(pieces[i].second.intersects(pieces[j].second))
                << pieces[i].first.toStdString() << " over " << pieces[j].first.toStdString();
        }
    }
}

// In the smallest window a small screen allows the queue pane is about 420 wide: a finished row
// squeezed its name to a bare "…" beside its sizes and buttons, and the header cut its title
// off mid-word while both clear buttons shortened their labels. Whatever the width and the
// language, the name keeps a readable share, the title and the buttons show whole and nothing
// lies over anything else; the status and the buttons go under the text when room is short. In
// the smallest window a 1366 x 768 screen at twice the scale allows, the buttons went under the
// title but the header kept the height of one line and cut them off under the divider; in
// Turkish their line was still a few pixels too wide, and "Tamamlananı Temizle" lost its end.
// Once they went under the title there, in Turkish, the rows kept about 20 points: not one row
// could be seen. The buttons stay beside the title, which gives up its middle (whole on hover),
// and the first row shows under the header.
TEST_F(WorkspaceViewTest, ANarrowQueueKeepsNamesTitleAndButtonsReadable) {
    const auto model = makeModel();
    MediaJob done = job("Screenshot 2026-12-14 at 10.45.33 with a long name.png");
    done.status = JobStatus::completed(result(done, 212'400, 101'900));
    MediaJob converting = job("holiday video with a rather long descriptive file name.mp4", MediaKind::video,
                              JobStatus::converting(0.4),
                              MediaMetadata{.fileSizeBytes = 46'000'000, .width = 1920, .height = 1080,
                                            .durationSeconds = 60, .codecSummary = "H.264 / AAC"});
    model->setJobs({done, converting, job("broken.jpg", MediaKind::image, JobStatus::failed("Broken file")),
                    job("a long name for a waiting photo from the beach.jpg"),
                    job("stopped.wav", MediaKind::audio, JobStatus::cancelled())});
    // The title and the buttons readable inside the header, and the header clear of the rows: the
    // title keeps its first letters and its count, "Clear All" is whole, and "Clear Done" keeps
    // at least its first letters (whole on hover).
    const auto expectHeaderWhole = [](JobQueueView& queue, int width) {
        auto* title = queue.findChild<QWidget*>("queueTitle");
        auto* elided = qobject_cast<quilconvert::ElidedLabel*>(title);
        ASSERT_NE(elided, nullptr);
        if (elided->isElided()) {
            const QString shown = elided->shownText();
            const QString count = QStringLiteral(" (%1)").arg(queue.rows().size());
            EXPECT_TRUE(shown.contains(QStringLiteral("\u2026"))) << shown.toStdString();
            EXPECT_TRUE(shown.startsWith(elided->text().left(5))) << "the title's start, not " << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(count)) << "the count, not " << shown.toStdString();
            EXPECT_LE(elided->fontMetrics().horizontalAdvance(shown), elided->width());
            EXPECT_TRUE(elided->toolTip().isEmpty()) << "whole on hover";
        }
        for (const char* name : {"queueTitle", "clearDoneButton", "clearAllButton"}) {
            auto* piece = queue.findChild<QWidget*>(name);
            ASSERT_TRUE(piece->isVisible()) << name;
            if (auto* button = qobject_cast<quilkit::QuilGlassButton*>(piece); button != nullptr) {
                const bool mayShorten = std::string_view(name) == "clearDoneButton";
                const qreal firstLetters = QFontMetricsF(button->labelFont()).horizontalAdvance(button->text().left(5) + "\u2026");
                EXPECT_GE(piece->width(), mayShorten ? firstLetters + 2 * quilkit::QuilGlassButton::horizontalPadding
                                                     : piece->sizeHint().width())
                    << name << " is readable";
                EXPECT_TRUE(button->toolTip().isEmpty()) << "whole on hover";
            }
            EXPECT_GE(piece->height(), piece->sizeHint().height()) << name << " is whole in a queue " << queue.height() << " high";
            EXPECT_GE(piece->mapTo(&queue, QPoint(0, 0)).x(), 0) << name;
            EXPECT_LE(piece->mapTo(&queue, QPoint(piece->width(), 0)).x(), width) << name;
            QWidget* header = piece->parentWidget();
            EXPECT_TRUE(header->rect().contains(QRect(piece->mapTo(header, QPoint(0, 0)), piece->size())))
                << name << " inside the header";
            EXPECT_TRUE(queue.rect().contains(QRect(header->mapTo(&queue, QPoint(0, 0)), header->size())))
                << "the header inside the queue";
        }
        expectApart(shownPieces(queue, queue, {"queueTitle", "clearDoneButton", "clearAllButton", "queueScroll"}));
    };
    // Narrower than the metadata line, its row cut it off mid-letter without a sign; it ends in a
    // "…" instead, whole on hover.
    const auto expectMetadataFits = [](JobRowView& row) {
        auto* metadata = row.findChild<QLabel*>("metadataLine");
        SCOPED_TRACE(metadata->text().toStdString());
        EXPECT_LE(metadata->fontMetrics().horizontalAdvance(metadata->text()), metadata->width()) << "fits";
        if (!metadata->toolTip().isEmpty()) {
            EXPECT_TRUE(metadata->text().endsWith(QStringLiteral("…")));
            EXPECT_TRUE(metadata->toolTip().startsWith(metadata->text().chopped(1)));
        }
    };
    for (const QuilLanguage language : {QuilLanguage::en, QuilLanguage::tr, QuilLanguage::ar}) {
        model->setLanguage(language);
        // The whole workspace in the smallest window a 1366 x 768 screen at twice the scale allows,
        // with and without the height of a menu bar above it.
        for (const QSize size : {QSize(667, 336), QSize(667, 306)}) {
            SCOPED_TRACE(model->language().rawValue() + " in a workspace of " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            // Inside a window, as the window's minimum on such a screen is below the workspace's own.
            QWidget window;
            window.setLayoutDirection(language == QuilLanguage::ar ? Qt::RightToLeft : Qt::LeftToRight);
            show(window, {1140, 730});
            auto& workspace = *new quilconvert::MainWorkspaceView(*model, &window);
            workspace.setGeometry(QRect(QPoint(0, 0), size));
            workspace.show();
            settle();
            JobQueueView& queue = *workspace.jobQueue();
            ASSERT_TRUE(queue.isVisible());
            expectHeaderWhole(queue, queue.width());
            for (JobRowView* row : queue.rows()) {
                expectMetadataFits(*row);
            }
            // The buttons on the title's line, and at least the first row's name in the list.
            auto* title = queue.findChild<QWidget*>("queueTitle");
            auto* clearAll = queue.findChild<QWidget*>("clearAllButton");
            EXPECT_LT(clearAll->mapTo(&queue, QPoint(0, 0)).y(), title->mapTo(&queue, QPoint(0, title->height())).y())
                << "the buttons beside the title";
            auto* scroll = queue.findChild<QScrollArea*>("queueScroll");
            auto* name = queue.rows().front()->findChild<QWidget*>("jobName");
            const QRect shown(name->mapTo(scroll->viewport(), QPoint(0, 0)), name->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                << "a name at " << shown.y() << " in a list " << scroll->viewport()->height() << " high";
        }
        for (const int width : {900, 640, 560, 480, 420, 330}) {
            SCOPED_TRACE(model->language().rawValue() + " at " + std::to_string(width));
            JobQueueView queue(*model);
            queue.setLayoutDirection(language == QuilLanguage::ar ? Qt::RightToLeft : Qt::LeftToRight);
            show(queue, {width, 900});
            QTest::qWait(20);

            expectHeaderWhole(queue, width);

            for (JobRowView* row : queue.rows()) {
                auto* name = row->findChild<quilconvert::ElidedLabel*>("jobName");
                SCOPED_TRACE(name->text().toStdString());
                EXPECT_GE(name->shownText().size(), std::min<qsizetype>(name->text().size(), 12))
                    << "shows " << name->shownText().toStdString();
                // The metadata line is whole wherever the row can hold it.
                auto* metadata = row->findChild<QLabel*>("metadataLine");
                if (width >= 420) {
                    EXPECT_GE(metadata->width(), metadata->sizeHint().width()) << metadata->text().toStdString();
                    EXPECT_TRUE(metadata->toolTip().isEmpty());
                }
                expectMetadataFits(*row);
                expectApart(shownPieces(queue, *row,
                                        {"jobName", "formatBadge", "metadataLine", "statusPill", "progressLabel",
                                         "resultSizes", "savingsBadge", "revealButton", "removeButton"}));
                for (QWidget* piece : row->findChildren<QWidget*>()) {
                    if (piece->isVisible() && piece->parentWidget() == row) {
                        EXPECT_TRUE(row->rect().contains(piece->geometry())) << piece->objectName().toStdString() << " inside";
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace quiltest
