#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace folioshear {

class FaultReporter;

// The folder a first start offers for the pages, with a final separator: the desktop folder,
// or the home folder where there is no desktop folder.
QString DefaultOutputFolder();

// The folder the pages go to: the field Text1 and its "..." picker. Every change of the field
// is stored at once, so the next start shows the text exactly as it was left.
class OutputFolder {
  public:
    OutputFolder(QWidget* window, QLineEdit* field, FaultReporter& reporter);

    // The start-up's step: the stored text, or on a first start DefaultOutputFolder(). The
    // field's change stores it again; a store that refuses the write (a settings folder
    // that cannot be written) throws Fault here, once, so the user learns at start-up that
    // the output folder will not be remembered.
    void ShowStored();
    // The field changed (Text1_Change): store the text.
    void Store(const QString& text);
    // The "..." button: pick a folder and put it, with a final separator, in the field. A
    // store that refuses the folder is reported under the statement that set the field.
    void Browse();

  private:
    // Puts the text into the field, which stores it; throws Fault when the store refuses it,
    // so that the calling step reports it under its own number.
    void Show(const QString& text);

    QWidget* window_;
    QLineEdit* field_;
    FaultReporter& reporter_;
    QString refused_;  // why the last store was refused; empty when it was not
};

}  // namespace folioshear
