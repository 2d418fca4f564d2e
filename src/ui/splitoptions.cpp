#include "ui/splitoptions.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/cancel.h"
#include "core/fs/paths.h"
#include "core/run/landingwork.h"
#include "core/settings.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"

namespace folioshear {
namespace {

const QString kAllPages = QStringLiteral("all");
// The most pages a file the dialog offers; more is "all".
constexpr int kMostPagesPerFile = 1000000;
// The name an example takes when no file is listed.
const QString kStandInName = QStringLiteral("scan.tif");

}  // namespace

plan::DocumentOptions ReadSplitOptions() {
    plan::DocumentOptions options;
    options.pages = ReadSetting(settingkey::kSplitPages, QString());
    const QString perFile = ReadSetting(settingkey::kSplitPagesPerFile, QString());
    if (perFile == kAllPages) {
        options.pagesPerFile = 0;
    } else if (!perFile.isEmpty()) {
        bool number = false;
        const int count = perFile.toInt(&number);
        if (!number || count < 1 || perFile != QString::number(count)) return {};
        options.pagesPerFile = count;
    }
    options.namePattern = ReadSetting(settingkey::kSplitNamePattern, QString());
    if (!plan::CheckDocumentOptions(options).isEmpty()) return {};
    return options;
}

void WriteSplitOptions(const plan::DocumentOptions& options) {
    WriteSetting(settingkey::kSplitPages, options.pages);
    WriteSetting(settingkey::kSplitPagesPerFile,
                 options.pagesPerFile == 0 ? kAllPages : QString::number(options.pagesPerFile));
    WriteSetting(settingkey::kSplitNamePattern, options.namePattern);
}

QString SplitOptionsLine(const plan::DocumentOptions& options) {
    if (options.isDefault()) return QString();
    return kSplitOptionsLead + plan::DescribeDocumentOptions(options);
}

QString WithSplitOptions(const QString& message, const plan::DocumentOptions& options) {
    const QString line = SplitOptionsLine(options);
    if (line.isEmpty()) return message;
    const qsizetype end = message.indexOf(u'\n');
    if (end < 0) return message + QStringLiteral("\n\n") + line;
    return message.left(end) + QStringLiteral("\n\n") + line + message.mid(end);
}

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
    pagesPerFile_->setRange(1, kMostPagesPerFile);
    pagesPerFile_->setAccessibleName(QStringLiteral("Pages per file"));
    pagesPerFile_->setAccessibleDescription(
        QStringLiteral("How many of the chosen pages, one after another, go into one file"));
    allInOne_ = new QCheckBox(QStringLiteral("&All in one file"), this);
    allInOne_->setObjectName(QStringLiteral("AllInOneFile"));
    allInOne_->setAccessibleDescription(
        QStringLiteral("Every chosen page of a file goes into one file"));
    auto* perFileRow = new QHBoxLayout;
    perFileRow->addWidget(pagesPerFile_);
    perFileRow->addWidget(allInOne_);
    perFileRow->addStretch();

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
    QPalette warning = problem_->palette();
    warning.setColor(QPalette::WindowText, QColor(176, 0, 32));
    problem_->setPalette(warning);
    problem_->hide();

    auto* form = new QFormLayout;
    auto* pagesLabel = new QLabel(QStringLiteral("&Pages:"), this);
    pagesLabel->setBuddy(pages_);
    form->addRow(pagesLabel, pages_);
    form->addRow(QString(), pagesHint);
    auto* perFileLabel = new QLabel(QStringLiteral("Pages per &file:"), this);
    perFileLabel->setBuddy(pagesPerFile_);
    form->addRow(perFileLabel, perFileRow);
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
        QStringLiteral("Every page, one page a file, the usual names"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &SplitOptionsDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &SplitOptionsDialog::reject);
    connect(defaults, &QPushButton::clicked, this, [this] {
        SetFields(plan::DocumentOptions{});
        pages_->setFocus(Qt::OtherFocusReason);
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons_);
    setMinimumWidth(480);

    SetFields(options);
    connect(pages_, &QLineEdit::textChanged, this, &SplitOptionsDialog::Update);
    connect(name_, &QLineEdit::textChanged, this, &SplitOptionsDialog::Update);
    connect(pagesPerFile_, &QSpinBox::valueChanged, this, &SplitOptionsDialog::Update);
    connect(allInOne_, &QCheckBox::toggled, this, [this](bool all) {
        pagesPerFile_->setEnabled(!all);
        Update();
    });
    Update();
    // A name that is not UTF-8 is never opened: its example keeps the stand-in count.
    if (!firstFile_.isEmpty() && !HoldsBytesNotUtf8(firstFile_)) StartCount(firstFile_);
}

SplitOptionsDialog::~SplitOptionsDialog() {
    // The count stops at its next directory once told; the worker waits for it.
    countStop_->Cancel();
    counter_.reset();
}

void SplitOptionsDialog::SetFields(const plan::DocumentOptions& options) {
    pages_->setText(options.pages);
    allInOne_->setChecked(options.pagesPerFile == 0);
    pagesPerFile_->setEnabled(options.pagesPerFile != 0);
    pagesPerFile_->setValue(options.pagesPerFile == 0 ? 1 : options.pagesPerFile);
    name_->setText(options.namePattern);
    Update();
}

plan::DocumentOptions SplitOptionsDialog::choices() const {
    plan::DocumentOptions options;
    options.pages = pages_->text().trimmed();
    options.pagesPerFile = allInOne_->isChecked() ? 0 : pagesPerFile_->value();
    options.namePattern = name_->text();
    return options;
}

QWidget* SplitOptionsDialog::OffendingField() const {
    plan::DocumentOptions options = choices();
    const plan::DocumentOptions all = options;
    options.namePattern.clear();
    options.pagesPerFile = 1;
    if (!plan::CheckDocumentOptions(options).isEmpty()) return pages_;
    options.pagesPerFile = all.pagesPerFile;
    if (!plan::CheckDocumentOptions(options).isEmpty()) {
        return all.pagesPerFile == 0 ? static_cast<QWidget*>(allInOne_) : pagesPerFile_;
    }
    if (!plan::CheckDocumentOptions(all).isEmpty()) return name_;
    return nullptr;
}

void SplitOptionsDialog::Update() {
    const plan::DocumentOptions options = choices();
    const QString error = plan::CheckDocumentOptions(options);
    problem_->setText(error);
    problem_->setAccessibleDescription(error);
    problem_->setVisible(!error.isEmpty());
    // A screen reader finds the problem on the field that holds it.
    pages_->setAccessibleDescription(pagesHint_);
    name_->setAccessibleDescription(nameHint_);
    QString example;
    if (!error.isEmpty()) {
        if (QWidget* field = OffendingField()) field->setAccessibleDescription(error);
        example = QStringLiteral("None: the choices above cannot be taken.");
    } else {
        const bool listed = !firstFile_.isEmpty();
        const QString input = listed ? firstFile_ : kStandInName;
        const int pages = countedPages_ > 0 ? countedPages_ : kStandInPages;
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
        example =
            name.isEmpty()
                ? QStringLiteral("None of the chosen pages is in %1.").arg(from)
                : QStringLiteral("The first file from %1: %2.tiff").arg(from, ShownFileName(name));
    }
    example_->setText(example);
    // Named "Example", the example itself is what a screen reader reads as its description.
    example_->setAccessibleDescription(example);
}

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

void SplitOptionsDialog::StartCount(const QString& path) {
    counting_ = true;
    // The count reads the user's file: on a worker of the TIFF room, through the file's door,
    // never on the window's thread.
    counter_ = std::make_unique<LandingWorker>([this] {
        QMetaObject::invokeMethod(
            this, [this] { CountEnded(); }, Qt::QueuedConnection);
    });
    const CancelToken* stop = countStop_.get();
    int* counted = &counted_;
    counter_->Give([path, stop, counted] {
        const tiff::InputDoor input = tiff::InputDoor::Open(path, stop);
        const tiff::InputInventory inventory = tiff::CountInputPages(input);
        *counted = inventory.incomplete ? 0 : inventory.pages;
    });
}

void SplitOptionsDialog::CountEnded() {
    counting_ = false;
    countedPages_ = counted_;
    Update();
    emit pagesCounted();
}

}  // namespace folioshear
