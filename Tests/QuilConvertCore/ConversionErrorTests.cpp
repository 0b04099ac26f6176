/*
 * Tests the conversion error type: the exact English and Turkish text of each error built from a
 * table, and that what() stays English while errorDescription() follows the language current when
 * it is read. It also checks equality over kind and payload, the payload accessors, catching as
 * std::exception, the text given to a failed allocation, and renaming kind names through a custom
 * localization pack. Tests that switch the interface language do it through a scope object, so the
 * previous language is back when the block ends. The custom-pack test clears the pack before it
 * asserts, so later tests never see it loaded.
 */
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilKit/Localization/QuilLocalizationStore.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <new>
#include <string>
#include <vector>

using quilconvert::ConversionError;
using quilconvert::MediaKind;
using quilconvert::TargetFormat;
using quilkit::QuilLanguage;

namespace {

// Restores the interface language a test changed.
class LanguageScope {
public:
    // Reads the language in force before switching, so the destructor can restore it whenever the
    // scope ends, including on an exception.
    explicit LanguageScope(QuilLanguage language) : previous_(QuilLanguage::current()) {
        QuilLanguage::setCurrent(language);
    }
    ~LanguageScope() { QuilLanguage::setCurrent(previous_); }

private:
    // Language that was current before construction; written back by the destructor.
    QuilLanguage previous_;
};

// One row of the text table: an error built by a factory and the exact English and Turkish texts
// expected for it.
struct TextCase {
    ConversionError error;
    std::string english, turkish;
};

// Rows pin down output trimming and signal wording. An ffmpegFailed output of only whitespace, or
// an empty one, falls back to the status-only text. Around real output, outer whitespace is
// trimmed but an inner newline is kept. The no-break space, line separator and ideographic space
// count as whitespace too. ffmpegKilled picks its wording by signal: SIGKILL is blamed on memory,
// SIGBUS reads as a crash with its output, SIGHUP as stopped from outside, and signal 40, with no
// name shown, gets the generic text. Free text passed in stays untranslated in the Turkish
// messages.
std::vector<TextCase> textTable() {
    return {
        {ConversionError::unsupportedInput("notes.txt"), "Unsupported media file: notes.txt.",
         "Desteklenmeyen medya dosyası: notes.txt."},
        {ConversionError::incompatibleFormat(MediaKind::audio, TargetFormat::jpg),
         "Cannot convert Audio to JPEG (.jpg).", "Ses dosyası JPEG (.jpg) formatına dönüştürülemez."},
        {ConversionError::incompatibleFormat(MediaKind::video, TargetFormat::png),
         "Cannot convert Video to PNG (.png).", "Video dosyası PNG (.png) formatına dönüştürülemez."},
        {ConversionError::incompatibleFormat(MediaKind::image, TargetFormat::mp4H264),
         "Cannot convert Image to MP4 H.264 (.mp4).", "Görsel dosyası MP4 H.264 (.mp4) formatına dönüştürülemez."},
        {ConversionError::invalidImageSource("photo.heic"), "Could not read image data: photo.heic",
         "Görsel verisi okunamadı: photo.heic"},
        {ConversionError::imageEncodeFailed("no encoder"), "Image encoding failed: no encoder",
         "Görsel kodlama başarısız oldu: no encoder"},
        {ConversionError::outputCannotHold("GIF holds pictures of at most 65535 px a side; this one is 65536 x 2 px."),
         "The picture does not fit the target format: GIF holds pictures of at most 65535 px a side; this one is "
         "65536 x 2 px.",
         "Görsel hedef formata sığmıyor: GIF holds pictures of at most 65535 px a side; this one is 65536 x 2 px."},
        {ConversionError::exportFailed("Video duration is too short for GIF export."),
         "Media export failed: Video duration is too short for GIF export.",
         "Medya dışa aktarma başarısız oldu: Video duration is too short for GIF export."},
        {ConversionError::ffmpegNotInstalled(TargetFormat::mkvFFmpeg),
         "MKV Video (.mkv) requires optional external FFmpeg (not bundled). Install it with 'sudo apt install "
         "ffmpeg' or select a native format.",
         "MKV Video (.mkv) için isteğe bağlı harici FFmpeg gerekir (paketlenmez). 'sudo apt install ffmpeg' ile "
         "kurabilir veya yerel bir format seçebilirsiniz."},
        {ConversionError::ffmpegFailed(1, " \n\t\r\n  "), "FFmpeg exited with status 1.",
         "FFmpeg 1 hata koduyla sonlandı."},
        {ConversionError::ffmpegFailed(-9, ""), "FFmpeg exited with status -9.", "FFmpeg -9 hata koduyla sonlandı."},
        {ConversionError::ffmpegFailed(1, "\n  Invalid data found\nwhen processing input \r\n"),
         "FFmpeg failed (1): Invalid data found\nwhen processing input",
         "FFmpeg başarısız (1): Invalid data found\nwhen processing input"},
        {ConversionError::ffmpegFailed(234, "\u00A0\u2028Conversion failed!\u3000"),
         "FFmpeg failed (234): Conversion failed!", "FFmpeg başarısız (234): Conversion failed!"},
        {ConversionError::ffmpegKilled(SIGKILL, " \n"),
         "FFmpeg was killed (signal 9, SIGKILL), most likely by the system because memory ran out.",
         "FFmpeg zorla sonlandırıldı (sinyal 9, SIGKILL); büyük olasılıkla bellek yetmediği için sistem tarafından."},
        {ConversionError::ffmpegKilled(SIGBUS, " frame=  10\n"), "FFmpeg crashed (signal 7, SIGBUS): frame=  10",
         "FFmpeg çöktü (sinyal 7, SIGBUS): frame=  10"},
        {ConversionError::ffmpegKilled(SIGHUP, ""), "FFmpeg was stopped from outside (signal 1, SIGHUP).",
         "FFmpeg dışarıdan durduruldu (sinyal 1, SIGHUP)."},
        {ConversionError::ffmpegKilled(40, ""), "FFmpeg was ended by a signal (signal 40).",
         "FFmpeg bir sinyalle sonlandı (sinyal 40)."},
        {ConversionError::outputWriteFailed("/out/a.png"), "Could not write output file: /out/a.png",
         "Çıktı dosyası yazılamadı: /out/a.png"},
        {ConversionError::outputFolderFailed("/media/card/out", "Read-only file system"),
         "Could not create the destination folder /media/card/out: Read-only file system.",
         "Hedef klasör /media/card/out oluşturulamadı: Read-only file system."},
        {ConversionError::noAudioTrack(), "The source file does not contain an audio track.",
         "Kaynak dosyada ses kanalı bulunamadı."},
        {ConversionError::noVideoTrack(), "The source file does not contain a video track.",
         "Kaynak dosyada video kanalı bulunamadı."},
        {ConversionError::damagedMedia("song.flac"),
         "Could not read media data: song.flac is damaged or incomplete and cannot be decoded.",
         "Medya verisi okunamadı: song.flac bozuk veya eksik; çözülemiyor."},
        {ConversionError::notMediaFile("notes.mp4"),
         "Could not read media data: notes.mp4 is not a media file; its content matches no audio or video format "
         "read here.",
         "Medya verisi okunamadı: notes.mp4 bir medya dosyası değil; içeriği burada okunan hiçbir ses veya video "
         "biçimine uymuyor."},
        {ConversionError::invalidImageSource("notes.bmp", ConversionError::ImageDamage::notAPicture),
         "Could not read image data: notes.bmp is not a picture file; its content matches no picture format read "
         "here.",
         "Görsel verisi okunamadı: notes.bmp bir görsel dosyası değil; içeriği burada okunan hiçbir görsel biçimine "
         "uymuyor."},
        {ConversionError::notEnoughMemory("big.webp: converting it needs about 4.0 GB"),
         "Not enough memory: big.webp: converting it needs about 4.0 GB",
         "Yeterli bellek yok: big.webp: converting it needs about 4.0 GB"},
        {ConversionError::cancelled(), "Conversion cancelled.", "Dönüştürme iptal edildi."},
    };
}

} // namespace

// SCOPED_TRACE tags each failure with the row's English text, so the failing row can be found in a
// table of over twenty.
TEST(ConversionError, EveryTextInBothLanguages) {
    for (const TextCase& c : textTable()) {
        SCOPED_TRACE(c.english);
        // description takes the language as an argument, so this check never touches the current
        // interface language.
        EXPECT_EQ(c.error.description(QuilLanguage::en), c.english);
        EXPECT_EQ(c.error.description(QuilLanguage::tr), c.turkish);
        // what() must equal the English text exactly, whatever language is in force.
        EXPECT_STREQ(c.error.what(), c.english.c_str());
    }
}

// errorDescription() takes no language argument; it reads the current interface language at each
// call, so one error object gives Turkish in the first block and English in the second.
TEST(ConversionError, DescriptionFollowsTheLanguageInForceWhenRead) {
    const auto error = ConversionError::incompatibleFormat(MediaKind::audio, TargetFormat::jpg);
    {
        LanguageScope turkish(QuilLanguage::tr);
        EXPECT_EQ(error.errorDescription(), "Ses dosyası JPEG (.jpg) formatına dönüştürülemez.");
        EXPECT_STREQ(error.what(), "Cannot convert Audio to JPEG (.jpg).") << "logs stay English";
    }
    {
        LanguageScope english(QuilLanguage::en);
        EXPECT_EQ(error.errorDescription(), "Cannot convert Audio to JPEG (.jpg).");
    }
    {
        // No catalog ships a translation of this text: the English text shows.
        LanguageScope german(QuilLanguage::de);
        // The German scope shows that a missing translation falls back to English rather than to
        // empty text.
        EXPECT_EQ(ConversionError::cancelled().errorDescription(), "Conversion cancelled.");
    }
}

// The same payload under two kinds still differs, for example exportFailed("a") against
// imageEncodeFailed("a"). Within one kind every payload part counts: the status code as well as
// the text for ffmpegFailed, the media kind for incompatibleFormat, and the format for
// ffmpegNotInstalled. ffmpegFailed and ffmpegKilled with equal number and text differ by kind
// alone.
TEST(ConversionError, EqualityIsKindAndPayload) {
    EXPECT_EQ(ConversionError::cancelled(), ConversionError::cancelled());
    EXPECT_NE(ConversionError::exportFailed("a"), ConversionError::exportFailed("b"));
    EXPECT_NE(ConversionError::exportFailed("a"), ConversionError::imageEncodeFailed("a"));
    EXPECT_NE(ConversionError::notMediaFile("a"), ConversionError::damagedMedia("a"));
    EXPECT_NE(ConversionError::outputCannotHold("a"), ConversionError::imageEncodeFailed("a"));
    EXPECT_NE(ConversionError::noAudioTrack(), ConversionError::noVideoTrack());
    EXPECT_EQ(ConversionError::ffmpegFailed(1, "x"), ConversionError::ffmpegFailed(1, "x"));
    EXPECT_NE(ConversionError::ffmpegFailed(9, "x"), ConversionError::ffmpegKilled(9, "x"));
    EXPECT_NE(ConversionError::ffmpegFailed(1, "x"), ConversionError::ffmpegFailed(2, "x"));
    EXPECT_NE(ConversionError::incompatibleFormat(MediaKind::audio, TargetFormat::jpg),
              ConversionError::incompatibleFormat(MediaKind::video, TargetFormat::jpg));
    EXPECT_NE(ConversionError::ffmpegNotInstalled(TargetFormat::mkvFFmpeg),
              ConversionError::ffmpegNotInstalled(TargetFormat::mp3FFmpeg));
}

// The accessors return the raw payload. code() is empty for a kind without a status. text() keeps
// "  boom " with its spaces. A kind without a payload gives empty text.
TEST(ConversionError, PayloadAccessors) {
    const auto incompatible = ConversionError::incompatibleFormat(MediaKind::audio, TargetFormat::jpg);
    EXPECT_EQ(incompatible.kind(), ConversionError::Kind::incompatibleFormat);
    EXPECT_EQ(incompatible.input(), MediaKind::audio);
    EXPECT_EQ(incompatible.format(), TargetFormat::jpg);
    EXPECT_EQ(incompatible.code(), std::nullopt);

    const auto failed = ConversionError::ffmpegFailed(-2, "  boom ");
    EXPECT_EQ(failed.code(), -2);
    EXPECT_EQ(failed.text(), "  boom ") << "the payload is kept as raised; only the text trims it";
    EXPECT_EQ(ConversionError::ffmpegNotInstalled(TargetFormat::webpFFmpeg).format(), TargetFormat::webpFFmpeg);
    EXPECT_EQ(ConversionError::unsupportedInput("a.txt").text(), "a.txt");
    EXPECT_EQ(ConversionError::noAudioTrack().text(), "");
}

// Thrown by value and caught through the std::exception base, the error still gives its English
// text from what().
TEST(ConversionError, CaughtAsStdException) {
    try {
        throw ConversionError::outputWriteFailed("x.png");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Could not write output file: x.png");
    }
}

// localizedDescription takes an exception_ptr, so it also describes exceptions that are not
// ConversionError.
TEST(ConversionError, AnAllocationThatFailedIsDescribedAsLackOfMemory) {
    // what() of std::bad_alloc reads "std::bad_alloc", which tells a person nothing
    const std::string description = quilconvert::localizedDescription(std::make_exception_ptr(std::bad_alloc()));
    // rfind with start position 0 can only match at index 0, so the check is a prefix test that
    // leaves the rest of the text free.
    EXPECT_EQ(description.rfind("Not enough memory: ", 0), 0u) << description;
}

TEST(ConversionError, KindNamesInTheTextFollowACustomPack) {
    // The kind name is a text of its own, so a pack that renames a kind renames it inside the
    // message too, in both languages; the log text stays plain.
    const quiltest::TempDir packs;
    // The pack maps the English kind name "Audio" to "Sound".
    quiltest::writeFile(packs / "kinds.json", R"({"Audio": "Sound"})");
    auto& store = quilkit::QuilLocalizationStore::shared();
    store.loadJSONPack(packs / "kinds.json");
    const auto error = ConversionError::incompatibleFormat(MediaKind::audio, TargetFormat::jpg);
    const std::string english = error.description(QuilLanguage::en);
    const std::string turkish = error.description(QuilLanguage::tr);
    // The pack is cleared right after both descriptions are read and before any check, so no
    // outcome of the checks below can leave it loaded.
    store.clearCustomPack();
    EXPECT_EQ(english, "Cannot convert Sound to JPEG (.jpg).");
    EXPECT_EQ(turkish, "Sound dosyası JPEG (.jpg) formatına dönüştürülemez.");
    EXPECT_STREQ(error.what(), "Cannot convert Audio to JPEG (.jpg).");
    // Read again after clearing, the Turkish text says "Ses" again, so the pack renames only while
    // it is loaded.
    EXPECT_EQ(error.description(QuilLanguage::tr), "Ses dosyası JPEG (.jpg) formatına dönüştürülemez.");
}
