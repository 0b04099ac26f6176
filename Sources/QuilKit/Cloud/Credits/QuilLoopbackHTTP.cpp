#include "QuilKit/Cloud/Credits/QuilLoopbackHTTP.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

namespace quilkit {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Every sign-in failure raised here leaves as a signInFailed error whose message is shown
// unchanged.
[[noreturn]] void failSignIn(std::string text) { throw QuilCreditsError::makeSignInFailed(std::move(text)); }

// Escapes &, <, > and the double quote, which covers text content and the double-quoted attributes
// resultPage writes.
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

// Builds a whole HTTP/1.1 response around a small styled page. Content-Length counts the
// document's UTF-8 bytes, not its characters. Connection: close matches the socket being dropped
// after this one answer. accent and reason go in unescaped; every caller here passes literals.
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
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(document.size()) +
           "\r\nConnection: close\r\n\r\n" + document;
}

// The answer for favicon and robots requests that browsers make on their own, so these get no
// error page.
constexpr std::string_view noContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

// Does not return at the first differing byte. It walks the longer length, padding the shorter
// side with zeros, and a length difference alone already sets the result. For "ab" against "abc",
// difference starts at 1 and the extra 'c' is ORed in, so the result is false.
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
    switch (error) {
    case EINTR: case EAGAIN: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
        return true;
    default:
        return false;
    }
}

// Converts a deadline into poll's int timeout. A past deadline gives 0, and anything beyond a
// minute is capped at 60000, so a far deadline is rechecked at least once a minute.
int millisecondsLeft(SteadyClock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// How long one connection may take to send its request line and headers, and how many may be
// waiting for theirs at once: each connection has its own deadline, so a client that sends a
// byte now and then holds only itself up, never the browser's callback behind it.
constexpr auto headerDeadline = std::chrono::seconds(5);
// A connection accepted beyond this many evicts a waiting one; see the accept loop below.
constexpr std::size_t maxWaitingConnections = 32;
// A head that reaches this size without its blank line is refused. recv is sized so the buffer
// never grows past it.
constexpr std::size_t maxHeaderBytes = 8192;

// A connection whose request has not fully arrived yet.
struct WaitingConnection {
    // Owns the connection; erasing the entry closes it, which is how unanswered connections are
    // dropped.
    QuilFileDescriptor fd;
    std::string bytes;
    // Set at accept to five seconds later, but never later than the sign-in's own deadline.
    SteadyClock::time_point until;
};

// The request line's target and the Host header of a complete request head; absent for
// anything that is not one.
struct RequestHead {
    std::string target;
    std::optional<std::string> host;
};

// Splits the head on CRLF and takes the second space-separated token of the first line as the
// target, skipping runs of spaces. It then scans the remaining lines for Host, matching the name
// without regard to case. Invalid UTF-8, or a request line with fewer than two tokens, yields no
// head. "GET /cb?code=x HTTP/1.1" gives target "/cb?code=x".
std::optional<RequestHead> parseHead(const std::string& bytes) {
    if (!UnicodeText::isValidUtf8(bytes)) {
        return std::nullopt;
    }
    std::vector<std::string_view> lines;
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        lines.push_back(rest.substr(0, end));
        // A last line without CRLF is still kept; the caller cuts the bytes before the blank line,
        // so the last header arrives this way.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    for (std::string_view line = lines.front(); !line.empty();) {
        const auto end = std::min(line.find(' '), line.size());
        if (end > 0) {
            pieces.push_back(line.substr(0, end));
        }
        line = end < line.size() ? line.substr(end + 1) : std::string_view();
    }
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    RequestHead head{std::string(pieces[1]), std::nullopt};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        if (UnicodeText::lowercased(UnicodeText::trimmingWhitespace(lines[i].substr(0, colon))) == "host") {
            // A second Host turns the value empty, which namesThisListener rejects, so the whole
            // request is refused.
            if (head.host) {
                head.host = std::string(); // two Host headers: a confused or crafted request
                break;
            }
            head.host = UnicodeText::trimmingWhitespace(lines[i].substr(colon + 1));
        }
    }
    return head;
}

// Whether a Host header names this listener by its loopback address ("127.0.0.1" or "localhost",
// with our port or none). A web page that had a name of its own resolve to 127.0.0.1 (DNS
// rebinding) sends its own name here.
bool namesThisListener(const std::optional<std::string>& host, std::uint16_t port) {
    // A request with no Host header at all is refused as well.
    if (!host) {
        return false;
    }
    std::string_view name = *host;
    // Only the text after the last colon is taken as the port: "localhost:49152" passes only when
    // 49152 is this listener's port. A bracketed IPv6 literal never matches.
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        if (name.substr(colon + 1) != std::to_string(port)) {
            return false;
        }
        name = name.substr(0, colon);
    }
    // The numeric address must match exactly; only localhost is compared without regard to case.
    return name == "127.0.0.1" || UnicodeText::lowercased(name) == "localhost";
}

// Writes a whole answer on a connection that was read without blocking; the send time-out set at
// accept bounds a client that does not read.
void answer(int fd, std::string_view response) {
    // Clears O_NONBLOCK so that send waits, up to SO_SNDTIMEO. Otherwise writeRawResponse would
    // stop at the first EAGAIN and leave a partial page.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    QuilLoopbackHTTP::writeRawResponse(fd, response);
}

// Decodes %XX escapes. A '%' with fewer than two characters after it, a non-hex digit, or a result
// that is not valid UTF-8 makes the whole value fail. '+' is kept rather than turned into a space.
// "a%20b" gives "a b".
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
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!UnicodeText::isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace

// Opens a non-blocking, close-on-exec pipe. If pipe2 fails, both ends stay -1, poll ignores the -1
// slot, and a cancel is then noticed only through the flag once poll next returns.
QuilLoopbackCancelSignal::QuilLoopbackCancelSignal() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFD_ = fds[0];
        writeFD_ = fds[1];
    }
}

QuilLoopbackCancelSignal::~QuilLoopbackCancelSignal() { close(); }

// The flag is set before the byte is written, so a thread woken by the byte always sees it.
// Because the write end is non-blocking, a full pipe from repeated cancels drops the byte, and the
// pipe already reads ready.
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

int QuilLoopbackCancelSignal::readFD() const {
    std::lock_guard guard(lock_);
    return readFD_;
}

// Closes both ends under the lock and marks them -1, so a second call, such as the destructor's,
// does nothing.
void QuilLoopbackCancelSignal::close() {
    std::lock_guard guard(lock_);
    for (int* fd : {&readFD_, &writeFD_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

QuilLoopbackHTTP::Listener QuilLoopbackHTTP::bindEphemeralLoopback() {
    QuilFileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.isOpen()) {
        failSignIn(quilText("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı."));
    }
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        failSignIn(quilText("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı."));
    }
    if (::listen(socket.get(), 8) != 0) {
        failSignIn(quilText("Could not listen on loopback callback port.", "Yerel geri çağrı portu dinlenemedi."));
    }
    socklen_t length = sizeof(address);
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_port == 0) {
        failSignIn(quilText("Could not determine assigned loopback port.", "Atanan yerel port okunamadı."));
    }
    return Listener{std::move(socket), ntohs(address.sin_port)};
}

// Sends until every byte is out, giving up silently once send fails or returns zero. MSG_NOSIGNAL
// turns a closed peer into an error return instead of SIGPIPE.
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

// Each page carries its own status line. Only declined uses message, which comes from the
// browser's query and is HTML-escaped by resultPage.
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
    // Reached only for a Page value outside the enumerators; the empty string then sends nothing.
    return {};
}

// Returns an empty map for a target without '?', drops everything from '#' on, and skips items
// with no '='. A repeated name keeps its last value. If any name or value fails to decode, the
// whole result is absent. "/cb?code=a%2Fb&state=s&x" gives code "a/b" and state "s".
std::optional<std::map<std::string, std::string>> QuilLoopbackHTTP::queryItems(std::string_view target) {
    std::map<std::string, std::string> items;
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return items;
    }
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    std::size_t at = 0;
    // The <= visits a trailing empty item after a final '&', which is skipped; the loop ends once
    // at passes the end.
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

// Blocks until a request with the expected state and a code arrives, then returns the code with
// its connection still open. Throws signInTimedOut at the deadline, and signInCancelled when the
// signal fires or a stop is requested. Throws signInFailed on a declined callback or a poll or
// accept error.
QuilLoopbackCallbackHit QuilLoopbackHTTP::awaitCallback(int listenFD, const std::string& expectedState,
                                                        double timeoutSeconds, QuilLoopbackCancelSignal& signal,
                                                        std::stop_token stop) {
    // A stop request goes through the same cancel signal, so the pipe wakes poll at once.
    std::stop_callback onStop(stop, [&signal] { signal.cancel(); });
    // NaN counts as 1 second; a day bounds absurd values before any conversion.
    const double seconds = std::isnan(timeoutSeconds) ? 1.0 : std::clamp(timeoutSeconds, 1.0, 86400.0);
    // 120.5 seconds becomes 120500 ms; clamping first keeps the multiplication within long long.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    // Read once, so every page sent during this wait uses the same language.
    const QuilLanguage language = QuilLanguage::current();
    std::uint16_t port = 0;
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        // If getsockname fails, port stays 0. Only a Host without a port, or with ":0", then names
        // the listener.
        if (::getsockname(listenFD, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }

    // Answers one complete request head; the hit when it is the callback this sign-in waits for.
    // Every other request gets its page and the wait goes on, except a declined sign-in that
    // carries this sign-in's own state, which ends it.
    const auto handle = [&](WaitingConnection& connection) -> std::optional<QuilLoopbackCallbackHit> {
        const int fd = connection.fd.get();
        // Only the bytes before the blank line are parsed; anything after them, such as a body, is
        // ignored.
        const auto head = parseHead(connection.bytes.substr(0, connection.bytes.find("\r\n\r\n")));
        if (!head) {
            return std::nullopt;
        }
        const std::string& target = head->target;
        const std::string path = target.substr(0, target.find_first_of("?#"));
        // Only targets that start with '/' are accepted; an absolute URL or a '*' target is
        // answered as invalid.
        const auto items = target.rfind('/', 0) == 0 ? queryItems(target) : std::nullopt;
        if (!items || !namesThisListener(head->host, port)) {
            answer(fd, pageResponse(Page::invalidRequest, language));
            return std::nullopt;
        }
        // These get their 204 whatever their state, but only after the Host check.
        if (path == "/favicon.ico" || path == "/robots.txt") {
            answer(fd, noContent);
            return std::nullopt;
        }
        auto value = [&](const char* name) -> std::optional<std::string> {
            const auto it = items->find(name);
            return it == items->end() ? std::nullopt : std::optional(it->second);
        };
        const std::string state = UnicodeText::trimmingWhitespace(value("state").value_or(""));
        // Without the state this sign-in made, a request may come from any local program or web
        // page: it is answered and otherwise ignored, so it can neither hand over a code nor end
        // the sign-in.
        const bool stateMatches = !state.empty() && constantTimeEquals(state, expectedState);
        // error is not trimmed, unlike state and code, so only an absent or empty parameter counts
        // as no error.
        const std::string error = value("error").value_or("");
        const std::string code = UnicodeText::trimmingWhitespace(value("code").value_or(""));
        if (!stateMatches && (!error.empty() || !code.empty())) {
            answer(fd, pageResponse(Page::stateMismatch, language));
            return std::nullopt;
        }
        // A declined callback with the matching state ends the whole sign-in. The page goes out
        // first, then failSignIn throws error_description, or the bare error when no description
        // is given.
        if (!error.empty()) {
            const std::string text = value("error_description").value_or(error);
            answer(fd, pageResponse(Page::declined, language, text));
            failSignIn(text);
        }
        // With no error and no code, the request gets the missing-code page whether its state
        // matched or not, and the wait continues.
        if (code.empty()) {
            answer(fd, pageResponse(Page::missingCode, language));
            return std::nullopt;
        }
        // Blocking again with its send time-out: the caller writes the final page on it.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) {
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
        // Moving the descriptor out leaves the waiting entry empty; the caller returns at once, so
        // the list is not touched again.
        return QuilLoopbackCallbackHit{code, std::move(connection.fd)};
    };

    std::vector<WaitingConnection> waiting;
    // A signal already cancelled before the call ends it before any poll.
    if (signal.isCancelled()) {
        throw QuilCreditsError(QuilCreditsError::signInCancelled);
    }
    for (;;) {
        auto now = SteadyClock::now();
        if (now >= deadline) {
            throw QuilCreditsError(QuilCreditsError::signInTimedOut);
        }
        // Connections whose time for their request is up are closed unanswered.
        std::erase_if(waiting, [now](const WaitingConnection& c) { return now >= c.until; });

        const int pipe = signal.readFD();
        // Slots 0 and 1 are the listener and the cancel pipe, and connection i sits at fds[i + 2];
        // the read loop below relies on this order. poll ignores a pipe slot of -1.
        std::vector<pollfd> fds{{listenFD, POLLIN, 0}, {pipe, POLLIN, 0}};
        for (const auto& connection : waiting) {
            fds.push_back({connection.fd.get(), POLLIN, 0});
        }
        auto until = deadline;
        for (const auto& connection : waiting) {
            until = std::min(until, connection.until);
        }
        // With connections waiting, poll sleeps until the earliest of their deadlines and the
        // sign-in deadline, at least 1 ms. With none waiting it sleeps at least 100 ms.
        // millisecondsLeft caps the wait at a minute.
        const int wait = std::max(waiting.empty() ? 100 : 1, millisecondsLeft(until));
        const int ready = ::poll(fds.data(), fds.size(), wait);
        // EINTR counts as a spurious wake; revents are then not read for data, because ready is
        // negative.
        if (ready < 0 && errno != EINTR) {
            failSignIn("Loopback poll error (" + std::to_string(errno) + ").");
        }
        // Cancellation is checked before any request is read, so a callback arriving together with
        // a cancel is not handed over.
        if (signal.isCancelled() || (pipe >= 0 && ready > 0 && fds[1].revents != 0)) {
            throw QuilCreditsError(QuilCreditsError::signInCancelled);
        }
        if (ready <= 0) {
            continue;
        }

        // What arrived on the waiting connections; a complete head is answered and closed.
        for (std::size_t i = 0; i < waiting.size();) {
            // This index stays aligned because each erase below removes the entry and its pollfd
            // together.
            const short events = fds[i + 2].revents;
            WaitingConnection& connection = waiting[i];
            bool done = false;
            if (events != 0) {
                // Reading at most the room left under maxHeaderBytes keeps bytes from ever
                // exceeding the cap, so the size check below fires exactly at 8192.
                char buffer[maxHeaderBytes];
                const ssize_t count =
                    ::recv(connection.fd.get(), buffer, maxHeaderBytes - connection.bytes.size(), MSG_DONTWAIT);
                if (count > 0) {
                    connection.bytes.append(buffer, static_cast<std::size_t>(count));
                    const bool complete = connection.bytes.find("\r\n\r\n") != std::string::npos;
                    if (complete) {
                        // Returns only on a hit. handle throws for a declined sign-in; otherwise
                        // the connection has been answered and is closed by the erase.
                        if (auto hit = handle(connection)) {
                            return std::move(*hit);
                        }
                        done = true;
                    } else if (connection.bytes.size() >= maxHeaderBytes) {
                        answer(connection.fd.get(), pageResponse(Page::invalidRequest, language));
                        done = true;
                    }
                } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                    done = true; // hung up or reset before a whole request
                }
            }
            if (done) {
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            } else {
                ++i;
            }
        }

        // The listener is drained until accept fails. EAGAIN counts as transient, so every pending
        // connection is taken in one wake.
        if ((fds[0].revents & POLLIN) != 0) {
            for (;;) {
                QuilFileDescriptor client(::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!client.isOpen()) {
                    // Errors that belong to a single aborted client only end this round of
                    // accepts; any other error ends the sign-in.
                    if (!isTransientAcceptError(errno)) {
                        failSignIn("Loopback accept error (" + std::to_string(errno) + ").");
                    }
                    break;
                }
                // The five-second send time-out bounds the blocking writes in answer and the
                // caller's write of the final page.
                timeval five{5, 0};
                ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &five, sizeof(five));
                if (waiting.size() >= maxWaitingConnections) {
                    // The newest connection that has sent nothing goes: the oldest silent one may
                    // be the browser's own, opened ahead of the callback it will carry, and those
                    // that flood in after it are the ones to give way. When every one has begun
                    // its request, the oldest has had the longest chance.
                    const auto silent = std::find_if(waiting.rbegin(), waiting.rend(),
                                                     [](const WaitingConnection& c) { return c.bytes.empty(); });
                    // std::prev(silent.base()) turns the reverse iterator into the forward one for
                    // the same element. With 32 waiting and entries 30 and 31 silent, entry 31
                    // goes; if none is silent, entry 0 goes.
                    waiting.erase(silent != waiting.rend() ? std::prev(silent.base()) : waiting.begin());
                }
                now = SteadyClock::now();
                // The connection's deadline never passes the sign-in's, so the timeout check at
                // the top of the loop comes first.
                waiting.push_back({std::move(client), {}, std::min(deadline, now + headerDeadline)});
            }
        }
        // Checked again after reading and accepting, which can take time, so a cancel during them
        // ends the wait before the next poll.
        if (signal.isCancelled()) {
            throw QuilCreditsError(QuilCreditsError::signInCancelled);
        }
    }
}

} // namespace quilkit
