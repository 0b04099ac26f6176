/*
 * Splits web addresses with libcurl's URL parser into plain strings and answers the questions
 * asked before a request or page may go out: loopback host, trusted address and origin. It also
 * percent-encodes values for query strings.
 */
#include "QuilKit/Cloud/Http/QuilUrl.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace quilkit {
namespace {

struct UrlCloser {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlCloser>;

// Gives an empty string for a part that is absent or unreadable; the text libcurl allocates is
// copied and then released with curl_free.
std::string part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) {
        return {};
    }
    std::string text(value);
    curl_free(value);
    return text;
}

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

} // namespace

std::optional<QuilUrl> QuilUrl::parse(std::string_view text) {
    // A NUL byte would cut the text short for the C parser and change what is checked.
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    UrlPtr url(curl_url());
    if (!url) {
        return std::nullopt;
    }
    const std::string copy(text);
    // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot fetch parse too, so that the
    // callers, not the parser, decide what is refused.
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    QuilUrl result;
    result.scheme = lowerAscii(part(url.get(), CURLUPART_SCHEME));
    result.user = part(url.get(), CURLUPART_USER);
    result.password = part(url.get(), CURLUPART_PASSWORD);
    result.host = part(url.get(), CURLUPART_HOST);
    // libcurl returns IPv6 hosts in brackets; they are removed so that host holds the bare
    // address.
    if (result.host.size() >= 2 && result.host.front() == '[' && result.host.back() == ']') {
        result.host = result.host.substr(1, result.host.size() - 2);
    }
    const std::string port = part(url.get(), CURLUPART_PORT);
    if (!port.empty()) {
        int value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // A port that does not convert in full leaves port unset rather than failing the parse.
        if (error == std::errc() && end == port.data() + port.size()) {
            result.port = value;
        }
    }
    result.path = part(url.get(), CURLUPART_PATH);
    result.query = part(url.get(), CURLUPART_QUERY);
    result.fragment = part(url.get(), CURLUPART_FRAGMENT);
    // Without a scheme the text is not an absolute address.
    if (result.scheme.empty()) {
        return std::nullopt;
    }
    return result;
}

bool QuilUrl::isLoopbackHostName(std::string_view host) {
    std::string name(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    if (lowerAscii(name) == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

bool QuilUrl::isLoopbackHost() const { return isLoopbackHostName(host); }

// User-info makes an address untrusted whatever its scheme; plain http passes only for a loopback
// host.
bool QuilUrl::isTrustedWebAddress() const {
    if (host.empty() || hasUserInfo()) {
        return false;
    }
    return scheme == "https" || (scheme == "http" && isLoopbackHost());
}

std::string QuilUrl::origin() const {
    std::string text = scheme + "://";
    text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) {
        text += ":" + std::to_string(*port);
    }
    return text;
}

std::string QuilUrl::percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            // Each reserved byte becomes two upper-case hex digits: a space (0x20) gives "%20",
            // and every byte of a multi-byte UTF-8 character is encoded on its own.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

} // namespace quilkit
