/*
 * Reads and writes the split choices in the settings, writes the lines that report them in the
 * final message, and shows the dialog that edits them. ReadSplitOptions and WriteSplitOptions map
 * each plan::DocumentOptions field to a key through the word lists and readers below. The dialog
 * fills its widgets with SetFields and rebuilds options from them with choices(). After each
 * change, Update checks them, shows a problem or an example name, and enables the fields in use. A
 * worker counts the first listed file's pages, and CountEnded feeds that count into the example.
 */
#include "ui/splitoptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/cancel.h"
#include "core/fs/paths.h"
#include "core/run/landingwork.h"
#include "core/run/runreport.h"
#include "core/settings.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"

namespace folioshear {
namespace {

// The stored word for pagesPerFile 0, every chosen page of a file in one file; ReadSplitOptions
// and WriteSplitOptions both use it.
const QString kAllPages = QStringLiteral("all");
// The most pages a file the dialog offers; more is "all".
constexpr int kMostPagesPerFile = 1000000;
// The name an example takes when no file is listed.
const QString kStandInName = QStringLiteral("scan.tif");
const QString kPerFileHint =
    QStringLiteral("How many of the chosen pages, one after another, go into one file");
const QString kAllInOneHint = QStringLiteral("Every chosen page of a file goes into one file");

// The words the settings store each choice of a kind under, in the order of its values: the
// command line's words.
const QStringList kSplitAtWords = {QStringLiteral("page"), QStringLiteral("barcode"),
                                   QStringLiteral("blank")};
// Like kSplitAtWords, each list is indexed by the enum value it stands for: ReadWord casts a
// word's position to the enum and WordOf looks the enum up by position, so reordering a list
// changes what stored words mean.
const QStringList kSeparatorWords = {QStringLiteral("drop"), QStringLiteral("first"),
                                     QStringLiteral("last")};
const QStringList kBlankPagesWords = {QStringLiteral("keep"), QStringLiteral("list"),
                                      QStringLiteral("set-aside")};

// The barcode formats the dialog offers: the command line's word, zxing-cpp's name (as the
// format list is read), the check box's caption and what a screen reader is told of it.
struct OfferedFormat {
    const char16_t* word;
    const char16_t* zxingName;
    const char16_t* caption;
    const char16_t* name;
};
// formats_ holds one check box per entry, created in this order, and SetFields, choices() and
// Update pair box i with entry i; the & in a caption marks its mnemonic.
constexpr OfferedFormat kOfferedFormats[] = {
    {u"code39", u"Code39", u"Code 3&9", u"Code 39"},
    {u"code128", u"Code128", u"Code 12&8", u"Code 128"},
    {u"qr", u"QRCode", u"&QR", u"QR"},
    {u"datamatrix", u"DataMatrix", u"Data Matri&x", u"Data Matrix"},
};
// Reported by FormatsProblem only when documents are cut at separator sheets and no format at all,
// offered or other, is chosen.
const QString kFormatsProblem = QStringLiteral(
    "No barcode format is chosen: choose at least one of Code 39, Code 128, QR and Data Matrix "
    "for the separator's code.");

// "QR, Data Matrix": the formats of a comma list (the default when empty) by their names.
QString FormatNames(const QString& list) {
    // An empty list is the default and gets no names; a list the parser refuses yields an empty
    // vector and so also an empty string.
    if (list.isEmpty()) return QString();
    QStringList names;
    for (const QString& zxingName :
         plan::ParseBarcodeFormats(list, nullptr).value_or(std::vector<QString>{})) {
        // A parsed format that is not offered keeps its zxing-cpp name; an offered one is shown by
        // its spoken name.
        QString name = zxingName;
        for (const OfferedFormat& offered : kOfferedFormats) {
            if (zxingName == QStringView(offered.zxingName))
                name = QString::fromUtf16(offered.name);
        }
        names << name;
    }
    return names.join(QStringLiteral(", "));
}

// QStringList::value gives an empty string for a choice outside the list instead of failing.
template <typename Choice>
QString WordOf(const QStringList& words, Choice choice) {
    return words.value(static_cast<int>(choice));
}

// A stored word read into its choice; nothing stored leaves the choice as it is. False for a
// word the program does not know.
template <typename Choice>
bool ReadWord(const QString& key, const QStringList& words, Choice* choice) {
    const QString word = ReadSetting(key, QString());
    // A missing or empty setting keeps the default already in *choice and counts as read; only a
    // word outside the list fails.
    if (word.isEmpty()) return true;
    const qsizetype at = words.indexOf(word);
    if (at < 0) return false;
    *choice = static_cast<Choice>(at);
    return true;
}

// Only the exact words "true" and "false" are read, so "True" or "1" makes the whole stored set be
// refused.
bool ReadFlag(const QString& key, bool* flag) {
    const QString word = ReadSetting(key, QString());
    if (word.isEmpty()) return true;
    if (word != QStringLiteral("true") && word != QStringLiteral("false")) return false;
    *flag = word == QStringLiteral("true");
    return true;
}

// A text that does not parse, and NaN or infinity, are refused rather than stored into the option.
bool ReadNumber(const QString& key, double* number) {
    const QString text = ReadSetting(key, QString());
    if (text.isEmpty()) return true;
    bool read = false;
    const double value = text.toDouble(&read);
    if (!read || !std::isfinite(value)) return false;
    *number = value;
    return true;
}

bool ReadWhole(const QString& key, int* number) {
    const QString text = ReadSetting(key, QString());
    if (text.isEmpty()) return true;
    bool read = false;
    const int value = text.toInt(&read);
    // The round trip through QString::number refuses any text that is not the number's plain form:
    // "007" or "+7" may parse as 7 but differ from "7".
    if (!read || text != QString::number(value)) return false;
    *number = value;
    return true;
}

}  // namespace

// All or nothing: any stored value that cannot be read, or a set that CheckDocumentOptions
// refuses, returns default-constructed options rather than a mix of stored and default values.
plan::DocumentOptions ReadSplitOptions() {
    plan::DocumentOptions options;
    options.pages = ReadSetting(settingkey::kSplitPages, QString());
    const QString perFile = ReadSetting(settingkey::kSplitPagesPerFile, QString());
    if (perFile == kAllPages) {
        options.pagesPerFile = 0;
    } else if (!perFile.isEmpty()) {
        bool number = false;
        const int count = perFile.toInt(&number);
        // Only a plain positive whole number is taken: "0", "-2", "3.5" or "03" makes the whole
        // read return the defaults.
        if (!number || count < 1 || perFile != QString::number(count)) return {};
        options.pagesPerFile = count;
    }
    options.namePattern = ReadSetting(settingkey::kSplitNamePattern, QString());
    const bool read =
        ReadWord(settingkey::kSplitAt, kSplitAtWords, &options.splitAt) &&
        ReadWord(settingkey::kSplitSeparatorPages, kSeparatorWords, &options.separator) &&
        ReadWord(settingkey::kSplitBlankPages, kBlankPagesWords, &options.blankPages) &&
        ReadFlag(settingkey::kSplitDuplex, &options.duplex) &&
        ReadNumber(settingkey::kSplitBlankMargin, &options.blankMarginMm) &&
        ReadNumber(settingkey::kSplitBlankInk, &options.blankInkPercent) &&
        ReadWhole(settingkey::kSplitBlankWhite, &options.blankWhite);
    if (!read) return {};
    // The barcode text and pattern fall back to the defaults already in options when nothing is
    // stored, where the other text keys fall back to empty.
    options.barcodeText = ReadSetting(settingkey::kSplitBarcodeText, options.barcodeText);
    options.barcodeRegex = ReadSetting(settingkey::kSplitBarcodeRegex, options.barcodeRegex);
    options.barcodeFormats = ReadSetting(settingkey::kSplitBarcodeFormats, QString());
    // The options are checked as a whole, since each value may be sound alone while their
    // combination is not.
    if (!plan::CheckDocumentOptions(options).isEmpty()) return {};
    return options;
}

// Writes every key, defaults included, in the words and number forms that ReadSplitOptions reads.
void WriteSplitOptions(const plan::DocumentOptions& options) {
    WriteSetting(settingkey::kSplitPages, options.pages);
    // pagesPerFile 0 is stored as "all", any other count as its digits, e.g. 4 as "4".
    WriteSetting(settingkey::kSplitPagesPerFile,
                 options.pagesPerFile == 0 ? kAllPages : QString::number(options.pagesPerFile));
    WriteSetting(settingkey::kSplitNamePattern, options.namePattern);
    WriteSetting(settingkey::kSplitAt, WordOf(kSplitAtWords, options.splitAt));
    WriteSetting(settingkey::kSplitBarcodeText, options.barcodeText);
    WriteSetting(settingkey::kSplitBarcodeRegex, options.barcodeRegex);
    WriteSetting(settingkey::kSplitBarcodeFormats, options.barcodeFormats);
    WriteSetting(settingkey::kSplitSeparatorPages, WordOf(kSeparatorWords, options.separator));
    WriteSetting(settingkey::kSplitDuplex,
                 options.duplex ? QStringLiteral("true") : QStringLiteral("false"));
    WriteSetting(settingkey::kSplitBlankMargin, QString::number(options.blankMarginMm));
    WriteSetting(settingkey::kSplitBlankWhite, QString::number(options.blankWhite));
    WriteSetting(settingkey::kSplitBlankInk, QString::number(options.blankInkPercent));
    WriteSetting(settingkey::kSplitBlankPages, WordOf(kBlankPagesWords, options.blankPages));
}

// Builds one line for the final message from three optional parts: the described options when they
// differ from the defaults, the format names for a barcode split with a format list, and the
// checked-pages words. With default options and no checked files it is empty.
QString SplitOptionsLine(const plan::DocumentOptions& options, const QString& checked) {
    QStringList words;
    if (!options.isDefault()) words << plan::DescribeDocumentOptions(options);
    // Codes looked for in fewer formats than usual: a code printed otherwise is no separator.
    if (options.splitAt == plan::SplitAt::Barcode && !options.barcodeFormats.isEmpty())
        words << QStringLiteral("barcode formats ") + FormatNames(options.barcodeFormats);
    if (!checked.isEmpty()) words << checked;
    if (words.isEmpty()) return QString();
    return kSplitOptionsLead + words.join(QStringLiteral(", "));
}

// Empty when FindingsNote has nothing to say about the file, so a caller can leave the file out;
// otherwise the path, a colon and the note.
QString PageFindingsLine(const FileOutcome& outcome) {
    const QString note = FindingsNote(outcome);
    if (note.isEmpty()) return QString();
    return outcome.path + QStringLiteral(": ") + note;
}

QString WithPageFindings(const QString& message, const QStringList& findings) {
    if (findings.isEmpty()) return message;
    // Every file, one line each: the final box scrolls, and its text can be copied.
    return message + QStringLiteral("\n\nWhat the run found on the pages of these files:\n") +
           findings.join(u'\n');
}

QString CheckedPagesWords(const QStringList& fileNames) {
    if (fileNames.isEmpty()) return QString();
    // A few names are told; past them, how many more.
    constexpr qsizetype kMostNamed = 3;
    // For example, five names a, b, c, d, e give "pages checked in a, b, c, 2 more files"; three
    // or fewer are all named.
    QStringList named = fileNames.mid(0, kMostNamed);
    if (fileNames.size() > kMostNamed)
        named << QStringLiteral("%1 more files").arg(fileNames.size() - kMostNamed);
    return QStringLiteral("pages checked in ") + named.join(QStringLiteral(", "));
}

QString WithSplitOptions(const QString& message, const plan::DocumentOptions& options,
                         const QString& checked) {
    const QString line = SplitOptionsLine(options, checked);
    if (line.isEmpty()) return message;
    // The line goes after the message's first line, which stays on top: "Done.\nrest" becomes
    // "Done.\n\n", the line, then "\nrest"; a message of one line gets the line appended after a
    // blank line.
    const qsizetype end = message.indexOf(u'\n');
    if (end < 0) return message + QStringLiteral("\n\n") + line;
    return message.left(end) + QStringLiteral("\n\n") + line + message.mid(end);
}

// Builds every field and lays them out as one form above the problem label and the buttons. It
// fills them from options and only then connects the change signals, so filling them reaches no
// slot; counting the first file's pages starts last.
SplitOptionsDialog::SplitOptionsDialog(const plan::DocumentOptions& options,
                                       const QString& firstFile, QWidget* parent)
    : QDialog(parent), firstFile_(firstFile), countStop_(std::make_unique<CancelToken>()) {
    setObjectName(QStringLiteral("SplitOptions"));
    setWindowTitle(QStringLiteral("Split Options"));
    setAccessibleName(QStringLiteral("Split Options"));
    setAccessibleDescription(
        QStringLiteral("Which pages to split, how many pages go into one file, and how the "
                       "files are named"));

    pages_ = new QLineEdit(this);
    pages_->setObjectName(QStringLiteral("Pages"));
    pages_->setPlaceholderText(QStringLiteral("every page"));
    pages_->setAccessibleName(QStringLiteral("Pages"));
    pagesHint_ = QStringLiteral(
        "Page numbers and ranges joined by commas, in the order the pages are wanted: 1-3, 7, "
        "10- (to the last page), -4 (from the first), last, odd, even; 5-1 gives pages 5 to 1 "
        "in reverse order. Empty: every page.");
    auto* pagesHint = new QLabel(pagesHint_, this);
    pagesHint->setWordWrap(true);

    pagesPerFile_ = new QSpinBox(this);
    pagesPerFile_->setObjectName(QStringLiteral("PagesPerFile"));
    // The box takes 1 to kMostPagesPerFile; "all in one file" is the check box, which stands for
    // pagesPerFile 0.
    pagesPerFile_->setRange(1, kMostPagesPerFile);
    pagesPerFile_->setAccessibleName(QStringLiteral("Pages per file"));

    allInOne_ = new QCheckBox(QStringLiteral("&All in one file"), this);
    allInOne_->setObjectName(QStringLiteral("AllInOneFile"));

    auto* perFileRow = new QHBoxLayout;
    perFileRow->addWidget(pagesPerFile_);
    perFileRow->addWidget(allInOne_);
    perFileRow->addStretch();

    // SetFields, choices() and the slots use kSinglePages, kGroups, kAtSeparatorSheets and
    // kAtBlankPages as indices of these items.
    splitInto_ = new QComboBox(this);
    splitInto_->setObjectName(QStringLiteral("SplitInto"));
    splitInto_->addItems({QStringLiteral("single pages"), QStringLiteral("groups of pages"),
                          QStringLiteral("documents at separator sheets"),
                          QStringLiteral("documents at blank pages")});
    splitInto_->setAccessibleName(QStringLiteral("Split into"));
    splitInto_->setAccessibleDescription(
        QStringLiteral("Single pages, groups of the pages per file, or documents that start "
                       "after each separator sheet or each blank page"));

    barcodeText_ = new QLineEdit(this);
    barcodeText_->setObjectName(QStringLiteral("SeparatorText"));
    barcodeText_->setAccessibleName(QStringLiteral("Separator text"));
    barcodeHint_ = QStringLiteral(
        "A page that carries a barcode in one of the formats chosen with this text, whatever "
        "its case, is a separator sheet.");
    barcodeRegex_ = new QLineEdit(this);
    barcodeRegex_->setObjectName(QStringLiteral("SeparatorPattern"));
    barcodeRegex_->setPlaceholderText(QStringLiteral("none"));
    barcodeRegex_->setAccessibleName(QStringLiteral("Or text matching"));
    auto* formatsRow = new QHBoxLayout;
    for (const OfferedFormat& offered : kOfferedFormats) {
        auto* box = new QCheckBox(QString::fromUtf16(offered.caption), this);
        const QString name = QString::fromUtf16(offered.name);
        // Object names drop the blanks of the spoken name: "Data Matrix" becomes
        // "FormatDataMatrix".
        box->setObjectName(QStringLiteral("Format") + QString(name).remove(u' '));
        box->setAccessibleName(name);
        formatsRow->addWidget(box);
        formats_.push_back(box);
    }
    formatsRow->addStretch();

    separator_ = new QComboBox(this);
    separator_->setObjectName(QStringLiteral("SeparatorPages"));
    // The item order is the order of plan::SeparatorPage and of kSeparatorWords: SetFields and
    // choices() cast straight between the index and the enum.
    separator_->addItems({QStringLiteral("left out of every document"),
                          QStringLiteral("open the next document"),
                          QStringLiteral("close the document before")});
    separator_->setAccessibleName(QStringLiteral("Separator pages"));
    duplex_ = new QCheckBox(QStringLiteral("Sheets scanned on &both sides"), this);
    duplex_->setObjectName(QStringLiteral("BothSides"));

    blankMargin_ = new QDoubleSpinBox(this);
    blankMargin_->setObjectName(QStringLiteral("BlankMargin"));
    blankMargin_->setRange(0, 1000);
    blankMargin_->setDecimals(1);
    blankMargin_->setSuffix(QStringLiteral(" mm"));
    blankMargin_->setAccessibleName(QStringLiteral("Blank margin"));
    blankWhite_ = new QSpinBox(this);
    blankWhite_->setObjectName(QStringLiteral("BlankWhite"));
    // The white threshold runs from 1 to 255, so 0 is never offered.
    blankWhite_->setRange(1, 255);
    blankWhite_->setAccessibleName(QStringLiteral("White from"));
    blankInk_ = new QDoubleSpinBox(this);
    blankInk_->setObjectName(QStringLiteral("BlankInk"));
    blankInk_->setRange(0, 100);
    blankInk_->setDecimals(2);
    blankInk_->setSingleStep(0.05);
    blankInk_->setSuffix(QStringLiteral(" %"));
    blankInk_->setAccessibleName(QStringLiteral("Ink share"));
    blankPages_ = new QComboBox(this);
    blankPages_->setObjectName(QStringLiteral("BlankPages"));
    // As with the separator items, the index is cast to and from plan::BlankPages, so the order
    // follows that enum and kBlankPagesWords.
    blankPages_->addItems({QStringLiteral("kept in their documents"),
                           QStringLiteral("kept, and named in the final message"),
                           QStringLiteral("set aside in the folder \"blank\", and named")});
    blankPages_->setAccessibleName(QStringLiteral("Blank pages"));
    // Each field's plain description; Update sets them all again on every call, so a problem
    // description put on a field is cleared once the problem is gone.
    descriptions_ = {
        {barcodeText_, barcodeHint_},
        {barcodeRegex_,
         QStringLiteral("A regular expression: a page whose barcode's text it matches is a "
                        "separator sheet too. Empty: none.")},
        {separator_, QStringLiteral("What becomes of a separator page: left out (it is never "
                                    "deleted from the input), the first page of the document "
                                    "after it, or the last page of the one before")},
        {duplex_, QStringLiteral("A blank page right after a separator is the back of the "
                                 "separator sheet, and a separator too")},
        {blankMargin_, QStringLiteral("Left out on each side of a page when looking for ink: "
                                      "punch holes and staples lie there")},
        {blankWhite_, QStringLiteral("A pixel darker than this luminance, of 255, is ink")},
        {blankInk_, QStringLiteral("A page with less ink than this share of its pixels, the "
                                   "margin left out, is blank")},
        {blankPages_, QStringLiteral("What becomes of the blank pages inside a document; a "
                                     "page is never deleted")},
    };

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("NamePattern"));
    name_->setPlaceholderText(QStringLiteral("the usual names"));
    name_->setAccessibleName(QStringLiteral("File names"));
    nameHint_ = QStringLiteral(
        "The name of each file, without \".tiff\". Fields: {base} the file's name without its "
        "extension, {page} the page, {first} and {last} the first and last page of a file of "
        "several pages, {n} the file's number, {count} the page count. {page:3} pads with zeros "
        "to 3 digits, {page:0} to the digits of the page count. A / makes folders inside the "
        "output folder. Empty: the usual names.");
    auto* nameHint = new QLabel(nameHint_, this);
    nameHint->setWordWrap(true);

    example_ = new QLabel(this);
    example_->setObjectName(QStringLiteral("Example"));
    example_->setWordWrap(true);
    // Plain text, so a file name holding markup characters is shown as it is.
    example_->setTextFormat(Qt::PlainText);
    example_->setAccessibleName(QStringLiteral("Example"));
    // Read and copied like a field: a screen reader reaches it with the Tab key.
    example_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    example_->setFocusPolicy(Qt::StrongFocus);

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("Problem"));
    problem_->setWordWrap(true);
    problem_->setTextFormat(Qt::PlainText);
    problem_->setAccessibleName(QStringLiteral("Problem"));
    // The problem is drawn in a dark red set on the label's own palette.
    QPalette warning = problem_->palette();
    warning.setColor(QPalette::WindowText, QColor(176, 0, 32));
    problem_->setPalette(warning);
    // Hidden until Update finds a problem.
    problem_->hide();

    auto* form = new QFormLayout;
    auto* pagesLabel = new QLabel(QStringLiteral("&Pages:"), this);
    pagesLabel->setBuddy(pages_);
    form->addRow(pagesLabel, pages_);
    form->addRow(QString(), pagesHint);
    auto* perFileLabel = new QLabel(QStringLiteral("Pages per &file:"), this);
    perFileLabel->setBuddy(pagesPerFile_);
    form->addRow(perFileLabel, perFileRow);
    // The form's label of a field, with its mnemonic, the field its buddy.
    const auto labelled = [&](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    labelled(QStringLiteral("Split &into:"), splitInto_);
    labelled(QStringLiteral("Separator &text:"), barcodeText_);
    labelled(QStringLiteral("Or text &matching:"), barcodeRegex_);
    {
        auto* label = new QLabel(QStringLiteral("Barcod&e formats:"), this);
        // A layout cannot be a buddy, so the row's mnemonic moves the focus to the first format's
        // box.
        label->setBuddy(formats_.front());
        form->addRow(label, formatsRow);
    }
    labelled(QStringLiteral("Separator pa&ges:"), separator_);
    form->addRow(QString(), duplex_);
    labelled(QStringLiteral("Blank ma&rgin:"), blankMargin_);
    labelled(QStringLiteral("&White from:"), blankWhite_);
    labelled(QStringLiteral("Ink &share:"), blankInk_);
    labelled(QStringLiteral("B&lank pages:"), blankPages_);
    auto* nameLabel = new QLabel(QStringLiteral("File &names:"), this);
    nameLabel->setBuddy(name_);
    form->addRow(nameLabel, name_);
    form->addRow(QString(), nameHint);
    form->addRow(QStringLiteral("Example:"), example_);

    buttons_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    // Enter in a field is OK.
    buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
    QPushButton* defaults = buttons_->button(QDialogButtonBox::RestoreDefaults);
    defaults->setText(QStringLiteral("Restore &Defaults"));
    defaults->setObjectName(QStringLiteral("RestoreDefaults"));
    defaults->setAccessibleDescription(
        QStringLiteral("Every page, one page a file, the usual names, the usual separator and "
                       "blank settings"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &SplitOptionsDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &SplitOptionsDialog::reject);
    // Restore Defaults only fills the fields; nothing is stored or taken until OK.
    connect(defaults, &QPushButton::clicked, this, [this] {
        SetFields(plan::DocumentOptions{});
        pages_->setFocus(Qt::OtherFocusReason);
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons_);
    setMinimumWidth(480);

    // Filled before the signals are connected, so the first fill reaches no slot; SetFields calls
    // Update itself.
    SetFields(options);
    connect(pages_, &QLineEdit::textChanged, this, &SplitOptionsDialog::Update);
    connect(name_, &QLineEdit::textChanged, this, &SplitOptionsDialog::Update);
    connect(pagesPerFile_, &QSpinBox::valueChanged, this, &SplitOptionsDialog::PerFileChanged);
    connect(allInOne_, &QCheckBox::toggled, this, &SplitOptionsDialog::PerFileChanged);
    // activated fires only for the user's own choice, not for setCurrentIndex, so PerFileChanged
    // and SetFields can set the entry without calling SplitIntoChosen back.
    connect(splitInto_, &QComboBox::activated, this, &SplitOptionsDialog::SplitIntoChosen);
    for (QLineEdit* field : {barcodeText_, barcodeRegex_})
        connect(field, &QLineEdit::textChanged, this, &SplitOptionsDialog::Update);
    for (QComboBox* field : {separator_, blankPages_})
        connect(field, &QComboBox::currentIndexChanged, this, &SplitOptionsDialog::Update);
    connect(duplex_, &QCheckBox::toggled, this, &SplitOptionsDialog::Update);
    for (QCheckBox* box : formats_)
        connect(box, &QCheckBox::toggled, this, &SplitOptionsDialog::Update);
    for (QDoubleSpinBox* field : {blankMargin_, blankInk_})
        connect(field, &QDoubleSpinBox::valueChanged, this, &SplitOptionsDialog::Update);
    connect(blankWhite_, &QSpinBox::valueChanged, this, &SplitOptionsDialog::Update);
    Update();
    // A name that is not UTF-8 is never opened: its example keeps the stand-in count.
    if (!firstFile_.isEmpty() && !HoldsBytesNotUtf8(firstFile_)) StartCount(firstFile_);
}

SplitOptionsDialog::~SplitOptionsDialog() {
    // The count stops at its next directory once told; the worker waits for it.
    countStop_->Cancel();
    // Reset here in the body, before the members are destroyed: the worker's task writes through
    // pointers to countStop_ and counted_, so it has to end while they still exist.
    counter_.reset();
}

// Fills every field from options and ends with Update; Restore Defaults uses it with default
// options.
void SplitOptionsDialog::SetFields(const plan::DocumentOptions& options) {
    {
        // The fields are set as one: "Split into" follows the choice itself, not the pages
        // per file on the way.
        const QSignalBlocker perFile(pagesPerFile_);
        const QSignalBlocker all(allInOne_);
        pages_->setText(options.pages);
        // pagesPerFile 0 checks "All in one file" and leaves 1 in the box; 4 unchecks it and shows
        // 4.
        allInOne_->setChecked(options.pagesPerFile == 0);
        pagesPerFile_->setValue(options.pagesPerFile == 0 ? 1 : options.pagesPerFile);
    }
    // A page split picks the entry from the count: 1 gives single pages, and 0 or more than 1
    // gives groups.
    switch (options.splitAt) {
        case plan::SplitAt::Page:
            splitInto_->setCurrentIndex(options.pagesPerFile == 1 ? kSinglePages : kGroups);
            break;
        case plan::SplitAt::Barcode:
            splitInto_->setCurrentIndex(kAtSeparatorSheets);
            break;
        case plan::SplitAt::Blank:
            splitInto_->setCurrentIndex(kAtBlankPages);
            break;
    }
    barcodeText_->setText(options.barcodeText);
    barcodeRegex_->setText(options.barcodeRegex);
    separator_->setCurrentIndex(static_cast<int>(options.separator));
    duplex_->setChecked(options.duplex);
    blankMargin_->setValue(options.blankMarginMm);
    blankWhite_->setValue(options.blankWhite);
    blankInk_->setValue(options.blankInkPercent);
    blankPages_->setCurrentIndex(static_cast<int>(options.blankPages));
    name_->setText(options.namePattern);
    // None named: every format offered.
    const std::vector<QString> named =
        options.barcodeFormats.isEmpty()
            ? std::vector<QString>{}
            : plan::ParseBarcodeFormats(options.barcodeFormats, nullptr)
                  .value_or(std::vector<QString>{});
    // otherFormats_ keeps, lowercased, each named format the dialog has no box for, so choices()
    // writes it back and opening and closing the dialog does not drop it.
    otherFormats_.clear();
    // With no format named every box is checked, which choices() turns back into the empty
    // default.
    for (size_t i = 0; i < formats_.size(); ++i) {
        const QString zxingName = QString::fromUtf16(kOfferedFormats[i].zxingName);
        formats_[i]->setChecked(named.empty() ||
                                std::find(named.begin(), named.end(), zxingName) != named.end());
    }
    for (const QString& zxingName : named) {
        const bool offered = std::any_of(std::begin(kOfferedFormats), std::end(kOfferedFormats),
                                         [&](const OfferedFormat& format) {
                                             return zxingName == QStringView(format.zxingName);
                                         });
        if (!offered) otherFormats_ << zxingName.toLower();
    }
    // Brings the problem, the example and the enabled fields up to date once every field is set,
    // since the per-file fields were set with their signals blocked.
    Update();
}

// Reads the fields into options: the pages are trimmed, while the name pattern is taken as typed.
plan::DocumentOptions SplitOptionsDialog::choices() const {
    plan::DocumentOptions options;
    options.pages = pages_->text().trimmed();
    options.pagesPerFile = allInOne_->isChecked() ? 0 : pagesPerFile_->value();
    options.namePattern = name_->text();
    // Single pages and groups both split at pages and differ only in pagesPerFile; any other
    // index, including none, also gives a page split.
    switch (splitInto_->currentIndex()) {
        case kAtSeparatorSheets:
            options.splitAt = plan::SplitAt::Barcode;
            break;
        case kAtBlankPages:
            options.splitAt = plan::SplitAt::Blank;
            break;
        default:
            options.splitAt = plan::SplitAt::Page;
    }
    options.barcodeText = barcodeText_->text();
    options.barcodeRegex = barcodeRegex_->text();
    // Every offered format and no other: the default, stored as nothing. None: the default as
    // well, for a choice that looks for no code (documents at separator sheets refuse it).
    QStringList words;
    for (size_t i = 0; i < formats_.size(); ++i) {
        if (formats_[i]->isChecked()) words << QString::fromUtf16(kOfferedFormats[i].word);
    }
    // All four boxes and no other format leave barcodeFormats empty; Code 39 and QR alone give
    // "code39,qr"; no box and no other format also give an empty list, which FormatsProblem
    // refuses for separator sheets.
    if (words.size() < qsizetype(formats_.size()) || !otherFormats_.isEmpty())
        options.barcodeFormats = (words + otherFormats_).join(u',');
    // The index is cast straight to the enum, so the item order has to match it.
    options.separator = static_cast<plan::SeparatorPage>(separator_->currentIndex());
    options.duplex = duplex_->isChecked();
    options.blankMarginMm = blankMargin_->value();
    options.blankWhite = blankWhite_->value();
    options.blankInkPercent = blankInk_->value();
    options.blankPages = static_cast<plan::BlankPages>(blankPages_->currentIndex());
    return options;
}

// Runs only for the user's choice of an entry; the blockers keep the per-file changes below from
// reaching PerFileChanged, which would set the entry again.
void SplitOptionsDialog::SplitIntoChosen(int entry) {
    {
        const QSignalBlocker perFile(pagesPerFile_);
        const QSignalBlocker all(allInOne_);
        if (entry == kGroups) {
            // Groups of two unless the fields already say how many.
            if (!allInOne_->isChecked() && pagesPerFile_->value() == 1) pagesPerFile_->setValue(2);
        } else {
            // Single pages, and documents cut at separators, take the pages one by one.
            allInOne_->setChecked(false);
            pagesPerFile_->setValue(1);
        }
    }
    Update();
}

// Keeps the entry in step with the per-file fields only while a page split is chosen. Under single
// pages, 3 per file switches to groups; under groups, 1 per file with All unchecked switches back
// to single pages. Under a separator split the entry stays, and the check reports the conflict.
void SplitOptionsDialog::PerFileChanged() {
    const int entry = splitInto_->currentIndex();
    if (entry == kSinglePages || entry == kGroups) {
        const bool single = !allInOne_->isChecked() && pagesPerFile_->value() == 1;
        splitInto_->setCurrentIndex(single ? kSinglePages : kGroups);
    }
    Update();
}

// The entry alone sets what is enabled: the separator text, pattern and formats only at separator
// sheets, and the separator pages and both-sides box at either separator split. The count box is
// enabled while All is unchecked, and the blank-page fields stay enabled under every entry.
void SplitOptionsDialog::EnableFields() {
    const int entry = splitInto_->currentIndex();
    const bool separators = entry == kAtSeparatorSheets || entry == kAtBlankPages;
    pagesPerFile_->setEnabled(!allInOne_->isChecked());
    barcodeText_->setEnabled(entry == kAtSeparatorSheets);
    barcodeRegex_->setEnabled(entry == kAtSeparatorSheets);
    for (QCheckBox* box : formats_) box->setEnabled(entry == kAtSeparatorSheets);
    separator_->setEnabled(separators);
    duplex_->setEnabled(separators);
}

QWidget* SplitOptionsDialog::OffendingField() const {
    // The choices taken one field after the other onto the defaults: the field whose choice
    // first makes them unsound holds the problem. "Split into" comes before the pages per
    // file, so that groups asked of documents cut at separators are the group size's fault.
    const plan::DocumentOptions all = choices();
    plan::DocumentOptions options;
    // Each step names the field it blames and copies that one value; for the count it blames the
    // All box when pagesPerFile is 0 and the number box otherwise.
    const std::pair<QWidget*, std::function<void()>> steps[] = {
        {pages_, [&] { options.pages = all.pages; }},
        {splitInto_, [&] { options.splitAt = all.splitAt; }},
        {all.pagesPerFile == 0 ? static_cast<QWidget*>(allInOne_) : pagesPerFile_,
         [&] { options.pagesPerFile = all.pagesPerFile; }},
        {barcodeText_, [&] { options.barcodeText = all.barcodeText; }},
        {barcodeRegex_, [&] { options.barcodeRegex = all.barcodeRegex; }},
        {separator_, [&] { options.separator = all.separator; }},
        {duplex_, [&] { options.duplex = all.duplex; }},
        {blankMargin_, [&] { options.blankMarginMm = all.blankMarginMm; }},
        {blankWhite_, [&] { options.blankWhite = all.blankWhite; }},
        {blankInk_, [&] { options.blankInkPercent = all.blankInkPercent; }},
        {blankPages_, [&] { options.blankPages = all.blankPages; }},
        {name_, [&] { options.namePattern = all.namePattern; }},
    };
    // The formats go in before the first step and have no step of their own; after every step
    // passes, an empty choice of formats is blamed on the first format box.
    options.barcodeFormats = all.barcodeFormats;
    for (const auto& [field, take] : steps) {
        take();
        if (!plan::CheckDocumentOptions(options).isEmpty()) return field;
    }
    if (!FormatsProblem().isEmpty()) return formats_.front();
    return nullptr;
}

// Empty unless documents are cut at separator sheets; a format kept in otherFormats_ counts as
// chosen, so only no box and no other format is a problem.
QString SplitOptionsDialog::FormatsProblem() const {
    if (splitInto_->currentIndex() != kAtSeparatorSheets || !otherFormats_.isEmpty())
        return QString();
    const bool any = std::any_of(formats_.begin(), formats_.end(),
                                 [](QCheckBox* box) { return box->isChecked(); });
    return any ? QString() : kFormatsProblem;
}

// Runs after every change: checks choices(), shows or hides the problem, resets every accessible
// description, enables the fields and rewrites the example. It may also make a visible dialog
// taller.
void SplitOptionsDialog::Update() {
    const plan::DocumentOptions options = choices();
    // The check of the options comes first; the formats problem is shown only when the options
    // themselves are sound.
    QString error = plan::CheckDocumentOptions(options);
    if (error.isEmpty()) error = FormatsProblem();
    problem_->setText(error);
    problem_->setAccessibleDescription(error);
    problem_->setVisible(!error.isEmpty());
    // A screen reader finds the problem on the field that holds it.
    pages_->setAccessibleDescription(pagesHint_);
    name_->setAccessibleDescription(nameHint_);
    pagesPerFile_->setAccessibleDescription(kPerFileHint);
    allInOne_->setAccessibleDescription(kAllInOneHint);
    for (const auto& [field, description] : descriptions_)
        field->setAccessibleDescription(description);
    for (size_t i = 0; i < formats_.size(); ++i) {
        formats_[i]->setAccessibleDescription(
            QStringLiteral("A separator's code printed as %1 is looked for")
                .arg(QString::fromUtf16(kOfferedFormats[i].name)));
    }
    EnableFields();
    QString example;
    if (!error.isEmpty()) {
        // Only after the plain descriptions are reset does the offending field get the problem as
        // its description.
        if (QWidget* field = OffendingField()) field->setAccessibleDescription(error);
        example = QStringLiteral("None: the choices above cannot be taken.");
    } else {
        const bool listed = !firstFile_.isEmpty();
        const QString input = listed ? firstFile_ : kStandInName;
        // Until a count arrives, or when the count failed or found no page and so is 0, the
        // example assumes kStandInPages pages and says so.
        const int pages = countedPages_ > 0 ? countedPages_ : kStandInPages;
        // An empty name is read here as none of the chosen pages being in the input.
        const QString name = plan::ExampleOutputName(options, input, pages);
        const QString shownInput = ShownFileName(FileNameOfPath(input));
        QString from;
        if (countedPages_ == 1) {
            from = QStringLiteral("%1 (1 page)").arg(shownInput);
        } else if (countedPages_ > 0) {
            from = QStringLiteral("%1 (%2 pages)").arg(shownInput, QString::number(countedPages_));
        } else {
            from = QStringLiteral("%1 if it held %2 pages").arg(shownInput, QString::number(pages));
        }
        // A counted file is introduced with its count, as "(12 pages)" or "(1 page)"; an uncounted
        // one as holding the assumed number of pages.
        example =
            name.isEmpty()
                ? QStringLiteral("None of the chosen pages is in %1.").arg(from)
                : QStringLiteral("The first file from %1: %2.tiff").arg(from, ShownFileName(name));
    }
    example_->setText(example);
    // Named "Example", the example itself is what a screen reader reads as its description.
    example_->setAccessibleDescription(example);
    // A problem of several lines makes the dialog taller, never squeezing the wrapped hints.
    if (QLayout* box = layout(); isVisible() && box && box->hasHeightForWidth()) {
        // It only grows: a dialog already taller than the layout needs keeps its height, and a
        // hidden dialog is left to its first layout.
        const int needed = box->totalHeightForWidth(width());
        if (needed > height()) resize(width(), needed);
    }
}

// Update comes first so the problem text matches the fields when OK is pressed; a formats problem
// also blocks, since OffendingField returns the first format box for it.
void SplitOptionsDialog::accept() {
    Update();
    if (QWidget* field = OffendingField()) {
        // Not taken: the dialog stays, its problem shown, at the field that holds it.
        problem_->show();
        field->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

// Called once, from the constructor, for a listed file whose name is UTF-8; counting_ stays true
// until CountEnded.
void SplitOptionsDialog::StartCount(const QString& path) {
    counting_ = true;
    // The count reads the user's file: on a worker of the TIFF room, through the file's door,
    // never on the window's thread.
    counter_ = std::make_unique<LandingWorker>([this] {
        // The worker's end is posted back to the window's thread as a queued call, where
        // CountEnded may touch widgets.
        QMetaObject::invokeMethod(
            this, [this] { CountEnded(); }, Qt::QueuedConnection);
    });
    const CancelToken* stop = countStop_.get();
    int* counted = &counted_;
    // The task captures the path by value and only pointers to the stop token and to counted_,
    // never the dialog, and writes its count to counted_ alone.
    counter_->Give([path, stop, counted] {
        const tiff::InputDoor input = tiff::InputDoor::Open(path, stop);
        const tiff::InputInventory inventory = tiff::CountInputPages(input);
        *counted = inventory.incomplete ? 0 : inventory.pages;
    });
}

// Runs on the window's thread after the worker's task has ended: copies counted_ into
// countedPages_, redraws the example, and tells listeners through pagesCounted.
void SplitOptionsDialog::CountEnded() {
    counting_ = false;
    countedPages_ = counted_;
    Update();
    emit pagesCounted();
}

}  // namespace folioshear
