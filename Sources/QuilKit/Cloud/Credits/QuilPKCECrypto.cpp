/*
 * Produces the base64url strings of the browser sign-in proof: random bytes drawn from getrandom
 * with OpenSSL's RAND_bytes as the second source, and SHA-256 digests. Both end in base64URL,
 * which rewrites the output of the shared standard base64 encoder.
 */
#include "QuilKit/Cloud/Credits/QuilPKCECrypto.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/Base64.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace quilkit {

std::string QuilPKCECrypto::base64URL(const unsigned char* data, std::size_t size) {
    std::string text = base64Encode(data, size);
    std::string out;
    // Maps '+' to '-' and '/' to '_' and drops every '=' padding character. A 1-byte input encodes
    // to four characters ending in "==", which leaves two.
    for (const char c : text) {
        if (c == '+') out += '-';
        else if (c == '/') out += '_';
        else if (c != '=') out += c;
    }
    return out;
}

std::string QuilPKCECrypto::randomBase64URL(std::size_t byteCount) {
    std::vector<unsigned char> bytes(byteCount);
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, so the loop resumes at the filled offset. EINTR
    // retries, and any other error leaves the loop with the buffer partly filled.
    while (filled < byteCount) {
        const ssize_t count = ::getrandom(bytes.data() + filled, byteCount - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    // After a partial fill, RAND_bytes rewrites the whole buffer, not just the missing tail.
    if (filled < byteCount && RAND_bytes(bytes.data(), static_cast<int>(byteCount)) != 1) {
        throw QuilCreditsError::makeSignInFailed(
            quilText("Could not create a secure sign-in code.", "Güvenli bağlantı kodu oluşturulamadı."));
    }
    return base64URL(bytes.data(), bytes.size());
}

std::string QuilPKCECrypto::sha256Base64URL(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return base64URL(digest, length);
}

} // namespace quilkit
