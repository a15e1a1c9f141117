/*
 * Builds the modal dialog for choosing the sources and options of a load, and turns the widgets'
 * state into a DataInfo. setOptions shows stored options, setFileName examines a file to propose
 * encoding, separator and source type, and applySeparatorFallback adjusts the separator only where
 * detection made no choice. setOptions and setFileName both write the encoding and separator
 * boxes, so the order of these calls decides which values remain. accept checks the input before
 * the dialog closes, and storeOptions depends on that check when it converts a custom separator.
 */
#include "ui/open_options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <span>

#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/encoding_services.h"
#include "core/reading/preamble.h"
#include "core/types/choices.h"
#include "core/types/extensions.h"
#include "core/types/number_format.h"

namespace gridlark::ui {

namespace {

// Row of the data type box that turns detection off. The box is filled from kDetectionChoices in
// table order, so this number must follow that entry if the table is rearranged.
constexpr int kNoDetectionIndex = 3;

// The result keeps its leading dot and is lower case, so "DATA.TXT" gives ".txt" and the callers
// can compare with plain literals.
QString lowerExtension(const QString& name) {
    return QString::fromStdString(asciiLower(fileExtension(name.toStdString())));
}

}  // namespace

OpenOptionsDialog::OpenOptionsDialog(QWidget* owner, bool sourceIsUrl) : QDialog(owner), sourceIsUrl_(sourceIsUrl) {
    setObjectName(QStringLiteral("frmOpenOptions"));
    setWindowTitle(QStringLiteral("Open file with options"));
    setModal(true);
    resize(807, 376);

    auto* layout = new QVBoxLayout(this);
    auto* loadMode = new QGroupBox(QStringLiteral("Load Data"), this);
    auto* loadLayout = new QHBoxLayout(loadMode);
    // The two radio buttons exclude each other because they share the group box as parent;
    // storeOptions therefore needs to look at append_ alone.
    overwrite_ = new QRadioButton(QStringLiteral("Overwrite"), loadMode);
    overwrite_->setObjectName(QStringLiteral("rbOverwrite"));
    append_ = new QRadioButton(QStringLiteral("Append Data"), loadMode);
    append_->setObjectName(QStringLiteral("rbAppend"));
    loadLayout->addWidget(overwrite_);
    loadLayout->addWidget(append_);
    overwrite_->setChecked(true);
    layout->addWidget(loadMode);

    auto* form = new QGridLayout();
    int row = 0;
    sourceLabel_ = new QLabel(sourceIsUrl ? QStringLiteral("Url:") : QStringLiteral("File:"), this);
    source_ = new QLineEdit(this);
    source_->setObjectName(QStringLiteral("edSource"));
    sourceButton_ = new QToolButton(this);
    sourceButton_->setObjectName(QStringLiteral("btnSource"));
    if (sourceIsUrl) {
        source_->setPlaceholderText(QStringLiteral("Input URL here"));
        sourceButton_->setIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
        setWindowIcon(sourceButton_->icon());
    } else {
        // File names come from the chooser or from setFiles, not from typing, because the field
        // may show a count instead of a name. A URL is typed, so that mode leaves the field
        // editable.
        source_->setReadOnly(true);
        sourceButton_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        connect(sourceButton_, &QToolButton::clicked, this, &OpenOptionsDialog::chooseFiles);
    }
    auto* sourceRow = new QHBoxLayout();
    sourceRow->addWidget(source_, 1);
    sourceRow->addWidget(sourceButton_);
    form->addWidget(sourceLabel_, row, 0);
    form->addLayout(sourceRow, row++, 1, 1, 3);

    // Captures row by reference, so a box lands on whatever row is current at the call. The label
    // takes the given column and the box the next one; columns 0 and 2 thus put two pairs side by
    // side.
    const auto addCombo = [&](const char* label, const char* name, int column) {
        auto* combo = new QComboBox(this);
        combo->setObjectName(QLatin1String(name));
        form->addWidget(new QLabel(QLatin1String(label), this), row, column);
        form->addWidget(combo, row, column + 1);
        return combo;
    };
    sourceType_ = addCombo("Source type:", "cbSourceType", 0);
    // The order must match the numeric values of SourceType: setFileName casts the enum to a row,
    // and storeOptions casts the row back.
    for (auto t : {SourceType::stUnknown, SourceType::stJSON, SourceType::stCSV, SourceType::stTXT}) {
        sourceType_->addItem(QLatin1String(sourceTypeText(t)));
    }
    encoding_ = addCombo("Encoding:", "cbEncoding", 2);
    ++row;
    // Rows keep the order of kEncodingTable, since setFileName selects one by encodingTableIndex
    // and DataInfo stores the row number as encodingIndex.
    for (const EncodingRow& e : kEncodingTable) encoding_->addItem(QLatin1String(e.name), e.codePage);

    separator_ = addCombo("Separator:", "cbSeparator", 0);
    // Rows match kSeparatorChoices one to one; storeOptions uses the current row as an index into
    // that table.
    for (const SeparatorChoice& c : kSeparatorChoices) separator_->addItem(QLatin1String(c.text), c.separator);
    customSeparator_ = new QLineEdit(this);
    customSeparator_->setObjectName(QStringLiteral("edCustomSeparator"));
    customSeparator_->setMaximumWidth(60);
    customSeparator_->setToolTip(QStringLiteral("Example:\r\n,\r\n or #44"));
    customSeparator_->setPlaceholderText(QStringLiteral("#44"));
    // Hidden explicitly, which lets separatorChanged recognise the first switch to the custom row
    // through isHidden.
    customSeparator_->setVisible(false);
    form->addWidget(customSeparator_, row, 2);
    ++row;

    dataType_ = addCombo("Data Type:", "cbDataType", 0);
    for (const DetectionChoice& c : kDetectionChoices)
        dataType_->addItem(QLatin1String(c.text), QVariant::fromValue<qint64>(c.rows));
    dateFormat_ = addCombo("Date Format:", "cbDateFormat", 2);
    // Editable, so a format outside the list can be entered; storeOptions reads the text rather
    // than the row.
    dateFormat_->setEditable(true);
    for (const char* f : kDateFormatChoices) dateFormat_->addItem(QLatin1String(f));
    dateFormat_->setCurrentIndex(0);
    ++row;
    decimal_ = addCombo("Decimal:", "cbDecimal", 0);
    for (const DecimalChoice& d : kDecimalChoices) decimal_->addItem(QLatin1String(d.text), d.mark);
    form->addWidget(new QLabel(QStringLiteral("JSON Key Path:"), this), row, 2);
    keyPath_ = new QLineEdit(this);
    keyPath_->setObjectName(QStringLiteral("edKeyPath"));
    keyPath_->setPlaceholderText(QStringLiteral("JSON Key Path"));
    keyPath_->setToolTip(QStringLiteral("JSON Key Path to find key that app get data."));
    form->addWidget(keyPath_, row++, 3);
    findArray_ = new QCheckBox(QStringLiteral("Find array of data in JSON file Automatically"), this);
    findArray_->setObjectName(QStringLiteral("chkFindArray"));
    form->addWidget(findArray_, row++, 2, 1, 2);
    layout->addLayout(form);

    auto* jsonGroup = new QGroupBox(QStringLiteral("JSON View"), this);
    auto* jsonLayout = new QHBoxLayout(jsonGroup);
    jsonView_ = new QButtonGroup(this);
    // Button ids equal the JSONViewType values 0 to 2, which lets setOptions and storeOptions cast
    // between id and enum.
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QLatin1String(jsonViewTypeText(static_cast<JSONViewType>(i))), jsonGroup);
        radio->setObjectName(QStringLiteral("rbJSONView%1").arg(i));
        jsonView_->addButton(radio, i);
        jsonLayout->addWidget(radio);
    }
    jsonView_->button(0)->setChecked(true);
    connect(jsonView_, &QButtonGroup::idClicked, this, [this](int id) { lastJsonView_ = id; });
    layout->addWidget(jsonGroup);

    auto* checks = new QHBoxLayout();
    const auto addCheck = [&](const char* text, const char* name, const char* tip, bool checked) {
        auto* box = new QCheckBox(QLatin1String(text), this);
        box->setObjectName(QLatin1String(name));
        box->setToolTip(QLatin1String(tip));
        box->setChecked(checked);
        checks->addWidget(box);
        return box;
    };
    noStructure_ = addCheck("No data table structure", "chkNoStructure", "File contains free text", false);
    headers_ = addCheck("File has headers", "chkHeaders", "Source file containing header line", true);
    order_ = addCheck("Add column with order", "chkOrder", "Add column to display row number", true);
    fileNameColumn_ = addCheck("Add column with file name", "chkFileName", "Add column to display file name", true);
    fullPath_ = addCheck("With full path", "chkFullPath", "Include the file path", false);
    fullPath_->setEnabled(false);
    layout->addLayout(checks);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    QPushButton* load = buttons->addButton(QStringLiteral("Load"), QDialogButtonBox::AcceptRole);
    load->setObjectName(QStringLiteral("btnLoad"));
    load->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &OpenOptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The connections come last because filling an empty combo box already changes its index from
    // -1 to 0. Connected earlier, the slots would run while widgets they use, such as
    // customSeparator_ or dateFormat_, had not been created.
    connect(separator_, &QComboBox::currentIndexChanged, this, &OpenOptionsDialog::separatorChanged);
    // clicked reports user action only, not setChecked, so setOptions has to update the enabled
    // state of fullPath_ itself.
    connect(fileNameColumn_, &QCheckBox::clicked, this,
            [this] { fullPath_->setEnabled(fileNameColumn_->isChecked()); });
    connect(noStructure_, &QCheckBox::clicked, this, &OpenOptionsDialog::noStructureClicked);
    connect(dataType_, &QComboBox::currentIndexChanged, this, &OpenOptionsDialog::dataTypeChanged);
}

void OpenOptionsDialog::showError(const QString& message) {
    if (errorSink_) {
        errorSink_(message);
    } else {
        QMessageBox::critical(this, QStringLiteral("Gridlark/TEXT/JSON"), message);
    }
}

// Shows the custom field only for the custom row. On the change from hidden to shown an empty
// field gets a comma, while text already there is kept, so leaving the custom row and coming back
// does not lose an entry.
void OpenOptionsDialog::separatorChanged() {
    const bool custom = separator_->currentIndex() == kSeparatorCustomIndex;
    // isHidden tests the field's own flag. isVisible would also be false while the dialog itself
    // is not yet on screen, and setOptions can run at that point.
    const bool becameVisible = custom && customSeparator_->isHidden();
    customSeparator_->setVisible(custom);
    if (becameVisible && customSeparator_->text().isEmpty()) customSeparator_->setText(QStringLiteral(","));
}

// Free text means no separator, no header line and no type detection, so those boxes are set
// accordingly and locked. The separator and data type rows are saved first and come back when the
// box is cleared: with data type row 1, checking moves it to 3 and clearing returns it to 1.
void OpenOptionsDialog::noStructureClicked() {
    const bool freeText = noStructure_->isChecked();
    if (freeText) {
        prevSeparator_ = separator_->currentIndex();
        // prevSeparator_ must be saved before this line overwrites the row.
        separator_->setCurrentIndex(kSeparatorNoneIndex);
    } else if (separator_->currentIndex() == kSeparatorNoneIndex) {
        // Restores only if the row is still "none"; a separator selected meanwhile, for instance
        // by setFileName for a newly chosen file, stays.
        separator_->setCurrentIndex(prevSeparator_);
    }
    separator_->setEnabled(!freeText);
    headers_->setEnabled(!freeText);
    headers_->setChecked(!freeText);
    dataType_->setEnabled(!freeText);
    // setCurrentIndex emits nothing when the row does not change, so the custom field is updated
    // by a direct call; dataTypeChanged is called below for the same reason.
    separatorChanged();
    if (freeText) {
        prevDataType_ = dataType_->currentIndex();
        dataType_->setCurrentIndex(kNoDetectionIndex);
    } else {
        dataType_->setCurrentIndex(prevDataType_);
    }
    dataTypeChanged();
}

// Date format and decimal mark can be edited only while detection is on; their values are kept
// when they are disabled.
void OpenOptionsDialog::dataTypeChanged() {
    const bool detect = dataType_->currentIndex() != kNoDetectionIndex;
    dateFormat_->setEnabled(detect);
    decimal_->setEnabled(detect);
}

void OpenOptionsDialog::chooseFiles() {
    const QStringList chosen =
        QFileDialog::getOpenFileNames(this, QString(), QString(), QLatin1String(kOpenFileFilter));
    // A cancelled chooser returns an empty list, and the earlier selection stays.
    if (chosen.isEmpty()) return;
    files_ = chosen;
    // setFileName throws when the file cannot be read. The exception is caught here because it
    // must not travel out of a slot through Qt's event loop.
    try {
        setFileName(chosen.first());
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
    // Only the first file is examined; its name is then replaced by a count, such as "3 files".
    // This has to follow setFileName, which writes the name into the same field.
    if (chosen.size() > 1) source_->setText(QStringLiteral("%1 files").arg(chosen.size()));
}

// A zero byte stands for "no separator" and goes straight to that row; other values get the row
// that separatorSelection finds.
void OpenOptionsDialog::selectSeparatorByte(std::uint8_t separator) {
    const SeparatorSelection selection = separatorSelection(true, separator);
    separator_->setCurrentIndex(separator == 0 ? kSeparatorNoneIndex : selection.index);
}

void OpenOptionsDialog::setFileName(const QString& name) {
    // The same name again is ignored, so the file is not examined twice and options changed since
    // then are not overwritten.
    if (source_->text() == name) return;
    source_->setText(name);
    source_->setToolTip(QString());
    // Cleared before the URL return and before any read that can throw, so a result from the
    // previous source cannot block applySeparatorFallback.
    detectedSeparator_ = false;
    if (sourceIsUrl_) {
        sourceType_->setCurrentIndex(0);
        return;
    }
    const QString ext = lowerExtension(name);
    // A preset for text files, made before detection so that a separator found below replaces it.
    if (ext == QLatin1String(".txt")) separator_->setCurrentIndex(2);
    FileSource file(name.toStdString());
    std::array<std::uint8_t, 6> head{};
    const std::size_t headLength = file.read(head.data(), head.size());
    const std::span<const std::uint8_t> headBytes(head.data(), headLength);
    // With fewer than two bytes read the default code page is taken without looking for a mark.
    const int codePage = headLength < 2 ? kCodePageAnsi : encodingFromPreamble(headBytes, kCodePageAnsi);
    file.seek(preambleLength(headBytes, codePage));  // separators are sniffed after the mark
    if (!isJsonExtension(ext.toStdString())) {
        if (const auto found = detectSeparator(file, cachedEncoding(codePage))) {
            // Other detected bytes are ignored: the box keeps its row and detectedSeparator_ stays
            // false, which leaves applySeparatorFallback free to act. Zero counts as a detection
            // and selects "none".
            if (*found == 44 || *found == 59 || *found == 9 || *found == 32 || *found == 0) {
                selectSeparatorByte(*found);
                detectedSeparator_ = true;
            }
        }
    }
    // Without a mark the system's code page applies; on this platform that is UTF-8.
    const int row = encodingTableIndex(codePage == kCodePageAnsi ? kCodePageUtf8 : codePage);
    source_->setToolTip(
        QStringLiteral("Full Name: %1\r\nSize: %2\r\nEncoding: %3\r\n")
            .arg(name, QString::fromStdString(formatByteSize(file.size())), QLatin1String(encodingName(codePage))));
    // A negative row means the code page is not in the table; the encoding box then keeps its
    // selection.
    if (row >= 0) encoding_->setCurrentIndex(row);
    sourceType_->setCurrentIndex(static_cast<int>(sourceTypeOfExtension(ext.toStdString())));
}

// A single source goes through setFileName, whose read error reaches the caller. Otherwise file
// mode shows just the count, and URL mode leaves the field unchanged.
void OpenOptionsDialog::setFiles(const QStringList& files) {
    files_ = files;
    if (files.size() == 1) {
        setFileName(files.first());
    } else if (!sourceIsUrl_) {
        source_->setText(QStringLiteral("%1 files").arg(files.size()));
    }
}

// Returns the field's text, which is a count such as "3 files" after a multiple selection; files()
// holds the real names.
QString OpenOptionsDialog::fileName() const { return source_->text(); }

// Leaves the sources, the source type and the "No data table structure" box as they are.
void OpenOptionsDialog::setOptions(const DataInfo& info, int decimalIndex, bool appendSelected) {
    // A stored row outside the table is pulled to the nearest end, so -1 becomes 0.
    encoding_->setCurrentIndex(std::clamp(info.encodingIndex, 0, kEncodingRowCount - 1));
    (appendSelected ? append_ : overwrite_)->setChecked(true);
    dateFormat_->setEditText(QString::fromStdString(info.dateFormat));
    headers_->setChecked(info.hasHeaderRow);
    order_->setChecked(info.addColumnOrder);
    fileNameColumn_->setChecked(info.addColumnFileName);
    fullPath_->setChecked(info.fullPath);
    fullPath_->setEnabled(info.addColumnFileName);
    findArray_->setChecked(info.autoFindArrayJSON);
    keyPath_->setText(QString::fromStdString(info.jsonKeyPath));
    // button returns null for an id that is not in the group; the current choice then stays
    // checked.
    if (QAbstractButton* b = jsonView_->button(static_cast<int>(info.jsonViewType))) b->setChecked(true);
    lastJsonView_ = static_cast<int>(info.jsonViewType);
    decimal_->setCurrentIndex(decimalIndex == 1 ? 1 : 0);
    const SeparatorSelection selection = separatorSelection(info.hasSeparator, info.separator);
    separator_->setCurrentIndex(selection.index);
    if (selection.index == kSeparatorCustomIndex)
        customSeparator_->setText(QString::fromStdString(selection.customText));
    // Needed when the row was already the selected one, because no change signal is sent then.
    separatorChanged();
    // Matches by the stored row count, not by position. If no entry has this value, the selection
    // does not change.
    for (int i = 0; i < dataType_->count(); ++i) {
        if (dataType_->itemData(i).toLongLong() == info.topRowDetectData) dataType_->setCurrentIndex(i);
    }
}

void OpenOptionsDialog::applySeparatorFallback(bool gridVisible) {
    if (detectedSeparator_) return;
    const QString ext = lowerExtension(source_->text());
    if (!gridVisible && ext == QLatin1String(".txt")) separator_->setCurrentIndex(2);
    if (ext == QLatin1String(".csv") && separator_->currentIndex() == kSeparatorNoneIndex)
        separator_->setCurrentIndex(0);
}

int OpenOptionsDialog::decimalIndex() const { return decimal_->currentIndex(); }
int OpenOptionsDialog::encodingRow() const { return encoding_->currentIndex(); }

// The free text box has no field of its own here; its effect arrives through the separator, header
// and data type widgets that noStructureClicked sets.
void OpenOptionsDialog::storeOptions(DataInfo& info) const {
    info.encodingIndex = encoding_->currentIndex();
    const int sep = separator_->currentIndex();
    if (sep == kSeparatorCustomIndex) {
        const QString text = customSeparator_->text();
        if (text.startsWith('#')) {
            // The cast is only exact for 1 to 255, which accept enforces: "#44" gives 44, but
            // "#300" would wrap to 44 as well.
            info.separator = static_cast<std::uint8_t>(text.mid(1).trimmed().toInt());
        } else {
            info.separator = parseCustomSeparator(text.toStdString()).value_or(0);
        }
    } else {
        info.separator = kSeparatorChoices[static_cast<std::size_t>(sep)].separator;
    }
    // The separator byte alone does not say whether one is used; readers of DataInfo need this
    // flag too.
    info.hasSeparator = sep != kSeparatorNoneIndex;
    info.appendData = append_->isChecked();
    info.decimal = decimal_->currentIndex() == 1 ? 44 : 46;
    info.dateFormat = dateFormat_->currentText().toStdString();
    info.hasHeaderRow = headers_->isChecked();
    info.addColumnOrder = order_->isChecked();
    info.addColumnFileName = fileNameColumn_->isChecked();
    info.fullPath = fullPath_->isChecked();
    info.autoFindArrayJSON = findArray_->isChecked();
    info.jsonKeyPath = keyPath_->text().toStdString();
    // checkedId is -1 when no button is checked; max turns that into view type 0.
    info.setJSONViewType(static_cast<JSONViewType>(std::max(0, jsonView_->checkedId())));
    info.topRowDetectData = dataType_->currentData().toLongLong();
    info.sourceType = static_cast<SourceType>(sourceType_->currentIndex());
}

// Each failed check shows a message and returns without reaching QDialog::accept, so the dialog
// stays open with its input intact.
void OpenOptionsDialog::accept() {
    if (sourceIsUrl_ && !source_->text().trimmed().isEmpty() && files_.isEmpty()) files_ << source_->text().trimmed();
    if (overwrite_->isChecked() && files_.isEmpty()) {
        showError(sourceIsUrl_ ? QStringLiteral("Url not found.") : QStringLiteral("File not found."));
        return;
    }
    if (customSeparator_->isVisible() || separator_->currentIndex() == kSeparatorCustomIndex) {
        const QString text = customSeparator_->text();
        if (text.isEmpty()) {
            showError(QStringLiteral("Must have a separator character."));
            return;
        }
        // A leading # always starts a character code, so a lone "#" is refused. To use that
        // character as separator, enter its code, "#35".
        if (text.startsWith('#')) {
            // A code that is no number at all gets the same message as one out of range.
            bool ok = false;
            // Trimming allows blanks after the sign, so "# 44" is read as 44.
            const int code = text.mid(1).trimmed().toInt(&ok);
            if (!ok || code < 1 || code > 255) {
                showError(QStringLiteral("CharCode must be within 1 to 255. Example #44"));
                return;
            }
        } else if (text.size() > 1) {
            showError(QStringLiteral("You can only enter one character."));
            return;
        } else if (!parseCustomSeparator(text.toStdString())) {
            // A single character for which parseCustomSeparator has no value is refused here;
            // otherwise storeOptions would store 0 for it.
            showError(QStringLiteral("CharCode must be within 1 to 255. Example #44"));
            return;
        }
    }
    QDialog::accept();
}

}  // namespace gridlark::ui
