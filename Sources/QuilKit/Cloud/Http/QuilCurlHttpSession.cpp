/*
 * Runs each HTTP exchange on libcurl, with one easy handle added to a multi handle of its own for
 * every perform() call. perform() first applies the shared request rules and checks for
 * cancellation, then sets up the transfer: protocols, TLS checks, redirects, proxy, method,
 * headers and time-outs. It then drives the multi handle in a poll loop that a stop request can
 * wake. The header and body callbacks fill a Transfer record on perform's stack, which perform
 * reads once the loop ends. Transfer failures become QuilHttpError, and an exception thrown by the
 * sink is raised again after libcurl has returned.
 */
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"

#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>

namespace quilkit {
namespace {

// Deleters that let unique_ptr free each libcurl handle or list with its own cleanup call.
struct EasyCloser {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCloser {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCloser>;
using MultiPtr = std::unique_ptr<CURLM, MultiCloser>;
using ListPtr = std::unique_ptr<curl_slist, ListCloser>;

// Keeps the easy handle attached to its multi handle exactly as long as the transfer lives.
class Attachment {
public:
    // Throws before the object exists when adding fails, so the destructor only ever removes a
    // handle that was added.
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            throw QuilHttpError(QuilHttpError::transportFailed, "The transfer could not be started.");
        }
    }
    // Runs before the easy and multi handles are cleaned up, because perform declares them
    // earlier.
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

// curl_global_init is not meant to run more than once at a time; call_once runs it on the first
// construction only, whatever the thread.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by perform and both callbacks, which receive it through HEADERDATA and WRITEDATA;
// it lives on perform's stack for the whole transfer.
struct Transfer {
    CURL* easy = nullptr;
    const QuilHttpSession::BodySink* sink = nullptr;
    std::int64_t maxBodyBytes = 0;
    std::int64_t received = 0;
    QuilHttpResponse response;
    bool tooLarge = false;
    std::exception_ptr sinkError;
};

// Strips spaces, tabs and line ends at both ends, so " text/html\r\n" becomes "text/html"; text
// that is all whitespace becomes empty.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Called by libcurl once per header line, including the status line and the blank line that ends
// the block; returning the full length tells libcurl to go on.
size_t onHeader(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer begins (after a 1xx or a followed redirect): only the last one counts.
        transfer->response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        // A colon at position 0 would give an empty name, so such lines are dropped along with
        // lines that have no colon.
        transfer->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                                trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    // Counts bytes after content decoding: with a cap of 10 and chunks of 6 and 6, the second
    // chunk makes 12 and ends the transfer.
    transfer->received += static_cast<std::int64_t>(length);
    if (transfer->received > transfer->maxBodyBytes) {
        transfer->tooLarge = true;
        // Returning less than the length makes libcurl abort with a write error; perform reports
        // it as bodyTooLarge from the flag.
        return 0;
    }
    // A null pointer or an empty std::function both mean the body is collected into the response.
    if (transfer->sink == nullptr || !*transfer->sink) {
        transfer->response.body.append(data, length);
        return length;
    }
    // The sink's head must carry the status, which otherwise is only filled in after the transfer,
    // so it is read before every chunk.
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    transfer->response.statusCode = static_cast<int>(status);
    try {
        (*transfer->sink)(transfer->response, std::string_view(data, length));
    } catch (...) {
        // Exceptions must not cross libcurl's C frames: keep it and end the transfer.
        transfer->sinkError = std::current_exception();
        return 0;
    }
    return length;
}

// Any option libcurl refuses stops the set-up with libcurl's own message, before anything is sent.
void setOrThrow(CURLcode code) {
    if (code != CURLE_OK) {
        throw QuilHttpError(QuilHttpError::transportFailed, curl_easy_strerror(code));
    }
}

} // namespace

QuilCurlHttpSession::QuilCurlHttpSession() : QuilCurlHttpSession(Options()) {}

// Every session calls initialiseOnce, but the global set-up runs only once per process.
QuilCurlHttpSession::QuilCurlHttpSession(Options options) : options_(std::move(options)) { initialiseOnce(); }

std::shared_ptr<QuilCurlHttpSession> QuilCurlHttpSession::shared() {
    // A function-local static, built on the first call (thread-safe under C++11) and shared by all
    // later callers.
    static const auto session = std::make_shared<QuilCurlHttpSession>();
    return session;
}

QuilHttpResponse QuilCurlHttpSession::perform(const QuilHttpRequest& request, const BodySink& sink,
                                              std::stop_token stop) {
    checkPolicy(request);
    checkCancellation(stop);
    // checkPolicy has already thrown for text that does not parse, so the optional is known to
    // hold a value here.
    const QuilUrl url = *QuilUrl::parse(request.url);
    // Computed the same way as in checkPolicy; it decides below whether redirects may be followed.
    const bool credential = request.carriesCredential || url.hasUserInfo() ||
                            request.header("Authorization").has_value();

    EasyPtr easy(curl_easy_init());
    MultiPtr multi(curl_multi_init());
    if (!easy || !multi) {
        throw QuilHttpError(QuilHttpError::transportFailed, "libcurl could not be initialised.");
    }
    CURL* e = easy.get();
    Transfer transfer;
    transfer.easy = e;
    transfer.sink = &sink;
    transfer.maxBodyBytes = request.maxBodyBytes;
    char errorText[CURL_ERROR_SIZE] = {};

    setOrThrow(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
    // Debian's libcurl also speaks file, ldap, scp and more: a redirect or a crafted address
    // must never reach them.
    setOrThrow(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Redirects may lead only to https, even when the first address was plain http.
    setOrThrow(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    setOrThrow(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    setOrThrow(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    setOrThrow(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    curl_blob authority{};
    if (options_.extraCertificateAuthorityPEM) {
        authority.data = const_cast<char*>(options_.extraCertificateAuthorityPEM->data());
        authority.len = options_.extraCertificateAuthorityPEM->size();
        authority.flags = CURL_BLOB_COPY;
        setOrThrow(curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &authority));
    }
    // With a credential, redirects stay off whatever maxRedirects says, so a redirect can never
    // carry it to another host.
    const bool follow = request.maxRedirects > 0 && !credential;
    setOrThrow(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L));
    setOrThrow(curl_easy_setopt(e, CURLOPT_MAXREDIRS, follow ? static_cast<long>(request.maxRedirects) : 0L));
    if (url.isLoopbackHost()) {
        // An empty proxy string turns off any proxy libcurl would take from the environment, so
        // loopback traffic stays local.
        setOrThrow(curl_easy_setopt(e, CURLOPT_PROXY, ""));
    }
    // An empty string asks libcurl to offer and decode every encoding it was built with.
    setOrThrow(curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""));
    // libcurl refuses a body whose announced length is already above the cap; that ends as
    // CURLE_FILESIZE_EXCEEDED, which is mapped below.
    setOrThrow(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes)));

    if (request.method == "GET") {
        setOrThrow(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD") {
        setOrThrow(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
    } else {
        setOrThrow(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        // A POST with an empty body still gets a length of 0. libcurl reads the body from
        // request.body without copying it, so the request must outlive the call, as the reference
        // does.
        if (!request.body.empty() || request.method == "POST") {
            setOrThrow(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
            setOrThrow(curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data()));
        }
    }

    ListPtr headers;
    // curl_slist_append returns the list head, the same pointer once the list exists; releasing
    // before reset keeps the deleter from freeing a list that is still in use.
    auto append = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            throw QuilHttpError(QuilHttpError::transportFailed, "Out of memory.");
        }
        headers.release();
        headers.reset(grown);
    };
    for (const auto& [name, value] : request.headers) {
        // libcurl sends "Name;" as a header with an empty value, whereas "Name:" would remove the
        // header.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // A caller's own Expect header is kept as given.
    if (!request.header("Expect")) {
        append("Expect:"); // no 100-continue round trip before a body
    }
    setOrThrow(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()));

    // Example with the defaults and no ceiling: timeout 60 s and total 5 min give a TIMEOUT_MS of
    // 300000, a 60 s low-speed window and a connect limit of min(60 s, 15 s) = 15 s.
    std::chrono::milliseconds timeout = request.timeout;
    std::chrono::milliseconds total = request.totalTimeout;
    if (options_.timeoutCeiling) {
        timeout = std::min(timeout, *options_.timeoutCeiling);
        total = std::min(total, *options_.timeoutCeiling);
    }
    // For libcurl a limit of 0 means none at all, so zero or negative values are raised to 1 ms.
    timeout = std::max(timeout, std::chrono::milliseconds(1));
    total = std::max(total, std::chrono::milliseconds(1));
    // Below one second there is no stall window, so the shorter of the two values bounds the whole
    // exchange; for example, 500 ms gives a TIMEOUT_MS and a connect limit of 500.
    if (timeout < std::chrono::seconds(1)) {
        setOrThrow(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min(timeout, total).count())));
        setOrThrow(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count())));
    } else {
        setOrThrow(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count())));
        // An inactivity limit, not a total: a slow but moving upload or stream goes on.
        const long seconds = static_cast<long>((timeout.count() + 999) / 1000);
        setOrThrow(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L));
        setOrThrow(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds));
        const auto connect = std::min(timeout, options_.connectTimeout);
        setOrThrow(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count())));
    }

    setOrThrow(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader));
    setOrThrow(curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer));
    setOrThrow(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody));
    setOrThrow(curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer));
    // libcurl writes a more specific message here than curl_easy_strerror gives; it is preferred
    // when a failure is reported below.
    setOrThrow(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText));

    CURLM* m = multi.get();
    // The attachment is declared after the handles, so the easy handle is removed from the multi
    // handle before either is cleaned up.
    Attachment attachment(m, e);
    // Declared after the handles, so it is gone before they are released.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode code = curl_multi_perform(m, &running);
        if (code != CURLM_OK) {
            throw QuilHttpError(QuilHttpError::transportFailed, curl_multi_strerror(code));
        }
        // With nothing running, the DONE message carries the transfer's own result; it is read
        // before leaving the loop.
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                }
            }
            break;
        }
        checkCancellation(stop);
        // Waits up to one second for activity; the stop callback's curl_multi_wakeup ends the wait
        // early so cancellation is seen at once.
        curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        checkCancellation(stop);
    }

    // The sink's exception comes first: the write error libcurl reports for it would otherwise be
    // thrown as a transport failure.
    if (transfer.sinkError) {
        std::rethrow_exception(transfer.sinkError);
    }
    // Either cap trips here: the byte count in onBody or the length libcurl refused before the
    // body arrived.
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        throw QuilHttpError(QuilHttpError::bodyTooLarge, "The answer is larger than allowed.");
    }
    if (result != CURLE_OK) {
        const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
        throw QuilHttpError(result == CURLE_OPERATION_TIMEDOUT ? QuilHttpError::timedOut
                                                               : QuilHttpError::transportFailed,
                            detail);
    }
    // Read again after the transfer, because without a sink no status has been stored yet.
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.statusCode = static_cast<int>(status);
    return std::move(transfer.response);
}

} // namespace quilkit
