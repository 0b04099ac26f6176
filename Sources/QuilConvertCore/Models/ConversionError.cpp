/*
 * Builds ConversionError values from named factories, each pairing a Kind with a payload variant,
 * and turns them into English and Turkish messages. texts composes both languages from the kind
 * and payload. The constructor keeps the English half, with plain kind names, as the fixed what()
 * text, while description and errorDescription resolve kind names through the language's texts and
 * pick one language. Several factories share a Kind and are told apart only by payload type, as
 * the accessors and texts do. localizedDescription gives a message in the current language for any
 * thrown exception.
 */
#include "QuilConvertCore/Models/ConversionError.hpp"

#include "QuilConvertCore/Utilities/MediaLimits.hpp"

#include "QuilKit/System/Process/QuilProcessError.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <csignal>
#include <cstring>
#include <new>
#include <string_view>

namespace quilconvert {
namespace {

using quilkit::QuilLanguage;

// The kind names as written in English and Turkish, for the English what() text, which must not
// depend on any text pack.
std::string plainKindName(MediaKind kind) {
    // Covers each MediaKind; a value outside the enumeration reaches the empty return below.
    switch (kind.value()) {
    case MediaKind::image:
        return "Image";
    case MediaKind::video:
        return "Video";
    case MediaKind::audio:
        return "Audio";
    }
    return {};
}

// `word` ("signal", "sinyal") and the signal's number, with the system's short name when it has one.
std::string signalName(std::string_view word, std::int32_t signal) {
    // sigabbrev_np gives the name without its SIG prefix, or null for an unknown number. So signal
    // 9 yields "signal 9, SIGKILL", while an unknown number yields only "signal N".
    const char* abbreviation = sigabbrev_np(signal);
    return std::string(word) + " " + std::to_string(signal) +
           (abbreviation != nullptr ? std::string(", SIG") + abbreviation : std::string());
}

// What a person should make of ffmpeg ending by `signal`, in English and Turkish, without the
// closing full stop. The number and the system's short name come last, for whoever looks further.
std::pair<std::string, std::string> killedBySignal(std::int32_t signal) {
    // Both languages are built up front because every branch below puts the number into both
    // texts.
    const std::string which = signalName("signal", signal);
    const std::string hangi = signalName("sinyal", signal);
    switch (signal) {
    case SIGKILL:
        // Nothing of ours sends it unasked: a cancelled run throws before its status is read.
        // The kernel's out-of-memory killer is what sends it to an encoder.
        return {"FFmpeg was killed (" + which + "), most likely by the system because memory ran out",
                "FFmpeg zorla sonlandırıldı (" + hangi + "); büyük olasılıkla bellek yetmediği için sistem tarafından"};
    // Signals a program gets from its own faults, or from abort, are reported as a crash.
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
        return {"FFmpeg crashed (" + which + ")", "FFmpeg çöktü (" + hangi + ")"};
    // Termination, interrupt, hangup and quit signals come from another process or the terminal,
    // not from ffmpeg itself.
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
        return {"FFmpeg was stopped from outside (" + which + ")", "FFmpeg dışarıdan durduruldu (" + hangi + ")"};
    // Any other signal, such as SIGUSR1, gets the neutral wording.
    default:
        return {"FFmpeg was ended by a signal (" + which + ")", "FFmpeg bir sinyalle sonlandı (" + hangi + ")"};
    }
}

} // namespace

// The members are set in the initializer list first because texts reads kind_ and payload_. It is
// called with false so the stored English text uses plainKindName instead of any text pack.
ConversionError::ConversionError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {
    english_ = texts(false).en;
}

ConversionError ConversionError::unsupportedInput(std::string fileName) {
    return ConversionError(Kind::unsupportedInput, std::move(fileName));
}
ConversionError ConversionError::incompatibleFormat(MediaKind input, TargetFormat target) {
    return ConversionError(Kind::incompatibleFormat, Incompatible{input, target});
}
ConversionError ConversionError::invalidImageSource(std::string detail) {
    return ConversionError(Kind::invalidImageSource, std::move(detail));
}
ConversionError ConversionError::invalidImageSource(std::string fileName, ImageDamage damage) {
    return ConversionError(Kind::invalidImageSource, DamagedImage{std::move(fileName), damage});
}
ConversionError ConversionError::imageEncodeFailed(std::string detail) {
    return ConversionError(Kind::imageEncodeFailed, std::move(detail));
}
ConversionError ConversionError::outputCannotHold(std::string detail) {
    return ConversionError(Kind::outputCannotHold, std::move(detail));
}
ConversionError ConversionError::exportFailed(std::string detail) {
    return ConversionError(Kind::exportFailed, std::move(detail));
}
ConversionError ConversionError::ffmpegNotInstalled(TargetFormat format) {
    return ConversionError(Kind::ffmpegNotInstalled, format);
}
// Shares its Kind with ffmpegKilled; only the killed flag, set there, tells the two apart. Here
// code is read as the exit status.
ConversionError ConversionError::ffmpegFailed(std::int32_t code, std::string message) {
    return ConversionError(Kind::ffmpegFailed, FFmpegFailure{code, std::move(message)});
}
ConversionError ConversionError::ffmpegKilled(std::int32_t signal, std::string message) {
    // Here code carries the signal number, which texts hands to killedBySignal.
    return ConversionError(Kind::ffmpegFailed, FFmpegFailure{signal, std::move(message), true});
}
bool ConversionError::isFFmpegKilled() const {
    const auto* failure = std::get_if<FFmpegFailure>(&payload_);
    return failure != nullptr && failure->killed;
}
ConversionError ConversionError::outputWriteFailed(std::string detail) {
    return ConversionError(Kind::outputWriteFailed, std::move(detail));
}
// Shares Kind::outputWriteFailed with outputWriteFailed. The FolderFailure payload selects the
// folder wording in texts and makes text() return the folder.
ConversionError ConversionError::outputFolderFailed(std::string folder, std::string reason) {
    return ConversionError(Kind::outputWriteFailed, FolderFailure{std::move(folder), std::move(reason)});
}
ConversionError ConversionError::noAudioTrack() { return ConversionError(Kind::noAudioTrack, std::monostate{}); }
ConversionError ConversionError::noVideoTrack() { return ConversionError(Kind::noVideoTrack, std::monostate{}); }
ConversionError ConversionError::damagedMedia(std::string fileName) {
    return ConversionError(Kind::damagedMedia, std::move(fileName));
}
// Shares Kind::damagedMedia with damagedMedia; isNotMediaFile checks for the NotMedia payload to
// pick the wording.
ConversionError ConversionError::notMediaFile(std::string fileName) {
    return ConversionError(Kind::damagedMedia, NotMedia{std::move(fileName)});
}
bool ConversionError::isNotMediaFile() const { return std::holds_alternative<NotMedia>(payload_); }
ConversionError ConversionError::notEnoughMemory(std::string detail) {
    return ConversionError(Kind::notEnoughMemory, std::move(detail));
}
ConversionError ConversionError::cancelled() { return ConversionError(Kind::cancelled, std::monostate{}); }

// Each payload that carries a name or message returns it. Monostate, Incompatible and TargetFormat
// payloads get the function-local static empty string, which outlives the returned reference.
const std::string& ConversionError::text() const {
    static const std::string empty;
    if (const auto* value = std::get_if<std::string>(&payload_)) {
        return *value;
    }
    if (const auto* failure = std::get_if<FFmpegFailure>(&payload_)) {
        return failure->message;
    }
    if (const auto* damaged = std::get_if<DamagedImage>(&payload_)) {
        return damaged->fileName;
    }
    if (const auto* folder = std::get_if<FolderFailure>(&payload_)) {
        return folder->folder;
    }
    if (const auto* notMedia = std::get_if<NotMedia>(&payload_)) {
        return notMedia->fileName;
    }
    return empty;
}

// Only the two-argument invalidImageSource stores a damage; the one-argument form leaves this
// absent.
std::optional<ConversionError::ImageDamage> ConversionError::imageDamage() const {
    if (const auto* damaged = std::get_if<DamagedImage>(&payload_)) {
        return damaged->damage;
    }
    return std::nullopt;
}

std::optional<MediaKind> ConversionError::input() const {
    if (const auto* value = std::get_if<Incompatible>(&payload_)) {
        return value->input;
    }
    return std::nullopt;
}

// Filled for incompatibleFormat (its target) and ffmpegNotInstalled (its format); absent for all
// other payloads.
std::optional<TargetFormat> ConversionError::format() const {
    if (const auto* value = std::get_if<Incompatible>(&payload_)) {
        return value->target;
    }
    if (const auto* value = std::get_if<TargetFormat>(&payload_)) {
        return *value;
    }
    return std::nullopt;
}

// For ffmpegFailed this is the exit status, and for ffmpegKilled the signal number; isFFmpegKilled
// tells which.
std::optional<std::int32_t> ConversionError::code() const {
    if (const auto* value = std::get_if<FFmpegFailure>(&payload_)) {
        return value->code;
    }
    return std::nullopt;
}

// Returns the English and Turkish messages together; resolveKindNames only changes how
// incompatibleFormat names the input kind.
ConversionError::Pair ConversionError::texts(bool resolveKindNames) const {
    switch (kind_) {
    case Kind::unsupportedInput:
        return {"Unsupported media file: " + text() + ".", "Desteklenmeyen medya dosyası: " + text() + "."};
    case Kind::incompatibleFormat: {
        const auto& [input, target] = std::get<Incompatible>(payload_);
        // Each kind name is itself a text of its fixed language, so a text pack may replace it.
        const std::string kindEnglish = resolveKindNames ? input.displayName(QuilLanguage::en) : plainKindName(input);
        // Without resolution only the English half is used, by the constructor, so no Turkish kind
        // name is looked up.
        const std::string kindTurkish = resolveKindNames ? input.displayName(QuilLanguage::tr) : std::string();
        return {"Cannot convert " + kindEnglish + " to " + target.displayName() + ".",
                kindTurkish + " dosyası " + target.displayName() + " formatına dönüştürülemez."};
    }
    case Kind::invalidImageSource:
        // The damage declared in the if stays in scope through the whole else-if chain. A payload
        // without a damage gives absent and falls through to the generic message below.
        if (const std::optional<ImageDamage> damage = imageDamage(); damage == ImageDamage::truncated) {
            return {"Could not read image data: " + text() + " is cut off and ends before its last row.",
                    "Görsel verisi okunamadı: " + text() + " kesik; son satırından önce bitiyor."};
        } else if (damage == ImageDamage::corrupt) {
            return {"Could not read image data: " + text() + " is damaged; its picture data does not decode.",
                    "Görsel verisi okunamadı: " + text() + " bozuk; görsel verisi çözülemiyor."};
        } else if (damage == ImageDamage::unsupported) {
            return {"Could not read image data: " + text() +
                        " is whole but holds a kind of picture that cannot be read here (such as an image "
                        "sequence or an unknown compression).",
                    "Görsel verisi okunamadı: " + text() +
                        " sağlam, ancak burada okunamayan türde bir görsel içeriyor (görsel dizisi veya bilinmeyen "
                        "bir sıkıştırma gibi)."};
        } else if (damage == ImageDamage::empty) {
            return {"Could not read image data: " + text() + " is empty.",
                    "Görsel verisi okunamadı: " + text() + " boş."};
        } else if (damage == ImageDamage::notAFile) {
            return {"Could not read image data: " + text() + " is not a file.",
                    "Görsel verisi okunamadı: " + text() + " bir dosya değil."};
        } else if (damage == ImageDamage::tooLarge) {
            // Integer division rounds down: a limit of 2,500,000 pixels would read as 2
            // megapixels.
            const std::string megapixels = std::to_string(MediaLimits::maxPixels / 1'000'000);
            return {"Could not read image data: " + text() + " has more than " + megapixels + " megapixels.",
                    "Görsel verisi okunamadı: " + text() + " " + megapixels + " megapikselden büyük."};
        } else if (damage == ImageDamage::missing) {
            return {"Could not read image data: " + text() + " is not there; it may have been moved or deleted.",
                    "Görsel verisi okunamadı: " + text() + " orada değil; taşınmış veya silinmiş olabilir."};
        } else if (damage == ImageDamage::notAPicture) {
            return {"Could not read image data: " + text() +
                        " is not a picture file; its content matches no picture format read here.",
                    "Görsel verisi okunamadı: " + text() +
                        " bir görsel dosyası değil; içeriği burada okunan hiçbir görsel biçimine uymuyor."};
        }
        // Reached for a plain-string detail, or for a damage without its own wording. The detail
        // is appended as given, without a full stop.
        return {"Could not read image data: " + text(), "Görsel verisi okunamadı: " + text()};
    case Kind::imageEncodeFailed:
        return {"Image encoding failed: " + text(), "Görsel kodlama başarısız oldu: " + text()};
    case Kind::outputCannotHold:
        return {"The picture does not fit the target format: " + text(), "Görsel hedef formata sığmıyor: " + text()};
    case Kind::exportFailed:
        return {"Media export failed: " + text(), "Medya dışa aktarma başarısız oldu: " + text()};
    case Kind::ffmpegNotInstalled: {
        const std::string name = std::get<TargetFormat>(payload_).displayName();
        return {name + " requires optional external FFmpeg (not bundled). Install it with 'sudo apt install ffmpeg' "
                       "or select a native format.",
                name + " için isteğe bağlı harici FFmpeg gerekir (paketlenmez). 'sudo apt install ffmpeg' ile "
                       "kurabilir veya yerel bir format seçebilirsiniz."};
    }
    case Kind::ffmpegFailed: {
        const auto& failure = std::get<FFmpegFailure>(payload_);
        const std::string status = std::to_string(failure.code);
        // Whitespace is trimmed first, so a message of only blanks or line breaks counts as empty.
        const std::string message = quilkit::UnicodeText::trimmingWhitespace(failure.message);
        // Example: signal 9 with no message gives "FFmpeg was killed (signal 9, SIGKILL), most
        // likely by the system because memory ran out." With a message, the text ends in ": " and
        // the message instead of the full stop.
        if (failure.killed) {
            auto [en, tr] = killedBySignal(failure.code);
            const std::string ending = message.empty() ? std::string(".") : ": " + message;
            return {en + ending, tr + ending};
        }
        // Example: status 1 with an empty message gives "FFmpeg exited with status 1." A message
        // turns it into "FFmpeg failed (1): " followed by the message.
        if (message.empty()) {
            return {"FFmpeg exited with status " + status + ".", "FFmpeg " + status + " hata koduyla sonlandı."};
        }
        return {"FFmpeg failed (" + status + "): " + message, "FFmpeg başarısız (" + status + "): " + message};
    }
    case Kind::outputWriteFailed:
        // Folder failures carry their own reason; every other payload of this kind uses the
        // generic write message with text().
        if (const auto* folder = std::get_if<FolderFailure>(&payload_)) {
            return {"Could not create the destination folder " + folder->folder + ": " + folder->reason + ".",
                    "Hedef klasör " + folder->folder + " oluşturulamadı: " + folder->reason + "."};
        }
        return {"Could not write output file: " + text(), "Çıktı dosyası yazılamadı: " + text()};
    case Kind::noAudioTrack:
        return {"The source file does not contain an audio track.", "Kaynak dosyada ses kanalı bulunamadı."};
    case Kind::noVideoTrack:
        return {"The source file does not contain a video track.", "Kaynak dosyada video kanalı bulunamadı."};
    case Kind::damagedMedia:
        // The NotMedia payload gives the not-a-media-file wording; any other payload gets the
        // damaged-or-incomplete wording.
        if (isNotMediaFile()) {
            return {"Could not read media data: " + text() +
                        " is not a media file; its content matches no audio or video format read here.",
                    "Medya verisi okunamadı: " + text() +
                        " bir medya dosyası değil; içeriği burada okunan hiçbir ses veya video biçimine uymuyor."};
        }
        return {"Could not read media data: " + text() + " is damaged or incomplete and cannot be decoded.",
                "Medya verisi okunamadı: " + text() + " bozuk veya eksik; çözülemiyor."};
    case Kind::notEnoughMemory:
        return {"Not enough memory: " + text(), "Yeterli bellek yok: " + text()};
    case Kind::cancelled:
        return {"Conversion cancelled.", "Dönüştürme iptal edildi."};
    }
    // Only reached for a Kind value outside the enumeration; both texts are then empty.
    return {};
}

// Kind names are resolved through the language texts here, unlike in the stored English text;
// quilText then picks the half for the given language.
std::string ConversionError::description(QuilLanguage language) const {
    const Pair pair = texts(true);
    return quilkit::quilText(pair.en, pair.tr, language);
}

// Follows the language current at the time of the call, so the same error can read differently
// after a language change.
std::string ConversionError::errorDescription() const { return description(QuilLanguage::current()); }

// Rethrows the stored exception to dispatch on its type. Handlers are tried in order, so the
// specific types must stay above the std::exception handler, which would otherwise take any of
// them that derive from it.
std::string localizedDescription(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ConversionError& error) {
        return error.errorDescription();
    } catch (const quilkit::QuilProcessError& error) {
        return error.description();
    } catch (const std::bad_alloc&) {
        // An allocation failure gets the not-enough-memory message in the current language rather
        // than the library's what() text.
        return ConversionError::notEnoughMemory("the conversion needs more memory than this program can still have.")
            .errorDescription();
    } catch (const std::exception& error) {
        // Other standard exceptions give their what() text as is, in whatever language it was
        // written.
        return error.what();
    } catch (...) {
        // Catches anything not derived from std::exception, so a thrown value of any other type
        // still gets a message.
        return "An unknown error occurred.";
    }
}

} // namespace quilconvert
