#include "QuilKit/Cloud/QuilLoopbackHTTP.hpp"

#include "QuilKit/Cloud/QuilCreditsError.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

namespace quilkit {
namespace {

using SteadyClock = std::chrono::steady_clock;

// [[noreturn]] lets callers such as the mismatch lambda in awaitCallback treat this as the end of
// the sign-in.
[[noreturn]] void failSignIn(std::string text) { throw QuilCreditsError::makeSignInFailed(std::move(text)); }

// Escapes &, <, > and the double quote so that title and message, including an error description
// taken from the callback query, appear as text inside the page rather than as markup.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Builds a whole HTTP/1.1 response, with status line, headers and an HTML body, that can be
// written to the socket in one piece.
std::string resultPage(const std::string& title, const std::string& message, const char* accent, int status,
                       const char* reason) {
    const std::string escapedTitle = htmlEscaped(title);
    const std::string document =
        "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" + escapedTitle +
        "</title></head>\n<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;"
        "background:#0d0e1a;color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n<div "
        "style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;background:rgba(255,255,255,0.06);"
        "border:1px solid rgba(255,255,255,0.14)\">\n<h2 style=\"color:" +
        accent + ";margin:0 0 12px 0\">" + escapedTitle +
        "</h2>\n<p style=\"color:rgba(255,255,255,0.78);margin:0\">" + htmlEscaped(message) +
        "</p>\n</div>\n</body>\n</html>";
    // Content-Length is the body's byte count, so multibyte UTF-8 text such as the check mark
    // counts each of its bytes; Connection: close tells the browser not to reuse the socket.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(document.size()) +
           "\r\nConnection: close\r\n\r\n" + document;
}

// Empty reply for the browser's side requests, such as the favicon, which must not end the
// sign-in.
constexpr std::string_view noContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

// Walks the longer length in full and ORs every byte difference, so the running time does not
// depend on where the first mismatch is; a length difference alone sets the flag, e.g. "ab"
// against "abc" starts at 1 and returns false.
bool constantTimeEquals(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

// Errors of accept() that belong to one aborted connection, not to the listening socket.
bool isTransientAcceptError(int error) {
    // These errors only skip the current connection; awaitCallback keeps waiting, and any other
    // errno fails the sign-in.
    switch (error) {
    case EINTR: case EAGAIN: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
        return true;
    default:
        return false;
    }
}

// Clamped to 0 through 60000 so that the cast to int for poll cannot overflow; a passed deadline
// gives 0, and 90 s remaining gives 60000.
int millisecondsLeft(SteadyClock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// target means a request target was read, nothing means the connection is dropped without a reply,
// and cancelled ends the whole sign-in.
enum class ReadOutcome { target, nothing, cancelled };

// Reads the request line within `until`, watching the cancel pipe: a client that trickles bytes
// can neither hold up a cancellation nor outlast the wait.
ReadOutcome readRequestTarget(int fd, SteadyClock::time_point until, const QuilLoopbackCancelSignal& signal,
                              std::string& target) {
    // The request line must appear within 8192 bytes; a longer header is cut there and parsed as
    // it stands.
    std::string bytes;
    while (bytes.size() < 8192) {
        const int wait = millisecondsLeft(until);
        if (wait <= 0) {
            return ReadOutcome::nothing;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {signal.readFD(), POLLIN, 0}};
        // Polls for at most 100 ms, so the deadline and the cancel flag are rechecked even while a
        // client sends nothing; without a pipe (fd -1) only the socket is watched.
        const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, std::min(wait, 100));
        // Cancellation is checked before any data, so a pending cancel wins over bytes that
        // arrived in the same poll.
        if (signal.isCancelled() || (fds[1].fd >= 0 && fds[1].revents != 0)) {
            return ReadOutcome::cancelled;
        }
        // EINTR is not an error here; it falls through to the next round.
        if (ready < 0 && errno != EINTR) {
            return ReadOutcome::nothing;
        }
        // A timeout, or readiness only on the pipe already handled above, just loops back to
        // recheck the deadline.
        if (ready <= 0 || fds[0].revents == 0) {
            continue;
        }
        char buffer[8192];
        // Asks for no more than the room left under 8192, so bytes never exceeds the cap; with
        // 8000 bytes held, at most 192 more are read.
        const ssize_t count = ::recv(fd, buffer, sizeof(buffer) - bytes.size(), 0);
        // A closed peer or a receive error, including the 5 s SO_RCVTIMEO, stops reading, and
        // whatever arrived is still parsed below.
        if (count <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        // Stops at the first line break only when the bytes so far are valid UTF-8, so a multibyte
        // character split across reads keeps the loop reading.
        if (bytes.find("\r\n") != std::string::npos && UnicodeText::isValidUtf8(bytes)) {
            break;
        }
    }
    // Invalid UTF-8 anywhere in what was read rejects the request.
    if (!UnicodeText::isValidUtf8(bytes)) {
        return ReadOutcome::nothing;
    }
    // Without a CRLF, the whole buffer is taken as the request line.
    const std::string line = bytes.substr(0, bytes.find("\r\n"));
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < line.size()) {
        // Splits on single spaces and skips the empty pieces left by repeated ones, so "GET
        // /cb?code=x HTTP/1.1" yields GET, /cb?code=x and HTTP/1.1.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) {
            pieces.push_back(line.substr(at, end - at));
        }
        at = end + 1;
    }
    // At least a method and a target are needed; the second piece is taken as the target whatever
    // the method.
    if (pieces.size() < 2) {
        return ReadOutcome::nothing;
    }
    target = pieces[1];
    return ReadOutcome::target;
}

// Decodes %XX escapes and keeps every other character as it is ('+' stays '+'); a truncated or
// non-hex escape, or a result that is not valid UTF-8, gives nullopt. "a%20b" becomes "a b", and
// "%2" fails.
std::optional<std::string> percentDecoded(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Fails when fewer than two characters follow the '%': "%4" has size 2, so 0 + 2 >= 2
        // fails, while "%41" passes because 2 < 3.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The high digit times 16 plus the low digit, so "%2F" gives 2 * 16 + 15 = 47, the
        // character '/'.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!UnicodeText::isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace

// When pipe2 fails, both descriptors stay -1 and the signal works through its flag alone; pollers
// then watch only their own socket and see a cancel only when they recheck the flag.
QuilLoopbackCancelSignal::QuilLoopbackCancelSignal() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFD_ = fds[0];
        writeFD_ = fds[1];
    }
}

QuilLoopbackCancelSignal::~QuilLoopbackCancelSignal() { close(); }

// The flag is set before the pipe byte, under the lock, so a poller woken by the pipe always finds
// isCancelled true; the nonblocking write never blocks on a full pipe, and its result is ignored
// because the flag already carries the cancel.
void QuilLoopbackCancelSignal::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (writeFD_ >= 0) {
        const char byte = 0x01;
        [[maybe_unused]] const ssize_t ignored = ::write(writeFD_, &byte, 1);
    }
}

bool QuilLoopbackCancelSignal::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// Read under the lock because close can reset the descriptor to -1 from another thread.
int QuilLoopbackCancelSignal::readFD() const {
    std::lock_guard guard(lock_);
    return readFD_;
}

// Each closed descriptor is reset to -1, so a second close, such as the destructor's after an
// explicit call, does nothing.
void QuilLoopbackCancelSignal::close() {
    std::lock_guard guard(lock_);
    for (int* fd : {&readFD_, &writeFD_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Port 0 lets the kernel pick a free loopback port. The listening socket is nonblocking, so an
// accept after a stale readiness report returns EAGAIN instead of hanging.
QuilLoopbackHTTP::Listener QuilLoopbackHTTP::bindEphemeralLoopback() {
    QuilFileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.isOpen()) {
        failSignIn(quilText("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı."));
    }
    // The result of SO_REUSEADDR is ignored; binding proceeds either way.
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        failSignIn(quilText("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı."));
    }
    // A backlog of 8 leaves room for the browser's side requests alongside the callback.
    if (::listen(socket.get(), 8) != 0) {
        failSignIn(quilText("Could not listen on loopback callback port.", "Yerel geri çağrı portu dinlenemedi."));
    }
    socklen_t length = sizeof(address);
    // The chosen port is read back from the bound socket; a reported port of 0 counts as a
    // failure.
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_port == 0) {
        failSignIn(quilText("Could not determine assigned loopback port.", "Atanan yerel port okunamadı."));
    }
    // The port is converted from network to host byte order before it is handed out.
    return Listener{std::move(socket), ntohs(address.sin_port)};
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE. Any error or zero-byte send stops silently, since the page is only a courtesy to the
// browser.
void QuilLoopbackHTTP::writeRawResponse(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (count <= 0) {
            return;
        }
        done += static_cast<std::size_t>(count);
    }
}

// Only Page::declined shows the caller's message; every other page uses fixed text and ignores it.
std::string QuilLoopbackHTTP::pageResponse(Page page, QuilLanguage language, const std::string& message) {
    constexpr const char* red = "#ff647c";
    switch (page) {
    case Page::connected:
        return resultPage(quilText("✓ Lumigrove Account Connected", "✓ Lumigrove Hesabı Bağlandı", language),
                          quilText("Your shared credits are ready across all Lumigrove apps. You can close this "
                                   "browser tab.",
                                   "Ortak kredileriniz tüm Lumigrove uygulamalarında kullanıma hazır. Bu tarayıcı "
                                   "sekmesini kapatabilirsiniz.",
                                   language),
                          "#3ee6a8", 200, "OK");
    case Page::codeRefused:
        return resultPage(quilText("Connection code expired or invalid", "Bağlantı kodu geçersiz veya süresi doldu", language),
                          quilText("Please return to your Lumigrove app and click Connect again.",
                                   "Lütfen Lumigrove uygulamanıza dönüp yeniden Bağlan düğmesine tıklayın.", language),
                          red, 400, "Bad Request");
    case Page::invalidRequest:
        return resultPage(quilText("Invalid request", "Geçersiz istek", language),
                          quilText("You can close this tab and try again.", "Bu sekmeyi kapatıp yeniden deneyebilirsiniz.",
                                   language),
                          red, 400, "Bad Request");
    case Page::declined:
        return resultPage(quilText("Connection declined", "Bağlantı reddedildi", language), message, red, 400,
                          "Bad Request");
    case Page::missingCode:
        return resultPage(quilText("Missing authorization code", "Yetkilendirme kodu eksik", language),
                          quilText("You can close this tab and try connecting again.",
                                   "Bu sekmeyi kapatıp yeniden bağlanmayı deneyebilirsiniz.", language),
                          "#ffb84d", 400, "Bad Request");
    case Page::stateMismatch:
        return resultPage(quilText("Connection verification failed", "Bağlantı doğrulanamadı", language),
                          quilText("Security state mismatch. Please close this tab and try again.",
                                   "Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden deneyebilirsiniz.", language),
                          red, 400, "Bad Request");
    }
    // Reached only for a value outside the listed pages, and gives an empty response.
    return {};
}

// A target without '?' gives an empty map. The fragment is dropped, items without '=' are skipped,
// and a later duplicate name overwrites an earlier one. One bad escape rejects the whole query:
// "/cb?code=a%2Fb&state=s&x#f" gives {code: "a/b", state: "s"}.
std::optional<std::map<std::string, std::string>> QuilLoopbackHTTP::queryItems(std::string_view target) {
    std::map<std::string, std::string> items;
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return items;
    }
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    std::size_t at = 0;
    // The <= also visits the piece after the last '&', and the empty piece of an empty query; npos
    // from find is clamped to the query's end.
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view item = query.substr(at, end - at);
        if (const auto equals = item.find('='); equals != std::string_view::npos) {
            auto name = percentDecoded(item.substr(0, equals));
            auto value = percentDecoded(item.substr(equals + 1));
            if (!name || !value) {
                return std::nullopt;
            }
            items[*name] = *value;
        }
        at = end + 1;
    }
    return items;
}

// Loops until a code with the matching state arrives, or it throws for cancellation, timeout, a
// declined sign-in, a state mismatch or a socket failure.
QuilLoopbackCallbackHit QuilLoopbackHTTP::awaitCallback(int listenFD, const std::string& expectedState,
                                                        double timeoutSeconds, QuilLoopbackCancelSignal& signal,
                                                        std::stop_token stop) {
    // While this call runs, a stop request on the token cancels the signal; the stop_callback is
    // destroyed on return, so later requests no longer reach it.
    std::stop_callback onStop(stop, [&signal] { signal.cancel(); });
    // NaN counts as 1 second; a day bounds absurd values before any conversion.
    const double seconds = std::isnan(timeoutSeconds) ? 1.0 : std::clamp(timeoutSeconds, 1.0, 86400.0);
    // A 120 s timeout, for example, puts the deadline 120000 ms from now.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    // The language is read once, so every page of this sign-in uses the same one.
    const QuilLanguage language = QuilLanguage::current();

    if (signal.isCancelled()) {
        throw QuilCreditsError(QuilCreditsError::signInCancelled);
    }
    for (;;) {
        if (SteadyClock::now() >= deadline) {
            throw QuilCreditsError(QuilCreditsError::signInTimedOut);
        }
        const int pipe = signal.readFD();
        pollfd fds[2] = {{listenFD, POLLIN, 0}, {pipe, POLLIN, 0}};
        // Waits at least 100 ms even when less time is left; with 30 ms left, poll waits 100 ms
        // and the next round throws signInTimedOut.
        const int wait = std::max(100, millisecondsLeft(deadline));
        const int ready = ::poll(fds, pipe >= 0 ? 2 : 1, wait);
        // EINTR simply retries; any other poll error fails the sign-in with its errno.
        if (ready < 0 && errno != EINTR) {
            failSignIn("Loopback poll error (" + std::to_string(errno) + ").");
        }
        // A cancel takes priority over a connection that is waiting in the same poll.
        if (signal.isCancelled() || (pipe >= 0 && ready > 0 && fds[1].revents != 0)) {
            throw QuilCreditsError(QuilCreditsError::signInCancelled);
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            // The client socket is blocking; the receive and send timeouts set just below bound
            // every read and write on it.
            QuilFileDescriptor client(::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.isOpen()) {
                if (!isTransientAcceptError(errno)) {
                    failSignIn("Loopback accept error (" + std::to_string(errno) + ").");
                }
            } else {
                timeval five{5, 0};
                ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &five, sizeof(five));
                ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &five, sizeof(five));
                // One client may take at most 5 s, and never past the overall deadline, so a slow
                // connection cannot block the others for long.
                const auto readUntil = std::min(deadline, SteadyClock::now() + std::chrono::seconds(5));
                std::string target;
                const ReadOutcome outcome = readRequestTarget(client.get(), readUntil, signal, target);
                if (outcome == ReadOutcome::cancelled) {
                    throw QuilCreditsError(QuilCreditsError::signInCancelled);
                }
                // With ReadOutcome::nothing, no reply is written and the loop returns to
                // accepting.
                if (outcome == ReadOutcome::target) {
                    // The path is the target up to the first '?' or '#'.
                    const std::string path = target.substr(0, target.find_first_of("?#"));
                    // rfind('/', 0) == 0 means the target starts with '/'; any other form, or a
                    // query with a bad escape, gets the invalid-request page.
                    const auto items = target.rfind('/', 0) == 0 ? queryItems(target) : std::nullopt;
                    if (!items) {
                        writeRawResponse(client.get(), pageResponse(Page::invalidRequest, language));
                    } else if (path == "/favicon.ico" || path == "/robots.txt") {
                        writeRawResponse(client.get(), noContent);
                    } else {
                        // Looks up a query value, or nullopt when the name is absent.
                        auto value = [&](const char* name) -> std::optional<std::string> {
                            const auto it = items->find(name);
                            return it == items->end() ? std::nullopt : std::optional(it->second);
                        };
                        // A missing state becomes empty after trimming and never matches.
                        const std::string state = UnicodeText::trimmingWhitespace(value("state").value_or(""));
                        // Without the state this sign-in made, any local program or web page could
                        // hand over a code (or end the sign-in with an "error").
                        const bool stateMatches = !state.empty() && constantTimeEquals(state, expectedState);
                        // Sends the mismatch page first, then throws, so the browser sees why the
                        // sign-in ended.
                        auto mismatch = [&] {
                            writeRawResponse(client.get(), pageResponse(Page::stateMismatch, language));
                            failSignIn(quilText("OAuth state mismatch during loopback sign-in.",
                                                "Geri çağrı güvenlik doğrulaması başarısız oldu.", language));
                        };
                        const std::string error = value("error").value_or("");
                        // An error is handled before any code. With a matching state, the page and
                        // the thrown text use error_description, or the bare error when there is
                        // none.
                        if (!error.empty()) {
                            if (!stateMatches) {
                                mismatch();
                            }
                            const std::string text = value("error_description").value_or(error);
                            writeRawResponse(client.get(), pageResponse(Page::declined, language, text));
                            failSignIn(text);
                        }
                        const std::string code = UnicodeText::trimmingWhitespace(value("code").value_or(""));
                        // A missing code shows a page but keeps waiting, so a later correct
                        // callback can still complete the sign-in.
                        if (code.empty()) {
                            writeRawResponse(client.get(), pageResponse(Page::missingCode, language));
                        } else if (!stateMatches) {
                            mismatch();
                        } else {
                            // The connection goes back with the code, unanswered, so the caller
                            // can send its own result page after using it.
                            return QuilLoopbackCallbackHit{code, std::move(client)};
                        }
                    }
                }
            }
        }
        // Checked again after a connection is handled, so a cancel that arrived during the reply
        // ends the loop before the next poll.
        if (signal.isCancelled()) {
            throw QuilCreditsError(QuilCreditsError::signInCancelled);
        }
    }
}

} // namespace quilkit
