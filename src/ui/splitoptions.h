#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "core/plan/documentoptions.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace folioshear {

class CancelToken;
struct FileOutcome;
class LandingWorker;

// The split options as the settings hold them. Nothing stored gives the defaults (today's
// run), and so does a stored choice the program would refuse: an unsound choice is never
// taken, not even from the store.
plan::DocumentOptions ReadSplitOptions();
// Stores every choice under its own key. Throws Fault when the store refuses a write.
void WriteSplitOptions(const plan::DocumentOptions& options);

// The lead of the line that names the choices in force, on the bar below "Start Splitting"
// and in the final message.
inline const QString kSplitOptionsLead = QStringLiteral("Split options: ");
// That line ("Split options: pages 1-3, 10 pages a file"); empty for the defaults. `checked`
// names the files whose pages' roles the user has checked, when there are any.
QString SplitOptionsLine(const plan::DocumentOptions& options, const QString& checked = {});
// A run's final text with the choices it was made with named right below its first line
// ("Done."); the text unchanged for the defaults.
QString WithSplitOptions(const QString& message, const plan::DocumentOptions& options,
                         const QString& checked = {});
// "PATH: separators on pages 3 (PATCHT), 7 (PATCHT); blank page 5 set aside in blank; 2
// documents": what a run found on a file's pages, in the words of the command line's line for
// the file; empty when the run did not look at its pages.
QString PageFindingsLine(const FileOutcome& outcome);
// A run's final text with a section that names, for each file whose pages the run looked at,
// its separator pages, the blank pages listed or set aside and the pages not looked at; the
// text unchanged when there are none.
QString WithPageFindings(const QString& message, const QStringList& findings);
// The words for the files whose pages' roles the user has checked ("pages checked in
// scan.tif"), from their names; empty for none.
QString CheckedPagesWords(const QStringList& fileNames);

// The "Split options" dialog: the pages to split, what they are split into (single pages,
// groups, documents at separator sheets or at blank pages), the separator sheets and what
// becomes of them, what makes a page blank and what becomes of blank pages, and the name
// pattern, with a live example of the first file's name made from the first listed file.
// The choices are checked as they are typed; OK takes only sound ones (an unsound choice
// keeps the dialog open, its problem shown and the field that holds it focused). "Restore
// Defaults" puts today's choices back in the fields.
class SplitOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    // A file listed first gives the example its name, and its page count once that is read
    // (away from the window's thread; closing the dialog stops the count). Without one, or
    // until its pages are counted, the example takes a stand-in count.
    SplitOptionsDialog(const plan::DocumentOptions& options, const QString& firstFile,
                       QWidget* parent = nullptr);
    ~SplitOptionsDialog() override;

    // The choices as the fields hold them.
    plan::DocumentOptions choices() const;
    // The first listed file's page count once read; 0 until then, or when it has none.
    int countedPages() const { return countedPages_; }
    // The first listed file's pages are being counted.
    bool counting() const { return counting_; }

    void accept() override;

    // The entries of "Split into", in their order.
    enum SplitInto { kSinglePages, kGroups, kAtSeparatorSheets, kAtBlankPages };

    // The page count a file that cannot be counted (or none listed) is shown with.
    static constexpr int kStandInPages = 12;

  signals:
    // The first listed file's pages have been counted (countedPages() holds the count).
    void pagesCounted();

  private:
    void SetFields(const plan::DocumentOptions& options);
    // "Split into" chosen by the user: the fields that belong to it follow.
    void SplitIntoChosen(int entry);
    // The pages per file changed: single pages or groups, while documents are not cut at
    // separators.
    void PerFileChanged();
    // Only the fields that take part in the choice are enabled.
    void EnableFields();
    void Update();
    void StartCount(const QString& path);
    void CountEnded();
    // The field that holds the choices' problem, or null when they are sound.
    QWidget* OffendingField() const;
    // Why the barcode formats cannot be taken (none chosen for documents at separator
    // sheets); empty when they can.
    QString FormatsProblem() const;

    QString firstFile_;
    QLineEdit* pages_ = nullptr;
    QSpinBox* pagesPerFile_ = nullptr;
    QCheckBox* allInOne_ = nullptr;
    QComboBox* splitInto_ = nullptr;
    QLineEdit* barcodeText_ = nullptr;
    QLineEdit* barcodeRegex_ = nullptr;
    QComboBox* separator_ = nullptr;
    QCheckBox* duplex_ = nullptr;
    QDoubleSpinBox* blankMargin_ = nullptr;
    QSpinBox* blankWhite_ = nullptr;
    QDoubleSpinBox* blankInk_ = nullptr;
    QComboBox* blankPages_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* example_ = nullptr;
    QLabel* problem_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QString pagesHint_;
    QString nameHint_;
    QString barcodeHint_;
    // Code 39, Code 128, QR and Data Matrix, in the order of kOfferedFormats.
    std::vector<QCheckBox*> formats_;
    // Formats the settings name that the dialog does not offer: kept as they are.
    QStringList otherFormats_;
    // Each field's own description, the problem's text told in its place where it is at fault.
    std::vector<std::pair<QWidget*, QString>> descriptions_;

    // The count of the first listed file's pages, away from the window's thread.
    std::unique_ptr<CancelToken> countStop_;
    std::unique_ptr<LandingWorker> counter_;
    int counted_ = 0;  // written by the worker, read once it has told the count is over
    int countedPages_ = 0;
    bool counting_ = false;
};

}  // namespace folioshear
