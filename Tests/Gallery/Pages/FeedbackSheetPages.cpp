// The feedback sheet: composing in English (attachments, hint and error banner) beside the
// Arabic form laid out right to left, and the receipt after a successful post.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackSheet.hpp"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

namespace {

using namespace quilkit;

// One version shared by every sheet these pages build.
const QuilAppVersion version{"1.4.0", "112"};

// Answers every form with a receipt, without any network.
class CannedSession final : public QuilHttpSession {
public:
    // Ignores the body sink and stop token, runs checkPolicy on the request, then answers every
    // request with status 201 and a fixed JSON receipt.
    QuilHttpResponse perform(const QuilHttpRequest& request, const BodySink&, std::stop_token) override {
        checkPolicy(request);
        return {201, {}, R"({"reference_code":"QC-7F3A-2291","attachments_count":2,)"
                         R"("message":"Thanks! Your feedback reached the team; we usually answer within two days."})"};
    }
};

// closable decides whether the sheet gets a close callback: a no-op function when true, an empty
// std::function when false. Each session the factory asks for is a new CannedSession.
QuilFeedbackSheet* makeSheet(QuilLanguage language, bool closable) {
    auto* sheet = new QuilFeedbackSheet("QuilConvert", version, QuilProductPalette::deepCobalt, language,
                                        std::string("https://feedback.invalid"),
                                        closable ? std::function<void()>([] {}) : std::function<void()>());
    sheet->setSessionFactory([] { return std::make_shared<CannedSession>(); });
    return sheet;
}

// Renders a 320 by 200 gradient, encodes it as PNG into the clipboard, then clicks the sheet's
// paste button so the sheet attaches it. The clipboard takes ownership of the QMimeData.
void paste(QWidget& window, QColor from, QColor to) {
    QImage image(320, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 320, 200);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    // Painting ends before the save, so the PNG holds the finished gradient.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(data);
    window.findChild<QAbstractButton*>(QStringLiteral("pasteButton"))->click();
}

// Finds a descendant by object name. Callers dereference the result directly, so the names used
// here must match the sheet's object names.
template <typename T>
T* child(QWidget& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}

// Waits up to 5 seconds for the send button to be enabled, ignores a timeout, then lets the
// gallery settle before the shot.
void waitForSend(QWidget& root) {
    auto* send = child<QAbstractButton>(root, "sendButton");
    (void)QTest::qWaitFor([&] { return send->isEnabled(); }, 5000);
    quilgallery::settle();
}

// Puts two sheets side by side: the English one is closable and named so prepare can find it,
// while the Arabic one has no close callback and is left as built.
quilgallery::GalleryShot makeSheetPage() {
    auto root = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QuilFeedbackSheet* english = makeSheet(QuilLanguage::en, true);
    english->setObjectName(QStringLiteral("english"));
    layout->addWidget(english);
    layout->addWidget(makeSheet(QuilLanguage::ar, false));
    return {.widget = std::move(root),
            .size = {1180, 900},
            .prepare = [](QWidget& window) {
                QWidget& sheet = *child<QWidget>(window, "english");
                child<QAbstractButton>(sheet, "topic-bug")->click();
                child<QLineEdit>(sheet, "nameField")->setText(QStringLiteral("Ada"));
                child<QLineEdit>(sheet, "subjectField")->setText(QStringLiteral("Crash when dropping a HEIC folder"));
                child<QPlainTextEdit>(sheet, "messageEditor")
                    ->setPlainText(QStringLiteral("Dropping a folder of 40 HEIC photos closes the app after the "
                                                  "first few files.\nIt happens every time on 1.4.0."));
                // Two pastes with different gradients give the English sheet two attachments.
                paste(sheet, QColor(40, 90, 200), QColor(160, 60, 220));
                paste(sheet, QColor(250, 180, 60), QColor(220, 60, 90));
                // Sending without an e-mail address shows the banner.
                child<QAbstractButton>(sheet, "sendButton")->click();
                waitForSend(sheet);
                // Clears the clipboard so the pasted images do not carry over into later pages.
                QGuiApplication::clipboard()->clear();
            }};
}

// Builds a single English sheet whose prepare fills an e-mail address and a message, sends, and
// waits, so the shot shows the CannedSession receipt.
quilgallery::GalleryShot makeReceiptPage() {
    auto sheet = std::unique_ptr<QuilFeedbackSheet>(makeSheet(QuilLanguage::en, true));
    return {.widget = std::move(sheet),
            .size = {600, 560},
            .prepare = [](QWidget& sheet) {
                child<QLineEdit>(sheet, "emailField")->setText(QStringLiteral("ada@example.org"));
                child<QPlainTextEdit>(sheet, "messageEditor")->setPlainText(QStringLiteral("Please add AVIF output."));
                child<QAbstractButton>(sheet, "sendButton")->click();
                waitForSend(sheet);
            }};
}

const quilgallery::GalleryPageRegistration sheetPage("feedback-sheet", &makeSheetPage);
const quilgallery::GalleryPageRegistration receiptPage("feedback-receipt", &makeReceiptPage);

} // namespace
