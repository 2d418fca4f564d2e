#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "core/plan/documentoptions.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace folioshear {

class CancelToken;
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
// That line ("Split options: pages 1-3, 10 pages a file"); empty for the defaults.
QString SplitOptionsLine(const plan::DocumentOptions& options);
// A run's final text with the choices it was made with named right below its first line
// ("Done."); the text unchanged for the defaults.
QString WithSplitOptions(const QString& message, const plan::DocumentOptions& options);

// The "Split options" dialog: the pages to split, how many go into one file, and the name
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

    // The page count a file that cannot be counted (or none listed) is shown with.
    static constexpr int kStandInPages = 12;

  signals:
    // The first listed file's pages have been counted (countedPages() holds the count).
    void pagesCounted();

  private:
    void SetFields(const plan::DocumentOptions& options);
    void Update();
    void StartCount(const QString& path);
    void CountEnded();
    // The field that holds the choices' problem, or null when they are sound.
    QWidget* OffendingField() const;

    QString firstFile_;
    QLineEdit* pages_ = nullptr;
    QSpinBox* pagesPerFile_ = nullptr;
    QCheckBox* allInOne_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* example_ = nullptr;
    QLabel* problem_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QString pagesHint_;
    QString nameHint_;

    // The count of the first listed file's pages, away from the window's thread.
    std::unique_ptr<CancelToken> countStop_;
    std::unique_ptr<LandingWorker> counter_;
    int counted_ = 0;  // written by the worker, read once it has told the count is over
    int countedPages_ = 0;
    bool counting_ = false;
};

}  // namespace folioshear
