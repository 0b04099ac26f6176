/*
 * Keeps the gateway account token in private JSON files and talks to the gateway's account
 * endpoints through an HTTP session. The constructor picks the account file or files once.
 * savedToken reads them in order, saveToken writes every one, and clearLocalToken removes the key
 * from each, all keyed by the resolved gateway address. Each authenticated call runs requireToken,
 * then endpoint (address check), then call (headers, timeouts, status mapping), then parseReply.
 * Sign-in runs either as a device-code flow that the caller polls, or as a one-click flow that
 * listens on a loopback port and redeems the returned code.
 */
#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"
#include "QuilKit/Cloud/Credits/QuilLoopbackHTTP.hpp"
#include "QuilKit/Cloud/Credits/QuilPKCECrypto.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilDecodingError.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Cloud/Http/QuilUrlOpener.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilFileDescriptor.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>

namespace quilkit {
namespace fs = std::filesystem;
namespace {

// However the gateway trickles an answer, a call ends within this.
constexpr std::chrono::milliseconds gatewayTotalTimeout = std::chrono::seconds(60);

std::string trimmed(std::string_view text) { return UnicodeText::trimmingWhitespace(text); }

// Strips leading and trailing slashes; e.g. "//a/b/" becomes "a/b", and a text of slashes alone
// becomes empty.
std::string withoutSlashes(const std::string& text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// Drops bytes below 0x20 and DEL so the text can go into an HTTP header. Bytes 0x80 and up, such
// as UTF-8, are kept.
std::string withoutControls(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        }
    }
    return out;
}

// Must be called right after the failing call, before anything else can overwrite errno.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The account file as a JSON object of texts; absent when it is missing, unreadable or not one.
std::optional<nlohmann::json> readAccountFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Parses without exceptions; a parse error gives a discarded value.
    nlohmann::json object = nlohmann::json::parse(text.str(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return std::nullopt;
    }
    // A single non-string value rejects the whole file, and saveToken then rewrites that file with
    // only its own key.
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
    }
    return object;
}

// Creates every missing folder of `folder` with mode 0700 (the token's folder is private).
void makePrivateFolders(const fs::path& folder) {
    // Walks the path one component at a time from the root, so each missing parent is created. An
    // existing component (EEXIST) is accepted as it is.
    fs::path built;
    for (const fs::path& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            throwErrno("cannot create " + built.string());
        }
    }
    // This check catches a path that exists as a plain file, which mkdir also reports as EEXIST.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), "cannot use " + folder.string());
    }
    ::chmod(folder.c_str(), 0700);
}

// Writes the object through a private temporary file renamed over the account file, so a
// reader never sees half a file and the token is never readable by others, not even briefly.
void persistAccountFile(const fs::path& file, const nlohmann::json& object) {
    const fs::path folder = file.parent_path();
    makePrivateFolders(folder);
    const std::string text = object.dump(2) + "\n";
    // A random name in the same folder keeps the rename on one filesystem, so the rename replaces
    // the target in a single step.
    const fs::path temporary = folder / (".account." + Uuid::random().uuidString() + ".tmp");
    // O_EXCL with O_NOFOLLOW refuses an existing file or a symlink at that name, and mode 0600
    // applies from creation.
    QuilFileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.isOpen()) {
        throwErrno("cannot create " + temporary.string());
    }
    try {
        ::fchmod(out.get(), 0600);
        // write may write fewer bytes than asked, so the loop runs until all are written and
        // retries when a signal interrupts it.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t count = ::write(out.get(), text.data() + done, text.size() - done);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("cannot write " + temporary.string());
            }
            done += static_cast<std::size_t>(count);
        }
        // The data reaches the disk before the rename, so after a crash the account file does not
        // name unwritten contents.
        if (::fsync(out.get()) != 0) {
            throwErrno("cannot flush " + temporary.string());
        }
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            throwErrno("cannot replace " + file.string());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        // On any failure the temporary file is removed first, then the error is passed on.
        throw;
    }
}

// A body that is not valid UTF-8 becomes empty in error messages.
std::string bodyText(const std::string& body) { return UnicodeText::isValidUtf8(body) ? body : std::string(); }

// Status 0 means no response at all. 401 maps to unauthorized, and any other non-success status
// throws a server error carrying the status and body.
void checkStatus(const QuilHttpResponse& response) {
    if (response.statusCode == 0) {
        throw QuilCreditsError::makeServerError(0, "No HTTP response");
    }
    if (response.statusCode == 401) {
        throw QuilCreditsError(QuilCreditsError::unauthorized);
    }
    if (!response.isSuccess()) {
        throw QuilCreditsError::makeServerError(response.statusCode, bodyText(response.body));
    }
}

// Only the JSON syntax is checked here; the reply's shape is checked by the target type's
// from_json.
nlohmann::json parseReply(const std::string& body) {
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        throw QuilDecodingError(QuilDecodingError::dataCorrupted, "", "the reply is not valid JSON");
    }
    return json;
}

// Portal base with its slashes trimmed, plus the path. None when the result does not parse as an
// address.
std::optional<std::string> topLevelPage(const std::string& portalBase, const std::string& path) {
    const std::string text = withoutSlashes(portalBase) + path;
    return QuilUrl::parse(text) ? std::optional<std::string>(text) : std::nullopt;
}

// E.g. 50 stays 50, while 0, -3, NaN, infinity and absent all become JSON null.
nlohmann::json positiveOrNull(std::optional<double> value) {
    // An infinite amount has no JSON form; it reads as "no cap" like any other unusable amount.
    if (value && *value > 0 && std::isfinite(*value)) {
        return *value;
    }
    return nullptr;
}

// Keeps the token a sign-in has just been granted; one that cannot be kept fails the sign-in.
void keepGrantedToken(const QuilCreditsAccountManager& manager, const std::string& token) {
    // Any save failure, including a token that saveToken rejects, becomes a sign-in failure, so
    // the sign-in is not reported as done.
    try {
        manager.saveToken(token);
    } catch (const std::exception&) {
        throw QuilCreditsError::makeSignInFailed(
            quilText("Could not save the account token.", "Hesap jetonu kaydedilemedi."));
    }
}

} // namespace

QuilCreditsAccountManager::QuilCreditsAccountManager(std::optional<fs::path> accountDirectory,
                                                     std::optional<fs::path> legacySeoDirectory,
                                                     std::optional<std::string> gatewayURLOverride,
                                                     std::shared_ptr<QuilHttpSession> session)
    : gatewayURLOverride_(std::move(gatewayURLOverride)), session_(std::move(session)) {
    // Computed first, but used only when no directory is passed and no environment variable is
    // set.
    const fs::path base = QuilPaths::dataHome();
    // An explicit directory wins. A second file is used only when a legacy directory is also
    // passed.
    if (accountDirectory) {
        primaryAccountFile_ = *accountDirectory / "account.json";
        if (legacySeoDirectory) {
            legacySeoAccountFile_ = *legacySeoDirectory / "account.json";
        }
        return;
    }
    // The second variable is read only when the first is unset. A first variable that is set but
    // blank does not fall back to it; it falls through to the default paths below.
    const char* taken = std::getenv("LUMIGROVE_ACCOUNT_DIR");
    if (taken == nullptr) {
        taken = std::getenv("ZEDODUVED_ACCOUNT_DIR");
    }
    if (taken != nullptr && !trimmed(taken).empty()) {
        // The value exactly as set: trimming only decides whether it is blank.
        primaryAccountFile_ = fs::path(taken) / "account.json";
        // A directory taken from the environment is used alone, without a legacy file.
        return;
    }
    // By default a primary file and a legacy file sit under the same data folder, and both are
    // read and written.
    primaryAccountFile_ = base / "Lumigrove" / "account.json";
    legacySeoAccountFile_ = base / "com.zedoduVED.zedoduVED" / "account.json";
}

std::shared_ptr<QuilCreditsAccountManager> QuilCreditsAccountManager::shared() {
    // Created once through static initialization, with no overrides and the shared HTTP session.
    static const auto manager = std::make_shared<QuilCreditsAccountManager>(std::nullopt, std::nullopt, std::nullopt,
                                                                            QuilCurlHttpSession::shared());
    return manager;
}

// Takes the first non-blank candidate in this order: the override, LUMIGROVE_API_URL, then the
// stored default. It is trimmed, and slashes are removed from both ends; e.g. " B/ " becomes "B".
// With none, the built-in default is returned.
std::string QuilCreditsAccountManager::resolvedGatewayURL(const std::optional<std::string>& override) {
    std::vector<std::optional<std::string>> candidates{override};
    if (const char* env = std::getenv("LUMIGROVE_API_URL")) {
        candidates.emplace_back(env);
    }
    candidates.push_back(QuilDefaults::standard().string(std::string(gatewayURLDefaultsKey)));
    for (const auto& candidate : candidates) {
        if (candidate && !trimmed(*candidate).empty()) {
            return withoutSlashes(trimmed(*candidate));
        }
    }
    return std::string(defaultGatewayURL);
}

// Name, a slash, the version and " Linux", with control bytes removed because the result is sent
// as a header and as a URL parameter.
std::string QuilCreditsAccountManager::currentAppHeader() {
    const QuilBundle bundle = QuilBundle::main();
    const std::string name = QuilFeedbackService::resolvedCurrentAppName(bundle, "Lumigrove");
    const std::string version = QuilAppVersion::current(bundle, "1.0.0", "100").shortVersion;
    return withoutControls(name + "/" + version + " Linux");
}

std::optional<std::string> QuilCreditsAccountManager::topUpURL(const std::string& portalBase, QuilLanguage language) {
    // The Turkish language picks the Turkish page; every other language gets the English one.
    return topLevelPage(portalBase, language == QuilLanguage::tr ? "/kredi" : "/en/credits");
}

std::optional<std::string> QuilCreditsAccountManager::budgetsURL(const std::string& portalBase, QuilLanguage language) {
    return topLevelPage(portalBase, language == QuilLanguage::tr ? "/kullanim" : "/en/usage");
}

// Only printable ASCII without space (0x21 to 0x7E) is usable, so the token goes into a Bearer
// header unchanged. An empty token is not usable.
bool QuilCreditsAccountManager::isUsableToken(std::string_view token) {
    if (token.empty()) {
        return false;
    }
    for (const char c : token) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E) {
            return false;
        }
    }
    return true;
}

// Tokens are keyed by gateway address, so switching gateways finds no token saved for another
// gateway.
std::string QuilCreditsAccountManager::tokenKey() const { return "account-token " + gatewayURL(); }

// Files are read primary first. The first usable token wins, and a missing or unusable one falls
// through to the next file.
std::optional<std::string> QuilCreditsAccountManager::savedToken() const {
    const std::string key = tokenKey();
    std::vector<fs::path> files{primaryAccountFile_};
    if (legacySeoAccountFile_) {
        files.push_back(*legacySeoAccountFile_);
    }
    for (const fs::path& file : files) {
        const auto object = readAccountFile(file);
        if (!object) {
            continue;
        }
        const auto it = object->find(key);
        if (it == object->end()) {
            continue;
        }
        // The stored value is trimmed before the usability check.
        const std::string token = trimmed(it->get<std::string>());
        if (isUsableToken(token)) {
            return token;
        }
    }
    return std::nullopt;
}

void QuilCreditsAccountManager::saveToken(const std::string& token) const {
    const std::string value = trimmed(token);
    // A blank token is ignored silently, while a non-blank unusable one throws.
    if (value.empty()) {
        return;
    }
    if (!isUsableToken(value)) {
        throw std::invalid_argument("An account token holds only visible ASCII characters.");
    }
    const std::string key = tokenKey();
    std::vector<fs::path> files{primaryAccountFile_};
    if (legacySeoAccountFile_) {
        files.push_back(*legacySeoAccountFile_);
    }
    // Every file gets its attempt even when an earlier one fails, and the first failure is
    // rethrown after all of them. Only std::system_error is collected; any other exception leaves
    // at once.
    std::exception_ptr firstFailure;
    for (const fs::path& file : files) {
        // A missing or invalid file is replaced by an object that holds only this key.
        nlohmann::json object = readAccountFile(file).value_or(nlohmann::json::object());
        object[key] = value;
        try {
            persistAccountFile(file, object);
        } catch (const std::system_error&) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

void QuilCreditsAccountManager::clearLocalToken() const {
    const std::string key = tokenKey();
    std::vector<fs::path> files{primaryAccountFile_};
    if (legacySeoAccountFile_) {
        files.push_back(*legacySeoAccountFile_);
    }
    for (const fs::path& file : files) {
        auto object = readAccountFile(file);
        // Files without the key are not rewritten.
        if (!object || !object->contains(key)) {
            continue;
        }
        object->erase(key);
        try {
            persistAccountFile(file, *object);
        } catch (const std::system_error&) {
            // Signing out goes on; the token left behind is found again by the next refresh.
        }
    }
}

// Only addresses QuilUrl accepts as trusted web addresses are used; otherwise invalidGatewayURL is
// thrown before any request goes out.
std::string QuilCreditsAccountManager::endpoint(const std::string& path) const {
    const std::string address = gatewayURL() + path;
    const auto url = QuilUrl::parse(address);
    if (!url || !url->isTrustedWebAddress()) {
        throw QuilCreditsError(QuilCreditsError::invalidGatewayURL);
    }
    return address;
}

std::string QuilCreditsAccountManager::requireToken(const std::optional<std::string>& tokenOverride) const {
    // An override is used as given, without trimming, and must still pass isUsableToken. With no
    // override, the saved token is used.
    std::optional<std::string> token = tokenOverride ? tokenOverride : savedToken();
    if (!token || !isUsableToken(*token)) {
        throw QuilCreditsError(QuilCreditsError::notSignedIn);
    }
    return *token;
}

QuilHttpResponse QuilCreditsAccountManager::call(const std::string& method, const std::string& path,
                                                 const std::string& token, std::chrono::milliseconds timeout,
                                                 std::optional<std::string> jsonBody, std::stop_token stop) const {
    QuilHttpRequest request;
    request.method = method;
    request.url = endpoint(path);
    // These headers replace the request's headers rather than being merged with them.
    request.headers = {{"Authorization", "Bearer " + token}, {"X-Lumigrove-App", currentAppHeader()}};
    if (jsonBody) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(*jsonBody);
    }
    request.carriesCredential = true;
    request.timeout = timeout;
    // The total limit is never shorter than the per-call timeout or 60 seconds; e.g. a 12-second
    // timeout gives a 60-second total.
    request.totalTimeout = std::max<std::chrono::milliseconds>(timeout, gatewayTotalTimeout);
    QuilHttpResponse response = session_->send(request, std::move(stop));
    // Errors are thrown before the body is used, so callers parse only successful replies.
    checkStatus(response);
    return response;
}

QuilCreditAccountProfile QuilCreditsAccountManager::fetchProfile(const std::optional<std::string>& tokenOverride,
                                                                 std::stop_token stop) const {
    const std::string token = requireToken(tokenOverride);
    const QuilHttpResponse response = call("GET", "/v1/me", token, std::chrono::seconds(12), std::nullopt, stop);
    // Throws QuilDecodingError when the body is not JSON or not a valid profile.
    return parseReply(response.body).get<QuilCreditAccountProfile>();
}

std::optional<QuilAppBudgetStatus> QuilCreditsAccountManager::saveAppBudget(
    const std::string& app, std::optional<double> dailyLimitCredits, std::optional<double> monthlyLimitCredits,
    std::optional<double> lowBalanceThresholdCredits, const std::optional<std::string>& tokenOverride,
    std::stop_token stop) const {
    const std::string token = requireToken(tokenOverride);
    const std::string name = trimmed(app);
    if (name.empty()) {
        // A blank app name is rejected locally with the same error shape as a gateway 400.
        throw QuilCreditsError::makeServerError(400, "Missing app identifier.");
    }
    // Both limits are always sent, with null meaning no cap. The threshold key is added only when
    // the caller gives one.
    nlohmann::json body = {{"app", name},
                           {"daily_limit_credits", positiveOrNull(dailyLimitCredits)},
                           {"monthly_limit_credits", positiveOrNull(monthlyLimitCredits)}};
    if (lowBalanceThresholdCredits) {
        body["low_balance_threshold_credits"] = positiveOrNull(lowBalanceThresholdCredits);
    }
    const QuilHttpResponse response =
        call("PUT", "/v1/app-budgets", token, std::chrono::seconds(15), body.dump(), stop);
    // The reply is optional: a body that is not a JSON object still counts as success and gives
    // none.
    const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        return std::nullopt;
    }
    // First decoded as a budget at the top level, then under "budget", or under "app_budget" when
    // "budget" is absent. Decoding errors give none rather than failing the save.
    try {
        return reply.get<QuilAppBudgetStatus>();
    } catch (const QuilDecodingError&) {
    }
    const auto member = reply.contains("budget") ? reply.find("budget") : reply.find("app_budget");
    if (member == reply.end() || !member->is_object()) {
        return std::nullopt;
    }
    try {
        return member->get<QuilAppBudgetStatus>();
    } catch (const QuilDecodingError&) {
        return std::nullopt;
    }
}

// Percent-encodes every byte outside letters, digits and the path-segment marks, in uppercase hex.
// E.g. "my app" becomes "my%20app", ".." becomes "%2E%2E", and "a.b" keeps its dot.
std::string QuilCreditsAccountManager::encodedBudgetName(const std::string& app) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // A name of dots alone would turn into a dot segment and climb out of /v1/app-budgets/.
    const bool onlyDots = !app.empty() && app.find_first_not_of('.') == std::string::npos;
    std::string out;
    for (const char ch : app) {
        const auto c = static_cast<unsigned char>(ch);
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             std::string_view("-._~!$&'()*+,;=:@").find(ch) != std::string_view::npos;
        if (allowed && !(onlyDots && ch == '.')) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

void QuilCreditsAccountManager::deleteAppBudget(const std::string& app, const std::optional<std::string>& tokenOverride,
                                                std::stop_token stop) const {
    const std::string token = requireToken(tokenOverride);
    const std::string name = trimmed(app);
    if (name.empty()) {
        throw QuilCreditsError::makeServerError(400, "Missing app identifier.");
    }
    // The reply body is not read; only the status checks in call matter.
    call("DELETE", "/v1/app-budgets/" + encodedBudgetName(name), token, std::chrono::seconds(15), std::nullopt, stop);
}

QuilGatewayAIModelsResponse QuilCreditsAccountManager::fetchAvailableAIProviders(
    const std::optional<std::string>& tokenOverride, std::stop_token stop) const {
    const std::string token = requireToken(tokenOverride);
    const QuilHttpResponse response = call("GET", "/v1/ai/models", token, std::chrono::seconds(12), std::nullopt, stop);
    // Decoded as the gateway's models response; a body that does not fit throws QuilDecodingError.
    return parseReply(response.body).get<QuilGatewayAIModelsResponse>();
}

void QuilCreditsAccountManager::signOut(std::stop_token stop) const {
    // With no saved token, no request is made.
    if (const auto token = savedToken()) {
        try {
            call("POST", "/v1/logout", *token, std::chrono::seconds(8), std::nullopt, stop);
        } catch (const std::exception&) {
            // The gateway's answer does not matter: the local token goes in every case.
        }
    }
    clearLocalToken();
}

QuilDeviceSignInStart QuilCreditsAccountManager::startDeviceSignIn(const std::string& clientName,
                                                                   std::stop_token stop) const {
    // Built by hand rather than through call: there is no token yet, so no Authorization header is
    // sent and a 401 is an ordinary server error.
    QuilHttpRequest request;
    request.method = "POST";
    request.url = endpoint("/v1/device/code");
    request.headers = {{"Content-Type", "application/json"}};
    // The client name gets " Linux" appended.
    request.body = nlohmann::json{{"client", clientName + " Linux"}}.dump();
    request.timeout = std::chrono::seconds(15);
    request.totalTimeout = gatewayTotalTimeout;
    const QuilHttpResponse response = session_->send(request, std::move(stop));
    if (response.statusCode == 0) {
        throw QuilCreditsError::makeServerError(0, "No HTTP response");
    }
    if (!response.isSuccess()) {
        throw QuilCreditsError::makeServerError(response.statusCode, bodyText(response.body));
    }
    return parseReply(response.body).get<QuilDeviceSignInStart>();
}

QuilDevicePollResult QuilCreditsAccountManager::pollDeviceSignIn(const std::string& deviceCode,
                                                                 std::stop_token stop) const {
    QuilHttpRequest request;
    request.method = "POST";
    request.url = endpoint("/v1/device/token");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = nlohmann::json{{"device_code", deviceCode}}.dump();
    request.carriesCredential = true;
    request.timeout = std::chrono::seconds(15);
    request.totalTimeout = gatewayTotalTimeout;
    const QuilHttpResponse response = session_->send(request, std::move(stop));
    if (response.statusCode == 0) {
        throw QuilCreditsError::makeServerError(0, "No HTTP response");
    }
    // A body that is not a JSON object becomes an empty object, so the checks below fall through
    // to the server error.
    nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        reply = nlohmann::json::object();
    }
    // A success without a usable access_token is not approved; it goes on to the error-code
    // checks.
    if (response.isSuccess()) {
        const auto token = reply.find("access_token");
        if (token != reply.end() && token->is_string() && isUsableToken(token->get<std::string>())) {
            // Saved before returning; a failed save throws a sign-in failure instead of reporting
            // approval.
            keepGrantedToken(*this, token->get<std::string>());
            return QuilDevicePollResult::makeApproved(token->get<std::string>());
        }
    }
    // Device-flow error codes map to poll states whatever the HTTP status; e.g. a 400 with
    // "authorization_pending" returns pending. Any other code throws with the status and body.
    if (const auto error = reply.find("error"); error != reply.end() && error->is_string()) {
        const std::string code = error->get<std::string>();
        if (code == "authorization_pending") return {QuilDevicePollResult::pending, {}};
        if (code == "slow_down") return {QuilDevicePollResult::slowDown, {}};
        if (code == "access_denied") return {QuilDevicePollResult::denied, {}};
        if (code == "expired_token" || code == "invalid_grant") return {QuilDevicePollResult::expired, {}};
    }
    throw QuilCreditsError::makeServerError(response.statusCode, bodyText(response.body));
}

std::optional<std::string> QuilCreditsAccountManager::connectURL(const std::string& portalBase, std::uint16_t port,
                                                               const std::string& codeChallenge,
                                                               const std::string& state) {
    std::string address = withoutSlashes(portalBase) + "/baglan";
    const auto url = QuilUrl::parse(address);
    // The portal base must be a trusted address with no query or fragment, because the parameters
    // are appended after "?". Otherwise none is returned.
    if (!url || !url->isTrustedWebAddress() || !url->query.empty() || !url->fragment.empty()) {
        return std::nullopt;
    }
    // Values are encoded to the unreserved set: a "+" left as it is reads as a space.
    address += "?redirect_uri=" + QuilUrl::percentEncoded("http://127.0.0.1:" + std::to_string(port)) +
               "&code_challenge=" + QuilUrl::percentEncoded(codeChallenge) + "&code_challenge_method=S256" +
               "&state=" + QuilUrl::percentEncoded(state) + "&client=" + QuilUrl::percentEncoded(currentAppHeader());
    return address;
}

std::string QuilCreditsAccountManager::redeemConnectCode(const std::string& code, const std::string& codeVerifier,
                                                         std::stop_token stop) const {
    QuilHttpRequest request;
    request.method = "POST";
    request.url = endpoint("/v1/connect/token");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = nlohmann::json{{"code", code}, {"code_verifier", codeVerifier}}.dump();
    request.carriesCredential = true;
    request.timeout = std::chrono::seconds(15);
    request.totalTimeout = gatewayTotalTimeout;
    const QuilHttpResponse response = session_->send(request, std::move(stop));
    if (response.statusCode == 0) {
        throw QuilCreditsError::makeServerError(0, "No HTTP response");
    }
    // Only a success with a usable access_token returns, after the token is saved. Every other
    // reply throws with its status and body.
    if (response.isSuccess()) {
        const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
        if (!reply.is_discarded() && reply.is_object()) {
            const auto token = reply.find("access_token");
            if (token != reply.end() && token->is_string() && isUsableToken(token->get<std::string>())) {
                keepGrantedToken(*this, token->get<std::string>());
                return token->get<std::string>();
            }
        }
    }
    throw QuilCreditsError::makeServerError(response.statusCode, bodyText(response.body));
}

std::string QuilCreditsAccountManager::startOneClickSignIn(
    const std::string& portalBase, double timeoutSeconds, bool openBrowser, bool syncSharedStore,
    const std::function<void(const std::string&)>& onConnectURLReady, std::stop_token stop) const {
    // PKCE: a random verifier and its SHA-256 challenge. Only the challenge goes into the URL; the
    // verifier is sent only when the code is redeemed. The state is checked on the callback.
    const std::string verifier = QuilPKCECrypto::randomBase64URL(32);
    const std::string challenge = QuilPKCECrypto::sha256Base64URL(verifier);
    const std::string state = QuilPKCECrypto::randomBase64URL(16);
    // Declared in this order so the connection closes first, then the socket, then the pipe.
    QuilLoopbackCancelSignal signal;
    // Bound before the URL is built, because the listener's port goes into redirect_uri.
    QuilLoopbackHTTP::Listener listener = QuilLoopbackHTTP::bindEphemeralLoopback();
    const auto url = connectURL(portalBase, listener.port, challenge, state);
    if (!url) {
        throw QuilCreditsError(QuilCreditsError::invalidGatewayURL);
    }
    if (onConnectURLReady) {
        // The callback gets the address before the browser is asked to open it.
        onConnectURLReady(*url);
    }
    if (openBrowser) {
        QuilUrlOpener::open(*url);
    }
    QuilLoopbackCallbackHit hit =
        QuilLoopbackHTTP::awaitCallback(listener.socket.get(), state, timeoutSeconds, signal, stop);
    const QuilLanguage language = QuilLanguage::current();
    std::string token;
    try {
        token = redeemConnectCode(hit.code, verifier, stop);
    } catch (...) {
        // On any redeem failure the browser is shown the refused page, then the error is rethrown.
        QuilLoopbackHTTP::writeRawResponse(hit.client.get(),
                                           QuilLoopbackHTTP::pageResponse(QuilLoopbackHTTP::Page::codeRefused, language));
        throw;
    }
    // The browser sees the connected page only after the token is granted and saved.
    QuilLoopbackHTTP::writeRawResponse(hit.client.get(),
                                       QuilLoopbackHTTP::pageResponse(QuilLoopbackHTTP::Page::connected, language));
    if (syncSharedStore) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        // The refresh is posted to the main executor and this thread blocks until it reports done,
        // so the shared store holds the new account before the token is returned. This thread must
        // therefore not be the one that runs the main executor.
        QuilMainExecutor::post([done] { QuilCreditsAccountStore::shared()->refresh([done] { done->set_value(); }); });
        finished.wait();
    }
    return token;
}

} // namespace quilkit
