/*
 * Implements case-insensitive header lookup for requests and answers, and the rule check that
 * every session runs before sending. The check goes in a fixed order: the address, then the
 * method, then each header, then where a credential may go; the first rule broken throws.
 */
#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"

#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"

#include <algorithm>

namespace quilkit {
namespace {

// ASCII-only case folding: bytes outside A–Z, including any above 0x7F, must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
               return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
           });
}

// Returns the first match in list order, so a repeated header's later values are never seen.
std::optional<std::string> find(const QuilHttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The token characters of HTTP syntax; any separator, space or control byte is rejected.
bool isTokenCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::optional<std::string> QuilHttpRequest::header(std::string_view name) const { return find(headers, name); }
std::optional<std::string> QuilHttpResponse::header(std::string_view name) const { return find(headers, name); }

void QuilHttpSession::checkPolicy(const QuilHttpRequest& request) {
    const std::optional<QuilUrl> url = QuilUrl::parse(request.url);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
        throw QuilHttpError(QuilHttpError::invalidURL, "Only http and https addresses with a host can be requested.");
    }
    if (request.method.empty() ||
        !std::all_of(request.method.begin(), request.method.end(),
                     [](char c) { return isTokenCharacter(static_cast<unsigned char>(c)); })) {
        throw QuilHttpError(QuilHttpError::invalidHeader, "The request method is not a valid token.");
    }
    for (const auto& [name, value] : request.headers) {
        const bool nameOK = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return isTokenCharacter(static_cast<unsigned char>(c));
        });
        // Rejects every byte below 0x20 (tab, CR and LF among them) and DEL, so no value can end a
        // header line early; bytes from 0x80 up are allowed.
        const bool valueOK = std::none_of(value.begin(), value.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b < 0x20 || b == 0x7F;
        });
        if (!nameOK || !valueOK) {
            throw QuilHttpError(QuilHttpError::invalidHeader,
                                "A request header contains control or separator characters.");
        }
    }
    const bool credential = request.carriesCredential || url->hasUserInfo() ||
                            request.header("Authorization").has_value();
    if (credential && url->scheme != "https" && !url->isLoopbackHost()) {
        throw QuilHttpError(QuilHttpError::insecureCredential,
                            "A credential is never sent over plain http to a host that is not loopback.");
    }
}

} // namespace quilkit
