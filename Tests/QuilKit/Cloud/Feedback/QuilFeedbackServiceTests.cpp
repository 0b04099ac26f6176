/*
 * Tests for QuilFeedbackService. They cover form checks, the multipart body, the POST request it
 * sends, how replies map to a receipt or a QuilFeedbackError kind, base-address resolution and
 * trust, and browser feedback-page addresses. The first group sends through FakeHttpSession, which
 * records each request and answers from a script, so tests can check what was sent or that nothing
 * was. The second group uses a real curl session against local servers. It checks header-breaking
 * input, redirects, TLS verification, timeouts and cancellation. Several tests change process-wide
 * state: the language, the defaults store, an environment variable and the URL opener. They set it
 * back before returning.
 */
#include "HttpSupport/LocalHttpServer.hpp"
#include "QuilKit/Cloud/FakeHttpSession.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quilkit;
using quiltest::FakeHttpSession;

namespace {

// Shared app version for every submission. Its first string is what appears as app_version in the
// form and as version= in page addresses.
const QuilAppVersion version{"1.4.0", "112"};

// Builds count screenshots, each holding bytes copies of 0x42, with fresh ids and names shot0.png,
// shot1.png and so on. The byte count lets validation cases land exactly on the size limit.
std::vector<QuilFeedbackScreenshot> shots(std::size_t count, std::size_t bytes = 4) {
    std::vector<QuilFeedbackScreenshot> list;
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back({Uuid::random(), "shot" + std::to_string(i) + ".png", "image/png",
                        std::vector<std::uint8_t>(bytes, 0x42)});
    }
    return list;
}

// The defaults form a submission that passes every check, so each test changes only the field it
// is about. The .invalid base is never contacted, because the fake session answers instead.
struct Form {
    std::string appName = "QuilConvert";
    QuilFeedbackKind kind = QuilFeedbackKind::bug;
    std::string email = "a@b.co";
    std::string senderName = "Ada";
    std::string subject = "Crash on start";
    std::string message = "It crashes when I drop a file.";
    std::vector<QuilFeedbackScreenshot> screenshots;
    QuilLanguage language = QuilLanguage::en;
    std::optional<std::string> baseURL = std::string("https://feedback.invalid");
};

// Passes every form field to the static submit in its parameter order. The default stop token is
// never stopped.
QuilFeedbackReceipt submit(const Form& f, QuilHttpSession& session, std::stop_token stop = {}) {
    return QuilFeedbackService::submit(f.appName, version, f.kind, f.email, f.senderName, f.subject, f.message,
                                       f.screenshots, f.language, f.baseURL, session, stop);
}

// Turns a thrown QuilFeedbackError into a value, with nullopt meaning success. Any other exception
// type escapes and fails the test.
std::optional<QuilFeedbackError> submitError(const Form& f, QuilHttpSession& session) {
    try {
        submit(f, session);
    } catch (const QuilFeedbackError& error) {
        return error;
    }
    return std::nullopt;
}

// The parts of a multipart body, by name, in order.
std::vector<std::pair<std::string, std::string>> formFields(const std::string& body, const std::string& boundary) {
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string delimiter = "--" + boundary + "\r\n";
    std::size_t at = 0;
    // Splits the body on each "--boundary\r\n". The closing "--boundary--" does not match that
    // delimiter, so the loop ends there.
    while ((at = body.find(delimiter, at)) != std::string::npos) {
        at += delimiter.size();
        // The name runs from just after name=" (6 characters) to the next quote, so a filename
        // attribute that follows is ignored. The value runs from the blank line to the CRLF before
        // the next boundary.
        const auto nameAt = body.find("name=\"", at) + 6;
        const auto nameEnd = body.find('"', nameAt);
        const auto valueAt = body.find("\r\n\r\n", at) + 4;
        const auto valueEnd = body.find("\r\n--" + boundary, valueAt);
        fields.emplace_back(body.substr(nameAt, nameEnd - nameAt), body.substr(valueAt, valueEnd - valueAt));
        at = valueEnd;
    }
    return fields;
}

// Takes everything after "boundary=" (9 characters) in the Content-Type header.
std::string boundaryOf(const QuilHttpRequest& request) {
    const std::string type = request.header("Content-Type").value_or("");
    return type.substr(type.find("boundary=") + 9);
}

} // namespace

// Raw values must match exactly: wrong case, a leading space, camelCase and the empty string all
// give no kind.
TEST(QuilFeedbackKind, RawValuesTitlesAndStrictDecoding) {
    EXPECT_EQ(QuilFeedbackKind::allCases().size(), 4u);
    EXPECT_EQ(QuilFeedbackKind(QuilFeedbackKind::newApp).rawValue(), "new_app");
    EXPECT_EQ(QuilFeedbackKind(QuilFeedbackKind::feature).title(QuilLanguage::tr), "Özellik & İyileştirme");
    EXPECT_EQ(QuilFeedbackKind(QuilFeedbackKind::general).symbolName(), "bubble.left.and.bubble.right.fill");
    EXPECT_EQ(QuilFeedbackKind::fromRawValue("new_app"), QuilFeedbackKind(QuilFeedbackKind::newApp));
    for (const char* raw : {"Bug", " bug", "newApp", ""}) {
        EXPECT_FALSE(QuilFeedbackKind::fromRawValue(raw).has_value()) << raw;
    }
}

// The checks run in order: email, then message length, then screenshot count, then each
// screenshot's size. The first failure is thrown and no request is made. Both email and message
// are trimmed before they are checked.
TEST(QuilFeedbackService, ValidationRunsInOrderAndSendsNothingOnFailure) {
    struct Case {
        const char* label;
        std::string email;
        std::string message;
        std::size_t count;
        std::size_t bytes;
        std::optional<QuilFeedbackError::Kind> expected;
        std::string english;
    };
    const std::string ten = "0123456789";
    const std::vector<Case> cases{
        {"five-character address", "a@b.c", ten, 0, 0, std::nullopt, ""},
        {"four characters", "a@.c", ten, 0, 0, QuilFeedbackError::invalidEmail, "Please enter a valid email address."},
        {"no full stop", "ada@example", ten, 0, 0, QuilFeedbackError::invalidEmail, ""},
        {"empty address", "", ten, 0, 0, QuilFeedbackError::invalidEmail, ""},
        {"spaces trimmed first", "  a@b.c \n", ten, 0, 0, std::nullopt, ""},
        {"ten characters after trimming", "a@b.co", "  " + ten + "\n", 0, 0, std::nullopt, ""},
        {"nine characters", "a@b.co", "012345678", 0, 0, QuilFeedbackError::messageTooShort,
         "Please write a bit more detail (at least 10 characters)."},
        // A family emoji is one character, so nine letters and it make ten.
        {"emoji counts once", "a@b.co", "012345678\U0001F468\u200D\U0001F469\u200D\U0001F467", 0, 0, std::nullopt, ""},
        {"eight letters and a family", "a@b.co", "01234567\U0001F468\u200D\U0001F469\u200D\U0001F467", 0, 0,
         QuilFeedbackError::messageTooShort, ""},
        {"email checked first", "bad", "short", 6, 1, QuilFeedbackError::invalidEmail, ""},
        {"five screenshots", "a@b.co", ten, 5, 4, std::nullopt, ""},
        {"six screenshots before sizes", "a@b.co", ten, 6, 6 * 1024 * 1024, QuilFeedbackError::tooManyScreenshots,
         "You can attach up to 5 screenshots."},
        {"exactly the limit", "a@b.co", ten, 1, 5242880, std::nullopt, ""},
        {"one byte more", "a@b.co", ten, 1, 5242881, QuilFeedbackError::screenshotTooLarge,
         "Each screenshot must be smaller than 5 MB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeHttpSession session;
        Form form;
        form.email = c.email;
        form.message = c.message;
        form.screenshots = shots(c.count, c.bytes);
        const auto error = submitError(form, session);
        // A success must reach the fake session exactly once.
        if (!c.expected) {
            EXPECT_FALSE(error.has_value()) << (error ? error->what() : "");
            EXPECT_EQ(session.requests().size(), 1u);
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), *c.expected);
        // An empty english string skips the text check for that case.
        if (!c.english.empty()) {
            EXPECT_EQ(error->description(), c.english);
        }
        EXPECT_TRUE(session.requests().empty());
    }
}

// Fields with empty values are dropped, and UTF-8 values are copied as they are. Quotes and CR/LF
// are removed from the filename, so "a \"b\"\r\nc.png" becomes "a bc.png". The file bytes are
// copied raw, including NUL and CRLF.
TEST(QuilFeedbackService, MultipartBodyIsByteExact) {
    const std::vector<QuilFeedbackScreenshot> files{
        {Uuid::random(), "a \"b\"\r\nc.png", "image/png", {0x89, 0x00, 0x0D, 0x0A}}};
    const std::string body = QuilFeedbackService::buildMultipartBody(
        "B", {{"type", "bug"}, {"empty", ""}, {"subject", "Çevir — ok"}}, files);
    // The std::string(..., 4) form keeps the embedded NUL, which a plain literal would cut off.
    // Every part ends with CRLF, and the body ends with "--B--\r\n".
    const std::string expected =
        "--B\r\nContent-Disposition: form-data; name=\"type\"\r\n\r\nbug\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\nÇevir — ok\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"screenshots[]\"; filename=\"a bc.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" + std::string("\x89\x00\r\n", 4) + "\r\n"
        "--B--\r\n";
    EXPECT_EQ(body, expected);
    EXPECT_EQ(QuilFeedbackService::buildMultipartBody("B", {{"message", "hi"}}, {}),
              "--B\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\nhi\r\n--B--\r\n");
}

// The email is trimmed and a blank sender name leaves out the name field. The trimmed
// two-character subject "ok" is replaced by the localized "<app> — <kind title>". The locale comes
// from the form's language, and the screenshot bytes travel unchanged.
TEST(QuilFeedbackService, RequestCarriesTheFormInOrder) {
    FakeHttpSession session;
    Form form;
    form.email = "  ada@example.org\n";
    form.senderName = "  ";
    form.subject = " ok ";
    form.language = QuilLanguage::tr;
    form.screenshots = shots(1);
    submit(form, session);
    ASSERT_EQ(session.requests().size(), 1u);
    const QuilHttpRequest request = session.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://feedback.invalid/api/v1/feedback");
    EXPECT_EQ(request.timeout, std::chrono::seconds(25));
    // The boundary is "QuilFeedback-" (13 characters) followed by an upper-case UUID. Parsing the
    // suffix and printing it again must give the same text.
    const std::string boundary = boundaryOf(request);
    EXPECT_EQ(boundary.rfind("QuilFeedback-", 0), 0u);
    EXPECT_TRUE(Uuid::fromString(boundary.substr(13)).has_value());
    EXPECT_EQ(boundary.substr(13), Uuid::fromString(boundary.substr(13))->uuidString()); // upper case
    // Exactly these three headers are sent, in this order, next to the 25-second timeout checked
    // above.
    const QuilHttpHeaders expectedHeaders{{"Content-Type", "multipart/form-data; boundary=" + boundary},
                                          {"Accept", "application/json"},
                                          {"User-Agent", "Lumigrove/QuilConvert QuilKit"}};
    EXPECT_EQ(request.headers, expectedHeaders);

    const std::vector<std::pair<std::string, std::string>> expected{
        {"type", "bug"},
        {"program_slug", "quilconvert"},
        {"program_name", "QuilConvert"},
        {"email", "ada@example.org"},
        {"subject", "QuilConvert — Hata Bildirimi"},
        {"message", "It crashes when I drop a file."},
        {"app_version", "1.4.0"},
        {"os_info", QuilFeedbackService::currentOSDescription()},
        {"locale", "tr"},
        {"source", "desktop_app"},
        {"screenshots[]", std::string(4, 0x42)},
    };
    EXPECT_EQ(formFields(request.body, boundary), expected);
    // A new boundary for every request.
    submit(form, session);
    EXPECT_NE(boundaryOf(session.requests()[1]), boundary);
}

// For the newApp kind, program_slug is "new_app" whatever the app. The three-character subject
// "abc" is kept. On the page, "Quil App" becomes the slug "quilapp".
TEST(QuilFeedbackService, SlugRulesInTheFormAndThePage) {
    FakeHttpSession session;
    Form form;
    form.kind = QuilFeedbackKind::newApp;
    form.subject = "abc";
    submit(form, session);
    auto fields = formFields(session.requests()[0].body, boundaryOf(session.requests()[0]));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"program_slug", "new_app"}));
    EXPECT_EQ(fields[5], (std::pair<std::string, std::string>{"subject", "abc"}));
    const auto page = QuilFeedbackService::webFeedbackURL("Quil App", version, QuilFeedbackKind::newApp,
                                                          QuilLanguage::en, "https://site.invalid");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("&app=quilapp&"), std::string::npos) << *page;

    // "!!!" normalizes to an empty slug, so program_slug is left out and program_name moves up to
    // index 1. The page gets no app= item at all.
    form.kind = QuilFeedbackKind::bug;
    form.appName = "!!!";
    submit(form, session);
    fields = formFields(session.requests()[1].body, boundaryOf(session.requests()[1]));
    EXPECT_EQ(fields[1].first, "program_name");
    const auto noApp = QuilFeedbackService::webFeedbackURL("!!!", version, QuilFeedbackKind::bug, QuilLanguage::en,
                                                           "https://site.invalid");
    EXPECT_EQ(noApp->find("app="), std::string::npos);
}

// On 2xx, each receipt key is read only if it has the right type. Otherwise it defaults:
// "QUIL-FB-OK", the number of screenshots sent (2 here), or the localized thanks. An empty message
// string is kept. Any other status, 3xx included, is serverRejected, whose text is the server's
// non-empty message or else "HTTP <status>".
TEST(QuilFeedbackService, RepliesBecomeReceiptsOrRejections) {
    struct Case {
        const char* label;
        int status;
        std::string body;
        std::optional<QuilFeedbackReceipt> receipt;
        std::string rejection;
    };
    const std::string thanksTr = "Teşekkürler! Geri bildiriminiz bize ulaştı.";
    const std::vector<Case> cases{
        {"2xx empty", 200, "", QuilFeedbackReceipt{"QUIL-FB-OK", 2, thanksTr}, ""},
        {"reference only", 201, R"({"reference_code":"FB-123"})", QuilFeedbackReceipt{"FB-123", 2, thanksTr}, ""},
        {"all keys", 200, R"({"reference_code":"X","attachments_count":1,"message":""})",
         QuilFeedbackReceipt{"X", 1, ""}, ""},
        {"wrong types", 200, R"({"reference_code":5,"attachments_count":"1","message":null})",
         QuilFeedbackReceipt{"QUIL-FB-OK", 2, thanksTr}, ""},
        {"array", 200, "[1]", QuilFeedbackReceipt{"QUIL-FB-OK", 2, thanksTr}, ""},
        {"404 with message", 404, R"({"message":"Unknown program"})", std::nullopt, "Unknown program"},
        {"500 HTML", 500, "<html>oops</html>", std::nullopt, "HTTP 500"},
        {"4xx empty message", 422, R"({"message":""})", std::nullopt, "HTTP 422"},
        {"redirect", 307, R"({"message":"moved"})", std::nullopt, "HTTP 307"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The script captures the case by reference. That works because the session does not
        // outlive the iteration.
        FakeHttpSession session([&](const QuilHttpRequest&) { return QuilHttpResponse{c.status, {}, c.body}; });
        Form form;
        form.language = QuilLanguage::tr;
        form.screenshots = shots(2);
        if (c.receipt) {
            EXPECT_EQ(submit(form, session), *c.receipt);
        } else {
            const auto error = submitError(form, session);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), QuilFeedbackError::serverRejected);
            EXPECT_EQ(error->description(), c.rejection);
        }
    }
}

// A transport error thrown by the session becomes networkFailure. Its English text embeds the
// transport message and points to the browser page.
TEST(QuilFeedbackService, TransportFailuresAreNetworkFailures) {
    FakeHttpSession session([](const QuilHttpRequest&) -> QuilHttpResponse {
        throw QuilHttpError(QuilHttpError::transportFailed, "Couldn't connect to server");
    });
    const auto error = submitError(Form{}, session);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuilFeedbackError::networkFailure);
    EXPECT_EQ(error->description(),
              "Could not reach lumigrove.example (Couldn't connect to server). You can open the feedback page in "
              "your browser instead.");
}

// The text is looked up in the current language each time it is read, with the count 5 filled in.
// One object gives Turkish and then English.
TEST(QuilFeedbackService, ErrorTextFollowsTheLanguageWhenRead) {
    QuilLanguage::setCurrent(QuilLanguage::tr);
    const QuilFeedbackError error(QuilFeedbackError::tooManyScreenshots, 5);
    EXPECT_EQ(error.description(), "En fazla 5 ekran görüntüsü ekleyebilirsiniz.");
    QuilLanguage::setCurrent(QuilLanguage::en);
    EXPECT_EQ(error.description(), "You can attach up to 5 screenshots.");
    EXPECT_STREQ(error.what(), "You can attach up to 5 screenshots.");
}

TEST(QuilFeedbackService, BaseAddressResolution) {
    quiltest::ScopedEnv env("LUMIGROVE_FEEDBACK_BASE_URL", nullptr);
    QuilDefaults& defaults = QuilDefaults::standard();
    const std::string key(QuilFeedbackService::baseURLDefaultsKey);
    defaults.remove(key);
    EXPECT_EQ(QuilFeedbackService::resolvedBaseURL(std::nullopt), "https://lumigrove.example");
    EXPECT_EQ(QuilFeedbackService::resolvedBaseURL(std::string("  https://o.invalid/ \n")), "https://o.invalid");
    EXPECT_EQ(QuilFeedbackService::resolvedBaseURL(std::string("//https://o.invalid//")), "https://o.invalid");
    defaults.set(key, std::string(" https://d.invalid/"));
    EXPECT_EQ(QuilFeedbackService::resolvedBaseURL(std::string(" \t")), "https://d.invalid");
    {
        quiltest::ScopedEnv set("LUMIGROVE_FEEDBACK_BASE_URL", "https://e.invalid/");
        EXPECT_EQ(QuilFeedbackService::resolvedBaseURL(std::string("")), "https://e.invalid");
        EXPECT_EQ(QuilFeedbackService::resolvedBaseURL(std::string("https://o.invalid")), "https://o.invalid");
    }
    {
        quiltest::ScopedEnv blank("LUMIGROVE_FEEDBACK_BASE_URL", "   ");
        EXPECT_EQ(QuilFeedbackService::resolvedBaseURL(std::nullopt), "https://d.invalid");
    }
    defaults.remove(key);
    EXPECT_EQ(QuilFeedbackService::resolvedBaseURL(std::nullopt), "https://lumigrove.example");
}

TEST(QuilFeedbackService, OnlyTrustedBasesAreSentToOrOpened) {
    struct Case {
        const char* base;
        bool trusted;
    };
    const std::vector<Case> cases{
        {"https://feedback.invalid", true},        {"http://127.0.0.1:8080", true},
        {"http://localhost", true},                {"http://[::1]:9", true},
        {"http://feedback.invalid", false},        {"https://user:pw@feedback.invalid", false},
        {"file:///etc", false},                    {"javascript:alert(1)", false},
        {"ftp://feedback.invalid", false},         {"not a url", false},
    };
    std::vector<std::string> opened;
    // Records opened addresses instead of launching a browser. It is reset to an empty opener
    // after the loop so later tests are not affected.
    QuilFeedbackService::setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        opened.clear();
        FakeHttpSession session;
        Form form;
        form.baseURL = c.base;
        const auto error = submitError(form, session);
        QuilFeedbackService::openInBrowser("QuilConvert", version, QuilFeedbackKind::bug, QuilLanguage::en, c.base);
        if (c.trusted) {
            EXPECT_FALSE(error.has_value());
            EXPECT_EQ(opened.size(), 1u);
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind(), QuilFeedbackError::invalidEndpoint);
            EXPECT_EQ(error->description(), "Feedback server address could not be resolved.");
            EXPECT_TRUE(session.requests().empty());
            EXPECT_TRUE(opened.empty());
        }
    }
    QuilFeedbackService::setURLOpener({});
}

// The base is trimmed of its trailing slash, and the language picks the path (tr
// "/tr/geri-bildirim", pt-BR "/pt-BR/feedback"). The items are type, source, os, the app slug when
// it is non-empty, and version when it is non-empty. The slug is percent-encoded UTF-8, such as
// %C3%A7 for ç.
TEST(QuilFeedbackService, WebFeedbackPages) {
    const std::string os = QuilUrl::percentEncoded(QuilFeedbackService::currentOSDescription());
    struct Case {
        QuilLanguage language;
        std::string appName;
        QuilAppVersion version;
        std::string base;
        std::string expected;
    };
    const std::vector<Case> cases{
        {QuilLanguage::tr, "QuilConvert", version, "https://s.invalid/",
         "https://s.invalid/tr/geri-bildirim?type=bug&source=desktop_app&os=" + os + "&app=quilconvert&version=1.4.0"},
        {QuilLanguage::ptBR, "Çevirici Pro", {"", "1"}, "https://s.invalid",
         "https://s.invalid/pt-BR/feedback?type=bug&source=desktop_app&os=" + os + "&app=%C3%A7eviricipro"},
        {QuilLanguage::zhHans, "", version, "https://s.invalid/base?old=1",
         // The path lands in the old query, which the items replace.
         "https://s.invalid/base?type=bug&source=desktop_app&os=" + os + "&version=1.4.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(QuilFeedbackService::webFeedbackURL(c.appName, c.version, QuilFeedbackKind::bug, c.language, c.base),
                  c.expected);
    }
    // The OS text is percent-encoded, so its spaces show up as %20 and no raw space remains.
    EXPECT_NE(os.find("Linux%20"), std::string::npos);
    EXPECT_EQ(os.find(' '), std::string::npos);
}

// The OS text is "Linux <release> (<machine>)" from uname. Slugs are lower-cased and keep letters
// and digits of any script while dropping spaces and punctuation. "İ" lowers to i with a combining
// dot. The app name is the trimmed display name, then the trimmed bundle name. With both blank it
// is a non-empty name other than the given fallback.
TEST(QuilFeedbackService, HostFacts) {
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    EXPECT_EQ(QuilFeedbackService::currentOSDescription(),
              std::string("Linux ") + info.release + " (" + info.machine + ")");
    for (const auto& [name, slug] : std::vector<std::pair<std::string, std::string>>{
             {"My App 2", "myapp2"}, {"Çevirici Pro", "çeviricipro"}, {"İ-Ş", "i̇ş"}, {"!!!", ""}, {"日本 語", "日本語"}}) {
        EXPECT_EQ(QuilFeedbackService::normalizedAppSlug(name), slug) << name;
    }
    QuilBundle bundle = QuilBundle::make("com.lumigrove.test", "  QuilTest ", " Quil Display\n");
    EXPECT_EQ(QuilFeedbackService::resolvedCurrentAppName(bundle, "Lumigrove"), "Quil Display");
    bundle.displayName = " ";
    EXPECT_EQ(QuilFeedbackService::resolvedCurrentAppName(bundle, "Lumigrove"), "QuilTest");
    bundle.name = "";
    const std::string process = QuilFeedbackService::resolvedCurrentAppName(bundle, "Lumigrove");
    EXPECT_FALSE(process.empty());
    EXPECT_NE(process, "Lumigrove");
}

// Real exchanges with a local server.

namespace {

// The server's handlers run on its own thread, so the lock guards the copied requests that the
// test thread reads afterwards.
struct ReceivedForm {
    std::mutex lock;
    std::vector<httplib::Request> requests;
};

} // namespace

// Over real curl, CR/LF are removed from the app name in User-Agent, so no X-Injected header
// appears. The program_name form field still carries them unchanged. The filename loses its quote
// and CR/LF, and the content type loses its CR/LF.
TEST(QuilFeedbackExchange, PostsTheFormAndReadsTheReceipt) {
    quiltest::LocalHttpServer server;
    ReceivedForm received;
    server.server().Post("/api/v1/feedback", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(received.lock);
        received.requests.push_back(request);
        response.set_content(R"({"reference_code":"FB-9","attachments_count":1,"message":"ok"})", "application/json");
    });
    QuilCurlHttpSession session;
    Form form;
    form.appName = "Quil\r\nX-Injected: 1";
    form.baseURL = server.url();
    form.screenshots = {{Uuid::random(), "a\"b\r\n.png", "image/png\r\nX-Evil: 1", {1, 2, 3}}};
    EXPECT_EQ(submit(form, session), (QuilFeedbackReceipt{"FB-9", 1, "ok"}));
    std::lock_guard guard(received.lock);
    ASSERT_EQ(received.requests.size(), 1u);
    const httplib::Request& request = received.requests[0];
    EXPECT_EQ(request.get_header_value_count("User-Agent"), 1u);
    EXPECT_EQ(request.get_header_value("User-Agent"), "Lumigrove/QuilX-Injected: 1 QuilKit");
    EXPECT_FALSE(request.has_header("X-Injected"));
    ASSERT_TRUE(request.is_multipart_form_data());
    EXPECT_EQ(request.get_file_value("program_name").content, "Quil\r\nX-Injected: 1");
    const auto file = request.get_file_value("screenshots[]");
    EXPECT_EQ(file.filename, "ab.png");
    EXPECT_EQ(file.content_type, "image/pngX-Evil: 1");
    EXPECT_EQ(file.content, std::string("\x01\x02\x03"));
}

// A 307 is not followed. submit reports serverRejected "HTTP 307", and the redirect target's
// atomic counter, which is bumped on the server thread, stays at zero.
TEST(QuilFeedbackExchange, RedirectIsARejectionAndItsTargetHearsNothing) {
    quiltest::LocalHttpServer target;
    std::atomic<int> targetHits{0};
    target.server().Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++targetHits;
        response.set_content("{}", "application/json");
    });
    quiltest::LocalHttpServer server;
    server.server().Post("/api/v1/feedback", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(target.url() + "/api/v1/feedback", 307);
    });
    QuilCurlHttpSession session;
    Form form;
    form.baseURL = server.url();
    const auto error = submitError(form, session);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuilFeedbackError::serverRejected);
    EXPECT_EQ(error->description(), "HTTP 307");
    EXPECT_EQ(targetHits.load(), 0);
}

// A default session rejects the local self-signed certificate, which shows as networkFailure.
// Adding that certificate's PEM as an extra authority lets the same request succeed.
TEST(QuilFeedbackExchange, TlsIsVerifiedAgainstTheGivenAuthority) {
    const auto identity = quiltest::TestCertificate::make();
    quiltest::LocalHttpServer server(identity);
    server.server().Post("/api/v1/feedback", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"reference_code":"TLS"})", "application/json");
    });
    Form form;
    form.baseURL = server.url();
    QuilCurlHttpSession untrusting;
    const auto error = submitError(form, untrusting);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuilFeedbackError::networkFailure);

    QuilCurlHttpSession::Options options;
    options.extraCertificateAuthorityPEM = identity.pem;
    QuilCurlHttpSession trusting(options);
    EXPECT_EQ(submit(form, trusting).referenceCode, "TLS");
}

// The listener accepts but never answers. The one-second ceiling is what keeps the failure well
// under 10 s, even though the request asks for 25 s.
TEST(QuilFeedbackExchange, IdleServerTimesOutAsNetworkFailure) {
    quiltest::SilentListener silent;
    QuilCurlHttpSession::Options options;
    options.timeoutCeiling = std::chrono::seconds(1);
    QuilCurlHttpSession session(options);
    Form form;
    form.baseURL = silent.url();
    const auto started = std::chrono::steady_clock::now();
    const auto error = submitError(form, session);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuilFeedbackError::networkFailure);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Another thread asks for a stop after 200 ms. submit must then throw networkFailure within 3 s,
// and ADD_FAILURE catches a normal return. The thread is joined before the elapsed time is
// checked.
TEST(QuilFeedbackExchange, CancellingEndsTheTransferAtOnce) {
    quiltest::SilentListener silent;
    QuilCurlHttpSession session;
    Form form;
    form.baseURL = silent.url();
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        submit(form, session, source.get_token());
        ADD_FAILURE() << "no failure";
    } catch (const QuilFeedbackError& error) {
        EXPECT_EQ(error.kind(), QuilFeedbackError::networkFailure);
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}
