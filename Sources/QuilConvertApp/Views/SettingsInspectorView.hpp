#pragma once

#include <QLocale>
#include <QScrollArea>
#include <QString>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace quilkit {
class QuilGlassButton;
class QuilGlassCard;
}

namespace quilconvert {

class CapsuleLabel;
class ConverterViewModel;
class ElidedLabel;
class ToggleSwitch;

// The settings column beside the queue: glass cards for the output format, quality and size
// limit, target file size, GIF, audio bitrate, metadata and output folder, and the watched
// folder, in a vertical scroll area (the cards outgrow a small window). Cards a format cannot
// use are hidden.
//
// It keeps no setting: every control shows the model's value, set under a QSignalBlocker, and
// only the user's own signals (activated, actionTriggered, clicked, textEdited, returnPressed,
// editingFinished) write back, each a custom edit (the model's markCustomSettings). A value the
// controls cannot show exactly (a preset's quality 0.78) stays as it is in the model while the
// slider shows its nearest step. Text fields take no drops, so files dragged over them reach the
// window's drop target. GUI thread only.
// What the custom pixel field holds: readable or not, and the limit it names (none: no limit).
struct MaxDimensionEntry {
    bool readable = false;
    std::optional<int> limit;
};

class SettingsInspectorView final : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsInspectorView(ConverterViewModel& model, QWidget* parent = nullptr);

    // The custom pixel field's text, trimmed: empty means no limit, a whole number of at least 16
    // (an optional "+", digits only) is the limit, anything else is unreadable.
    static MaxDimensionEntry readCustomMaxDimension(const QString& text);
    // A megabyte figure as typed in `locale`, held to 0.5 ... 2048; none when it is no number.
    static std::optional<double> readMegabytes(const QString& text, const QLocale& locale);
    // A megabyte figure with at most one decimal in `locale`, without grouping ("15.5", "8").
    static QString megabytesText(double megabytes, const QLocale& locale);
    // The target-size chip label: "16M" for 15.5, else the whole megabytes and "M".
    static QString sizeChipLabel(double megabytes);

    static const std::vector<std::optional<int>>& quickDimensions();
    static const std::vector<int>& audioBitrates();
    static const std::vector<double>& targetSizes();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void alignTextsToLeadingEdge();
    void refresh();
    void rebuildFormatMenu();
    void refreshBitrateLine();
    void refreshMegabytesField();
    void applyCustomMaxDimension();
    void commitMegabytes();
    void custom();
    void keepWheelForScrolling(QWidget* widget);

    ConverterViewModel& model_;

    quilkit::QuilGlassCard* formatCard_ = nullptr;
    quilkit::QuilGlassCard* qualityCard_ = nullptr;
    quilkit::QuilGlassCard* targetSizeCard_ = nullptr;
    quilkit::QuilGlassCard* gifCard_ = nullptr;
    quilkit::QuilGlassCard* audioCard_ = nullptr;
    quilkit::QuilGlassCard* privacyCard_ = nullptr;
    quilkit::QuilGlassCard* watchCard_ = nullptr;

    QLabel* formatTitle_ = nullptr;
    QComboBox* formatPicker_ = nullptr;
    QLabel* engineSymbol_ = nullptr;
    QLabel* engineText_ = nullptr;

    QWidget* qualitySection_ = nullptr;
    QLabel* qualityTitle_ = nullptr;
    QLabel* qualityValue_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QWidget* dimensionSection_ = nullptr;
    QLabel* dimensionTitle_ = nullptr;
    std::vector<quilkit::QuilGlassButton*> dimensionChips_;
    QLineEdit* customDimension_ = nullptr;
    quilkit::QuilGlassButton* applyDimension_ = nullptr;

    QLabel* targetSizeTitle_ = nullptr;
    ToggleSwitch* targetSizeSwitch_ = nullptr;
    QWidget* megabytesRow_ = nullptr;
    QLineEdit* megabytes_ = nullptr;
    std::vector<quilkit::QuilGlassButton*> sizeChips_;
    CapsuleLabel* bitrateLine_ = nullptr;

    QLabel* gifTitle_ = nullptr;
    QLabel* gifFPSValue_ = nullptr;
    QSlider* gifFPSSlider_ = nullptr;
    QLabel* gifDurationTitle_ = nullptr;
    QLabel* gifDurationValue_ = nullptr;
    QSlider* gifDurationSlider_ = nullptr;

    QLabel* audioTitle_ = nullptr;
    std::vector<quilkit::QuilGlassButton*> audioChips_;

    ToggleSwitch* stripSwitch_ = nullptr;
    QLabel* stripTitle_ = nullptr;
    QLabel* stripDetail_ = nullptr;
    QLabel* outputTitle_ = nullptr;
    ElidedLabel* outputFolder_ = nullptr;
    quilkit::QuilGlassButton* resetOutput_ = nullptr;
    quilkit::QuilGlassButton* chooseOutput_ = nullptr;

    QLabel* watchTitle_ = nullptr;
    QWidget* watchDot_ = nullptr;
    ElidedLabel* watchText_ = nullptr;
    quilkit::QuilGlassButton* selectWatch_ = nullptr;
    quilkit::QuilGlassButton* toggleWatch_ = nullptr;
};

} // namespace quilconvert
