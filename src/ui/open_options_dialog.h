#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "core/types/data_info.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;

namespace gridlark::ui {

// The file types offered where sources are chosen.
inline constexpr auto kOpenFileFilter =
    "CSV, Text, JSON Files (*.csv *.txt *.json *.jsonl *.ndjson);;CSV Files (*.csv);;Text Files (*.txt);;"
    "JSON Files (*.json *.jsonl *.ndjson);;All files (*)";

// The modal "Open file with options" dialog: the sources of an open and every load option,
// proposed from the first file (encoding by its byte-order mark, separator by sniffing and by
// extension, source type by extension), validated on "Load".
class OpenOptionsDialog : public QDialog {
    Q_OBJECT
public:
    OpenOptionsDialog(QWidget* owner, bool sourceIsUrl);

    // Shows one source and sniffs it (a file that cannot be read raises std::system_error).
    void setFileName(const QString& name);
    void setFiles(const QStringList& files);
    QString fileName() const;
    QStringList files() const { return files_; }
    bool separatorDetected() const { return detectedSeparator_; }

    // Shows stored load options (encoding row, load mode, check boxes, date format, decimal
    // index, separator, key path, JSON view).
    void setOptions(const DataInfo& info, int decimalIndex, bool appendSelected);
    // The chosen options (not the sources).
    void storeOptions(DataInfo& info) const;
    int decimalIndex() const;
    int encodingRow() const;
    // Applies the extension rule when sniffing found no separator (see ShowFormOpenOptions).
    void applySeparatorFallback(bool gridVisible);

    // Validation messages go here (tests); by default an error box.
    void setErrorSink(std::function<void(const QString&)> sink) { errorSink_ = std::move(sink); }

public slots:
    void accept() override;

private:
    void separatorChanged();
    void noStructureClicked();
    void dataTypeChanged();
    void chooseFiles();
    void selectSeparatorByte(std::uint8_t separator);
    void showError(const QString& message);

    bool sourceIsUrl_;
    QStringList files_;
    bool detectedSeparator_ = false;
    int prevSeparator_ = 0;
    int prevDataType_ = 0;
    int lastJsonView_ = 0;
    std::function<void(const QString&)> errorSink_;

    QRadioButton* overwrite_;
    QRadioButton* append_;
    QLabel* sourceLabel_;
    QLineEdit* source_;
    QToolButton* sourceButton_;
    QComboBox* sourceType_;
    QComboBox* encoding_;
    QComboBox* separator_;
    QLineEdit* customSeparator_;
    QComboBox* dataType_;
    QComboBox* dateFormat_;
    QComboBox* decimal_;
    QLineEdit* keyPath_;
    QCheckBox* findArray_;
    QButtonGroup* jsonView_;
    QCheckBox* noStructure_;
    QCheckBox* headers_;
    QCheckBox* order_;
    QCheckBox* fileNameColumn_;
    QCheckBox* fullPath_;
};

}  // namespace gridlark::ui
