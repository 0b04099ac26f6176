#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilkit {

// A web address taken apart by libcurl's URL parser, with the few questions every outgoing
// request or opened page must answer before anything leaves the process. Value type; any thread.
struct QuilUrl {
    std::string scheme;   // lower case: "https"
    std::string user;     // user-info, empty when none
    std::string password;
    std::string host;     // as written, IPv6 without brackets
    std::optional<int> port;
    std::string path;     // "/" at least
    std::string query;    // without "?"
    std::string fragment; // without "#"

    // Parses an absolute address of any scheme; absent when the text is not one.
    static std::optional<QuilUrl> parse(std::string_view text);

    bool hasUserInfo() const { return !user.empty() || !password.empty(); }
    // 127.0.0.0/8, ::1 or "localhost" (literal names only: nothing is looked up).
    bool isLoopbackHost() const;
    // https with a host, or http to a loopback host; never with user-info. The rule for any
    // address a credential, a form or the browser may be sent to.
    bool isTrustedWebAddress() const;
    // scheme://host[:port], the port shown only when given.
    std::string origin() const;

    // True for 127.0.0.0/8, ::1 (any spelling libcurl accepts, with or without brackets) and
    // "localhost" in any letter case.
    static bool isLoopbackHostName(std::string_view host);

    // `text` with every byte outside the unreserved set (letters, digits, "-", ".", "_", "~")
    // written as %XX, so a value reads back the same in any server's query parser.
    static std::string percentEncoded(std::string_view text);
};

} // namespace quilkit
