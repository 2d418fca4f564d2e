#include "ui/outputfolder.h"

#include <QLineEdit>
#include <QStandardPaths>

#include "core/fault.h"
#include "core/paths.h"
#include "core/settings.h"
#include "ui/folderpicker.h"

namespace folioshear {

OutputFolder::OutputFolder(QWidget* window, QLineEdit* field, FaultReporter& reporter)
    : window_(window), field_(field), reporter_(reporter) {}

void OutputFolder::ShowStored() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty()) throw Fault(QStringLiteral("Invalid procedure call or argument"));
    field_->setText(ReadSetting(settingkey::kText1, desktop + kSeparator));
}

void OutputFolder::Store(const QString& text) {
    try {
        WriteSetting(settingkey::kText1, text);
    } catch (const Fault&) {
        // The field has no report of its own; the next change tries again.
    }
}

void OutputFolder::Browse() {
    Guard guard(reporter_, location::kPushButton6);
    QString chosen;
    guard.Run(100, [&] {
        chosen = BrowseForFolder(window_, QStringLiteral("Please select folder:"),
                                 ReadSetting(settingkey::kLastFolderDot, QString()));
    });
    guard.Mark(102);
    if (chosen.isEmpty()) return;
    guard.Run(104, [&] { WriteSetting(settingkey::kLastFolderDot, chosen); });
    if (!chosen.endsWith(kSeparator)) {
        guard.Run(106, [&] { field_->setText(chosen + kSeparator); });
    } else {
        guard.Run(108, [&] { field_->setText(chosen); });
    }
}

}  // namespace folioshear
