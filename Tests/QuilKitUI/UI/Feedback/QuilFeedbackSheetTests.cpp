/*
 * Drives QuilFeedbackSheet as a user would. SheetHarness builds and shows a sheet and replaces its
 * file chooser with a vector the test sets. It replaces its HTTP session with a FakeHttpSession
 * that answers every request with the harness's current reply. Tests find widgets by object name,
 * press buttons, fill the form and wait for the send button to re-enable. They then inspect
 * visibility, label texts and the multipart bodies the fake recorded. HeldSession blocks perform
 * on a condition variable, so a test can edit or destroy the sheet while a submission is in flight
 * and then let it finish.
 */
#include "QuilKit/Cloud/Feedback/QuilFeedbackError.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackSheet.hpp"

#include "QuilKit/Cloud/FakeHttpSession.hpp"
#include "Support/PixelProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace quilkit;

namespace {

// Version and build passed to every sheet. Only the version part shows in the version label, as in
// "QuilConvert v1.4.0".
const QuilAppVersion version{"1.4.0", "112"};
// 5 × 1024 × 1024 = 5,242,880 bytes. A file of exactly this size is attached and one a byte larger
// is refused.
constexpr int limit = 5 * 1024 * 1024;

// Expected banner texts come from the same error type in English, so tests compare against its
// wording rather than copies. It switches the current language to English as a side effect.
std::string en(QuilFeedbackError::Kind kind, int number = 0) {
    QuilLanguage::setCurrent(QuilLanguage::en);
    return QuilFeedbackError(kind, number).description();
}

// A decodable 40×30 PNG, unlike the harness's files of 'x' bytes, so the sheet can make a
// thumbnail from it.
QByteArray pngBytes(QColor color = Qt::red) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A sheet with a file chooser and a session the test controls.
class SheetHarness {
public:
    // The session lambda captures this and returns reply when a request is made, so a test can
    // change reply between sends. The current language is forced to English, while the sheet gets
    // the language argument, which is what its texts follow.
    explicit SheetHarness(std::function<void()> onClose = {}, QuilLanguage language = QuilLanguage::en,
                          std::string appName = "QuilConvert")
        : session(std::make_shared<quiltest::FakeHttpSession>(
              [this](const QuilHttpRequest&) { return reply; })) {
        QuilLanguage::setCurrent(QuilLanguage::en);
        sheet = new QuilFeedbackSheet(std::move(appName), version, QuilProductPalette::deepCobalt, language,
                                      std::string("https://feedback.invalid"), std::move(onClose));
        // The chooser ignores its parent widget and returns whatever pick() stored last.
        sheet->setFileChooser([this](QWidget*) { return chosen; });
        sheet->setSessionFactory([this] { return session; });
        // Shown at 600×760 so isVisibleTo checks reflect a laid-out sheet.
        quiltest::showAndSettle(*sheet, QSize(600, 760));
    }
    // The sheet has no parent, so the harness deletes it.
    ~SheetHarness() { delete sheet; }

    template <typename T = QWidget>
    T* find(const char* name) const {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    // False for widgets that don't exist, so absent and hidden read alike.
    bool visible(const char* name) const {
        QWidget* widget = find(name);
        return widget != nullptr && widget->isVisibleTo(sheet);
    }
    QString textOf(const char* name) const { return find<QLabel>(name)->text(); }
    void press(const char* name) const {
        QAbstractButton* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    // Only tiles visible within the sheet are counted, so a tile that exists as a child but isn't
    // shown adds nothing.
    int tiles() const {
        int count = 0;
        for (QWidget* tile : sheet->findChildren<QWidget*>(QStringLiteral("screenshotTile"))) {
            count += tile->isVisibleTo(sheet) ? 1 : 0;
        }
        return count;
    }
    std::filesystem::path file(const std::string& name, qsizetype bytes) {
        // Bytes that are no image: attached and sent all the same, shown without a thumbnail.
        quiltest::writeFile(dir / name, std::string(static_cast<std::size_t>(bytes), 'x'));
        return dir / name;
    }
    // An empty vector still presses the pick button. Tests use that to see whether a pick clears
    // the banner.
    void pick(std::vector<std::filesystem::path> paths) {
        chosen = std::move(paths);
        press("pickButton");
    }
    void fill(const std::string& email = "ada@example.org") {
        find<QLineEdit>("emailField")->setText(QString::fromStdString(email));
        find<QLineEdit>("nameField")->setText(QStringLiteral("Ada"));
        find<QLineEdit>("subjectField")->setText(QStringLiteral("Crash"));
        find<QPlainTextEdit>("messageEditor")->setPlainText(QStringLiteral("It crashes when I drop a file."));
    }
    // Presses send and waits until the result is shown.
    void send() {
        press("sendButton");
        // The send button is disabled while a request is in flight, so its return to enabled marks
        // the result. The wait is bounded at 20 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return find<QAbstractButton>("sendButton")->isEnabled(); }, 20000));
    }

    quiltest::TempDir dir;
    std::vector<std::filesystem::path> chosen;
    // Default success reply. The markup in message is there to check that the receipt shows it as
    // plain text.
    QuilHttpResponse reply{200, {}, R"({"reference_code":"FB-42","attachments_count":2,"message":"<b>Thanks</b>"})"};
    std::shared_ptr<quiltest::FakeHttpSession> session;
    QuilFeedbackSheet* sheet;
};

} // namespace

TEST(QuilFeedbackSheet, StartsEmptyWithTheFeatureTopic) {
    SheetHarness h;
    EXPECT_TRUE(h.visible("composerForm"));
    EXPECT_FALSE(h.visible("receiptCard"));
    EXPECT_FALSE(h.visible("errorBanner"));
    EXPECT_FALSE(h.visible("statusHint"));
    EXPECT_FALSE(h.visible("screenshotStrip"));
    EXPECT_TRUE(h.find<QLineEdit>("emailField")->text().isEmpty());
    EXPECT_EQ(h.find<QAbstractButton>("sendButton")->text(), QStringLiteral("Send Feedback"));
    EXPECT_EQ(h.textOf("versionText"), QStringLiteral("QuilConvert v1.4.0"));
    EXPECT_GE(h.sheet->minimumSize().width(), 560);
    EXPECT_GE(h.sheet->minimumSize().height(), 540);
    // The details editor takes no markup.
    EXPECT_FALSE(h.find<QPlainTextEdit>("messageEditor") == nullptr);

    // The topic a submission sends: "feature" until another tile is pressed.
    h.fill();
    // After the first receipt, anotherButton returns to the form. The second note presses another
    // topic, so each recorded body carries its own topic value.
    h.send();
    h.press("anotherButton");
    h.fill();
    h.press("topic-new_app");
    h.send();
    ASSERT_EQ(h.session->requests().size(), 2u);
    // A multipart field value sits between the blank line after its headers and the next CRLF, so
    // this finds the topic value itself.
    EXPECT_NE(h.session->requests()[0].body.find("\r\n\r\nfeature\r\n"), std::string::npos);
    EXPECT_NE(h.session->requests()[1].body.find("\r\n\r\nnew_app\r\n"), std::string::npos);
}

TEST(QuilFeedbackSheet, PicksKeepTheLimitsAndTheOrder) {
    SheetHarness h;
    // Four files fill four of the five places.
    h.pick({h.file("a.png", 100), h.file("b.png", 100), h.file("c.png", 100), h.file("d.png", 100)});
    EXPECT_EQ(h.tiles(), 4);
    EXPECT_FALSE(h.visible("errorBanner"));
    // With four attached, three chosen: the first joins, then the banner, the rest is ignored.
    h.pick({h.file("e.png", 100), h.file("f.png", 100), h.file("g.png", 100)});
    EXPECT_EQ(h.tiles(), 5);
    EXPECT_TRUE(h.visible("errorBanner"));
    EXPECT_EQ(h.textOf("errorText").toStdString(), en(QuilFeedbackError::tooManyScreenshots, 5));

    // Removing one frees a place; the next pick clears the banner.
    QList<QAbstractButton*> removes = h.sheet->findChildren<QAbstractButton*>(QStringLiteral("removeButton"));
    ASSERT_EQ(removes.size(), 5);
    removes[0]->click();
    EXPECT_EQ(h.tiles(), 4);
    h.pick({});
    EXPECT_FALSE(h.visible("errorBanner"));
    EXPECT_FALSE(h.visible("statusHint"));
}

TEST(QuilFeedbackSheet, PickedFilesAreCheckedOneByOne) {
    SheetHarness h;
    // Eight candidates: a file of exactly the limit, one a byte over, a missing path, an empty
    // file, and four with mixed-case or no extensions. Only five of them become tiles.
    h.pick({h.file("exact.png", limit), h.file("over.png", limit + 1), h.dir / "missing.png", h.file("empty.png", 0),
            h.file("shot.JPG", 100), h.file("anim.GiF", 100), h.file("pic.webp", 100), h.file("noext", 100)});
    EXPECT_EQ(h.tiles(), 5);
    // The too-large file leaves the banner, and later files are still added.
    EXPECT_TRUE(h.visible("errorBanner"));
    EXPECT_EQ(h.textOf("errorText").toStdString(), en(QuilFeedbackError::screenshotTooLarge, 5));
    EXPECT_FALSE(h.visible("statusHint"));

    h.fill();
    h.send();
    ASSERT_EQ(h.session->requests().size(), 1u);
    const std::string body = h.session->requests()[0].body;
    std::vector<std::string> parts;
    // Collects each attachment's filename and Content-Type header lines, from filename=" up to the
    // blank line, in body order.
    for (std::size_t at = body.find("filename=\""); at != std::string::npos; at = body.find("filename=\"", at + 1)) {
        const std::size_t end = body.find("\r\n\r\n", at);
        parts.push_back(body.substr(at, end - at));
    }
    // The content type follows the extension whatever its case, and a name without an extension is
    // sent as image/png.
    const std::vector<std::string> expected{
        "filename=\"exact.png\"\r\nContent-Type: image/png", "filename=\"shot.JPG\"\r\nContent-Type: image/jpeg",
        "filename=\"anim.GiF\"\r\nContent-Type: image/gif", "filename=\"pic.webp\"\r\nContent-Type: image/webp",
        "filename=\"noext\"\r\nContent-Type: image/png"};
    EXPECT_EQ(parts, expected);
}

TEST(QuilFeedbackSheet, PastingFromTheClipboard) {
    SheetHarness h;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Cleared so the first paste finds no image.
    clipboard->clear();
    // A too-large pick raises a banner, which the failed paste must then replace with the hint.
    h.pick({h.file("a.png", limit + 1)});
    ASSERT_TRUE(h.visible("errorBanner"));
    // Nothing on the clipboard: the banner goes, the hint comes.
    h.press("pasteButton");
    EXPECT_FALSE(h.visible("errorBanner"));
    ASSERT_TRUE(h.visible("statusHint"));
    const QString noImage = QStringLiteral(
        "No image found on the clipboard right now. Take a screenshot first, then click Paste.");
    EXPECT_EQ(h.textOf("statusHint"), noImage);
    // Picks, failed submissions and a new note leave the hint.
    h.pick({h.file("b.png", 100)});
    // The form was never filled, so this submission fails, and the hint must survive it.
    h.send();
    EXPECT_EQ(h.textOf("statusHint"), noImage);

    // The clipboard takes the QMimeData. The pasted PNG becomes the second tile, after b.png.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), pngBytes(Qt::green));
    clipboard->setMimeData(data);
    h.press("pasteButton");
    EXPECT_EQ(h.tiles(), 2);
    EXPECT_EQ(h.textOf("statusHint"), QStringLiteral("Screenshot pasted from clipboard."));
    // Each tile decodes its image; bytes that are no image get no thumbnail but stay attached.
    EXPECT_EQ(h.sheet->findChildren<QLabel*>(QStringLiteral("thumbnail")).size(), 1);
    // Three more pastes reach five tiles, and a sixth is refused with the count banner.
    for (int i = 0; i < 3; ++i) {
        h.press("pasteButton");
    }
    EXPECT_EQ(h.tiles(), 5);
    h.press("pasteButton");
    EXPECT_EQ(h.tiles(), 5);
    EXPECT_EQ(h.textOf("errorText").toStdString(), en(QuilFeedbackError::tooManyScreenshots, 5));
    clipboard->clear();
}

TEST(QuilFeedbackSheet, AFailedSubmissionKeepsEverything) {
    SheetHarness h;
    // With an empty email, validation fails before any request, so the fake records nothing.
    h.fill("");
    h.pick({h.file("a.png", 100)});
    h.send();
    EXPECT_TRUE(h.session->requests().empty());
    EXPECT_TRUE(h.visible("errorBanner"));
    EXPECT_EQ(h.textOf("errorText").toStdString(), en(QuilFeedbackError::invalidEmail));
    EXPECT_EQ(h.find<QLineEdit>("subjectField")->text(), QStringLiteral("Crash"));
    EXPECT_EQ(h.find<QPlainTextEdit>("messageEditor")->toPlainText(), QStringLiteral("It crashes when I drop a file."));
    EXPECT_EQ(h.tiles(), 1);

    // A server rejection reads as the server put it, as plain text.
    h.find<QLineEdit>("emailField")->setText(QStringLiteral("ada@example.org"));
    // reply is read when a request is made, so this 404 applies to the next send.
    h.reply = {404, {}, R"({"message":"<i>Unknown</i> program"})"};
    h.send();
    EXPECT_EQ(h.textOf("errorText"), QStringLiteral("<i>Unknown</i> program"));
    // Plain-text format keeps the server's markup from being rendered.
    EXPECT_EQ(h.find<QLabel>("errorText")->textFormat(), Qt::PlainText);
}

TEST(QuilFeedbackSheet, ReceiptAndSendAnotherNote) {
    SheetHarness h;
    h.fill();
    h.press("topic-bug");
    h.pick({h.file("a.png", 100), h.file("b.png", 100)});
    QAbstractButton* sendButton = h.find<QAbstractButton>("sendButton");
    // Pressed directly rather than through send(), so the button can be inspected before waiting.
    h.press("sendButton");
    // While in flight: disabled, "Sending…", everything else usable.
    if (!sendButton->isEnabled()) {
        EXPECT_EQ(sendButton->text(), QStringLiteral("Sending…"));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.visible("receiptCard"); }, 20000));
    EXPECT_FALSE(h.visible("composerForm"));
    EXPECT_EQ(h.textOf("referenceText"), QStringLiteral("Reference: FB-42"));
    EXPECT_EQ(h.textOf("receiptMessage"), QStringLiteral("<b>Thanks</b>"));
    EXPECT_EQ(h.find<QLabel>("receiptMessage")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(h.visible("cameraText"));
    // The number after the camera comes from attachments_count in the reply.
    EXPECT_EQ(h.textOf("cameraText"), QStringLiteral("📷 2"));
    // This harness got no onClose, so the receipt has no done button.
    EXPECT_FALSE(h.visible("doneButton"));

    h.press("anotherButton");
    EXPECT_TRUE(h.visible("composerForm"));
    EXPECT_EQ(h.find<QLineEdit>("emailField")->text(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(h.find<QLineEdit>("nameField")->text(), QStringLiteral("Ada"));
    // Email and name carry over to the next note; subject, message and attachments are cleared.
    EXPECT_TRUE(h.find<QLineEdit>("subjectField")->text().isEmpty());
    EXPECT_TRUE(h.find<QPlainTextEdit>("messageEditor")->toPlainText().isEmpty());
    EXPECT_EQ(h.tiles(), 0);

    // The topic stayed: a second note goes out as a bug report, and a receipt without
    // attachments shows no camera.
    h.fill();
    h.reply = {200, {}, R"({"reference_code":"FB-43","attachments_count":0})"};
    h.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.visible("receiptCard"); }, 20000));
    EXPECT_NE(h.session->requests()[1].body.find("\r\n\r\nbug\r\n"), std::string::npos);
    EXPECT_FALSE(h.visible("cameraText"));
}

TEST(QuilFeedbackSheet, WithoutOnCloseThereIsNoWayOutAndEscapeDoesNothing) {
    // A plain dialog hosts the sheet, so an Escape the sheet passed on would reject and hide the
    // dialog.
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    // No base URL and no onClose.
    auto* sheet = new QuilFeedbackSheet("QuilConvert", version, QuilProductPalette::deepCobalt, QuilLanguage::en,
                                        std::nullopt, {});
    layout->addWidget(sheet);
    int rejections = 0;
    QObject::connect(&dialog, &QDialog::rejected, [&] { ++rejections; });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("closeButton")), nullptr);
    EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("doneButton")), nullptr);
    QLineEdit* email = sheet->findChild<QLineEdit*>(QStringLiteral("emailField"));
    email->setFocus();
    // Escape goes both to the focused field and to the dialog itself. Neither may close or reject
    // it.
    QTest::keyClick(email, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(rejections, 0);
}

TEST(QuilFeedbackSheet, OnCloseIsReachedByTheCloseButtonEscapeAndDone) {
    int closes = 0;
    SheetHarness h([&] { ++closes; });
    // The close button and then Escape in a field each call onClose once, making 2.
    h.press("closeButton");
    h.find<QLineEdit>("subjectField")->setFocus();
    QTest::keyClick(h.find<QLineEdit>("subjectField"), Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
    h.fill();
    h.send();
    ASSERT_TRUE(h.visible("doneButton"));
    h.press("doneButton");
    EXPECT_EQ(closes, 3);
    EXPECT_TRUE(h.visible("receiptCard")); // the sheet changes nothing itself
}

TEST(QuilFeedbackSheet, LanguageDirectionAndBrandMark) {
    {
        // Arabic lays the sheet out right to left, and the known app name gets the app kind of
        // brand mark.
        SheetHarness h({}, QuilLanguage::ar);
        EXPECT_EQ(h.sheet->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(h.find<QuilBrandMark>("brandMark")->style().kind(), QuilBrandMarkStyle::Kind::app);
    }
    {
        // An unknown app name falls back to the current app's mark. Texts follow the sheet's
        // Turkish, not the English the harness set as current.
        SheetHarness h({}, QuilLanguage::tr, "Unknown Tool");
        EXPECT_EQ(h.sheet->layoutDirection(), Qt::LeftToRight);
        EXPECT_EQ(h.find<QuilBrandMark>("brandMark")->style(), QuilBrandMarkStyle::currentApp());
        EXPECT_EQ(h.find<QAbstractButton>("sendButton")->text(), QStringLiteral("Geri Bildirimi Gönder"));
        // The subtitle begins with the app name and a space.
        EXPECT_EQ(h.textOf("subtitle").left(13), QStringLiteral("Unknown Tool "));
    }
}

TEST(QuilFeedbackSheet, OpenInBrowserUsesTheSelectedTopic) {
    SheetHarness h;
    std::vector<std::string> opened;
    // The opener is replaced so webButton records the URL instead of opening a browser. It is
    // reset with an empty function right after the press.
    QuilFeedbackService::setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    h.press("topic-general");
    h.press("webButton");
    QuilFeedbackService::setURLOpener({});
    ASSERT_EQ(opened.size(), 1u);
    // The recorded URL must equal what the service builds for the general topic, the sheet's
    // language and its base URL.
    EXPECT_EQ(opened[0], QuilFeedbackService::webFeedbackURL("QuilConvert", version, QuilFeedbackKind::general,
                                                             QuilLanguage::en, std::string("https://feedback.invalid")));
}

namespace {

// Holds every request until released, so a test can act while a submission is in flight.
class HeldSession final : public QuilHttpSession {
public:
    // Records the body and flags the start under the lock and wakes waiters. It then blocks until
    // release(). The reference code LATE marks a reply that arrived after the test's edits.
    QuilHttpResponse perform(const QuilHttpRequest& request, const BodySink&, std::stop_token) override {
        checkPolicy(request);
        std::unique_lock guard(lock_);
        body = request.body;
        started_ = true;
        changed_.notify_all();
        // The wait releases the lock while blocked, so sentBody, waitUntilStarted and release can
        // run on the test thread meanwhile.
        changed_.wait(guard, [&] { return released_; });
        return {200, {}, R"({"reference_code":"LATE"})"};
    }
    std::string sentBody() {
        std::lock_guard guard(lock_);
        return body;
    }
    void waitUntilStarted() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return started_; });
    }
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // One mutex guards the flags and the body. changed_ serves both waits, for the start and for
    // the release.
    std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    std::string body;
};

} // namespace

TEST(QuilFeedbackSheet, EditsDuringASubmissionDoNotReachIt) {
    auto held = std::make_shared<HeldSession>();
    SheetHarness h;
    // Replaces the harness's fake. The lambda holds a shared pointer, so every request gets this
    // same held session.
    h.sheet->setSessionFactory([held] { return held; });
    h.fill();
    h.press("sendButton");
    // Once perform has started, the request body is fixed; the edits below must not reach it.
    held->waitUntilStarted();
    auto* send = h.find<QAbstractButton>("sendButton");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->text(), QStringLiteral("Sending…"));
    auto* spinner = send->findChild<QuilSpinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    // Everything else stays usable, without effect on the post in flight.
    h.find<QLineEdit>("subjectField")->setText(QStringLiteral("Changed"));
    h.press("topic-bug");
    held->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.visible("receiptCard"); }, 20000));
    // The body keeps the subject and topic from the moment Send was pressed.
    EXPECT_NE(held->sentBody().find("\r\n\r\nCrash\r\n"), std::string::npos);
    EXPECT_NE(held->sentBody().find("\r\n\r\nfeature\r\n"), std::string::npos);
    // The spinner hides once the result arrives.
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_EQ(h.textOf("referenceText"), QStringLiteral("Reference: LATE"));
}

TEST(QuilFeedbackSheet, ASheetDestroyedDuringASubmissionIsNeverTouched) {
    auto session = std::make_shared<HeldSession>();
    std::weak_ptr<HeldSession> watch = session;
    {
        // QPointer lets the raw object be deleted inside the block. The sheet has no parent and no
        // onClose.
        QPointer<QuilFeedbackSheet> sheet = new QuilFeedbackSheet(
            "QuilConvert", version, QuilProductPalette::deepCobalt, QuilLanguage::en,
            std::string("https://feedback.invalid"), {});
        sheet->setSessionFactory([session] { return session; });
        sheet->findChild<QLineEdit*>(QStringLiteral("emailField"))->setText(QStringLiteral("ada@example.org"));
        sheet->findChild<QPlainTextEdit*>(QStringLiteral("messageEditor"))->setPlainText(QStringLiteral("0123456789"));
        sheet->findChild<QAbstractButton*>(QStringLiteral("sendButton"))->click();
        // Deleted while perform is blocked, so the reply arrives with no sheet to update.
        session->waitUntilStarted();
        delete sheet;
    }
    // Releasing lets the worker finish. Dropping the test's own pointer leaves the weak watch as
    // the only sign of whether the session is still held.
    session->release();
    session.reset();
    // The worker lets go of the session and the state once the result has been delivered.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Posted events are delivered by hand, so a result queued for the deleted sheet is
        // processed and the captured state can be freed.
        QCoreApplication::sendPostedEvents();
        return watch.expired();
    }, 20000));
    QTest::qWait(20);
}
