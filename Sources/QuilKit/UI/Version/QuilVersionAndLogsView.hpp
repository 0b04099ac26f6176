#pragma once

#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Localization/QuilReleaseLogRecord.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/QuilLogEntry.hpp"
#include "QuilKit/Utilities/QuilLogLevel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace quilkit {

class QuilAppLogger;
class QuilGlassButton;

// The version-and-logs screen of a suite application: the running version, the release history
// shipped in the program's resources (else `fallbackReleases`) and the newest entries of the
// logger's current file, with a level filter and Refresh, Copy, Folder and Clear.
//
// It owns no data: each time it is shown it reads the release history and the log again; new log
// lines appear only after Refresh, a change of filter or Clear. With `onClose` it draws its own
// ground and a header whose close button (and Escape) calls it; without, it draws neither and
// Escape does nothing, also inside a dialog. Log messages, categories and release notes are shown
// as plain text. GUI thread only; `logger` must outlive the view.
class QuilVersionAndLogsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int listedEntryLimit = 120;
    static constexpr int copiedEntryLimit = 250;

    QuilVersionAndLogsView(std::string appName, QuilAppVersion version, QuilAppLogger& logger,
                           QuilProductPalette palette, QuilLanguage language,
                           std::vector<QuilReleaseLogRecord> fallbackReleases, std::function<void()> onClose,
                           QWidget* parent = nullptr);

    const std::string& appName() const { return appName_; }
    const QuilAppVersion& version() const { return version_; }
    QuilLanguage language() const { return language_; }
    bool hasCloseAction() const { return static_cast<bool>(onClose_); }

    // What the screen lists, newest first, and its filter (debug is "All").
    QuilLogLevel selectedMinLevel() const { return selectedMinLevel_; }
    const std::vector<QuilLogEntry>& entries() const { return entries_; }
    const std::vector<QuilReleaseLogRecord>& releases() const { return releases_; }
    // True once the log has been copied; it stays true while the screen lives.
    bool copiedToast() const { return copiedToast_; }

    // The user's actions, also reachable through the buttons.
    void selectMinLevel(QuilLogLevel level);
    void refreshEntries();
    void copyLog();
    void revealLogFolder();
    void clearLog();

    // The time column: up to eight characters after the first "T" of `timestamp`, else its first
    // eight characters.
    static QString timeColumnText(std::string_view timestamp);

Q_SIGNALS:
    // The screen's feedback button found no browser for the page. The screen says so itself for
    // a while, as it covers its host's window and that window's toasts.
    void feedbackBrowserUnavailable();

public:
    // The notice shown while the feedback page found no browser; none otherwise.
    QWidget* notice() const { return notice_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* makeHeader();
    QWidget* makeVersionSummaryCard();
    QWidget* makeReleaseHistoryCard();
    QWidget* makeRuntimeLogsCard();
    QWidget* makeInfoChip(const QString& title, const QString& value);
    void reloadAll();
    void showReleases();
    void showEntries();
    QString text(std::string_view en, std::string_view tr) const;
    void showNoBrowserNotice();
    void placeNotice();

    std::string appName_;
    QuilAppVersion version_;
    QuilAppLogger& logger_;
    QuilProductPalette palette_;
    QuilLanguage language_;
    std::vector<QuilReleaseLogRecord> fallbackReleases_;
    std::function<void()> onClose_;

    QuilLogLevel selectedMinLevel_ = QuilLogLevel::debug;
    std::vector<QuilLogEntry> entries_;
    std::vector<QuilReleaseLogRecord> releases_;
    bool copiedToast_ = false;
    QPointer<QWidget> notice_;

    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* releaseList_ = nullptr;
    QVBoxLayout* entryList_ = nullptr;
    QButtonGroup* filter_ = nullptr;
    QuilGlassButton* copyButton_ = nullptr;
    QShortcut* escape_ = nullptr;
};

} // namespace quilkit
