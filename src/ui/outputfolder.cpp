#include "ui/outputfolder.h"

#include <QDir>
#include <QLineEdit>
#include <QStandardPaths>

#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/settings.h"
#include "ui/folderpicker.h"

namespace folioshear {

OutputFolder::OutputFolder(QWidget* window, QLineEdit* field, FaultReporter& reporter)
    : window_(window), field_(field), reporter_(reporter) {}

QString DefaultOutputFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Many homes have no desktop folder; a first run never starts at a missing folder.
    if (folder.isEmpty() || !IsFolder(folder)) folder = QDir::homePath();
    return folder.endsWith(kSeparator) ? folder : folder + kSeparator;
}

void OutputFolder::ShowStored() {
    Show(ReadSetting(settingkey::kText1, DefaultOutputFolder()));
}

void OutputFolder::Show(const QString& text) {
    refused_.clear();
    // The field may hold this text already, and then does not report a change.
    if (field_->text() == text) Store(text);
    field_->setText(text);
    if (!refused_.isEmpty()) throw Fault(refused_);
}

void OutputFolder::Store(const QString& text) {
    try {
        WriteSetting(settingkey::kText1, text);
        refused_.clear();
    } catch (const Fault& fault) {
        // The field has no report of its own; start-up reports it once, and the next change
        // tries again.
        refused_ = fault.description();
    }
}

void OutputFolder::Browse() {
    Guard guard(reporter_, location::kPushButton6);
    QString chosen;
    guard.Run(100, [&] {
        chosen =
            BrowseForFolder(window_, QStringLiteral("Please select folder:"),
                            ReadSetting(settingkey::kLastFolderDot, QString()), field_->text());
    });
    guard.Mark(102);
    if (chosen.isEmpty()) return;
    guard.Run(104, [&] { WriteSetting(settingkey::kLastFolderDot, chosen); });
    if (!chosen.endsWith(kSeparator)) {
        guard.Run(106, [&] { Show(chosen + kSeparator); });
    } else {
        guard.Run(108, [&] { Show(chosen); });
    }
}

}  // namespace folioshear
