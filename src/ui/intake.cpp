#include "ui/intake.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/fs/scan.h"
#include "core/samples.h"
#include "core/settings.h"
#include "ui/filelist.h"
#include "ui/folderpicker.h"
#include "ui/mainwindow.h"
#include "ui/messages.h"
#include "ui/pointer.h"

namespace folioshear {

namespace {

// A path of the box that names what was left out, one to a line: every byte that is not
// UTF-8 and every control character (a new line in a folder's name) as \xHH.
QString ReadablePath(const QByteArray& native) {
    const QString shown = ShownFileName(DecodeFileName(native));
    QString readable;
    readable.reserve(shown.size());
    for (const QChar c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            readable += QStringLiteral("\\x") +
                        QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        } else {
            readable += c;
        }
    }
    return readable;
}

}  // namespace

qsizetype DialogResultLength(const QStringList& pickedPaths) {
    if (pickedPaths.isEmpty()) return 0;
    if (pickedPaths.size() == 1) return pickedPaths.first().size();
    // The folder keeps its separator only when it is the root.
    QString folder = FolderOfPath(pickedPaths.first());
    if (folder.size() > 1) folder.chop(1);
    qsizetype length = folder.size();
    for (const QString& path : pickedPaths) length += 1 + FileNameOfPath(path).size();
    return length;
}

Intake::Intake(Form1& window, FileListModel& model, FaultReporter& reporter, QString appFolder,
               std::function<bool(const QUrl&)> openUrl)
    : window_(window),
      model_(model),
      reporter_(reporter),
      appFolder_(std::move(appFolder)),
      openUrl_(std::move(openUrl)) {}

void Intake::AddFromDialog() {
    Guard guard(reporter_, location::kPushButton1);
    QFileDialog dialog(&window_);
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The folder of the last pick in this session, else the home folder; never the folder
    // the program happened to be started in.
    dialog.setDirectory(!dialogFolder_.isEmpty() && IsFolder(dialogFolder_) ? dialogFolder_
                                                                            : QDir::homePath());
    guard.Run(104, [&] { dialog.selectFile(QString()); });
    guard.Run(106, [&] { dialog.setFileMode(QFileDialog::ExistingFiles); });  // multi-select
    guard.Run(108, [&] {
        dialog.setWindowTitle(
            QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"));
    });
    guard.Run(110, [&] { dialog.setNameFilter(QStringLiteral("TIFF Files (*.tif*)")); });
    QStringList picked;
    guard.Run(112, [&] {
        if (dialog.exec() == QDialog::Accepted) {
            picked = dialog.selectedFiles();
            if (!picked.isEmpty()) dialogFolder_ = QFileInfo(picked.first()).absolutePath();
        }
    });
    guard.Mark(114);
    if (picked.isEmpty()) return;
    guard.Mark(116);
    if (DialogResultLength(picked) >= kDialogResultLimit) {
        // The result does not fit: nothing is added, not even the picks that would have.
        ShowMessage(&window_, kTooManyFiles);
        return;
    }
    guard.Mark(118);
    if (picked.size() == 1) {
        guard.Run(120, [&] { model_.Append(picked.first()); });
        return;
    }
    QStringList rows;
    for (const QString& path : picked) {
        guard.Run(136, [&] {
            rows.append(NormalizePath(FolderOfPath(path) + kSeparator + FileNameOfPath(path)));
        });
    }
    guard.Run(140, [&] { model_.AppendRows(rows); });
}

void Intake::AddFolder() {
    Guard guard(reporter_, location::kPushButton3);
    QString answer;
    guard.Run(100, [&] {
        QInputDialog dialog(&window_);
        dialog.setObjectName(QStringLiteral("ExtensionPrompt"));
        dialog.setWindowTitle(AppTitle());
        dialog.setLabelText(DisplayText(kExtensionPrompt));
        dialog.setTextValue(ReadSetting(settingkey::kExtension, QStringLiteral("tif")));
        if (dialog.exec() == QDialog::Accepted) answer = dialog.textValue();
    });
    guard.Mark(102);
    if (answer.isEmpty()) return;
    guard.Run(104, [&] { WriteSetting(settingkey::kExtension, answer); });
    QString chosen;
    guard.Run(106, [&] {
        lastFolder_ = ReadSetting(settingkey::kLastFolder, QString());
        chosen = BrowseForFolder(&window_, QStringLiteral("Please select folder:"), lastFolder_,
                                 window_.outputFolderText());
    });
    guard.Mark(108);
    if (chosen.isEmpty()) return;
    guard.Run(333, [&] { lastFolder_ = chosen; });
    guard.Run(334, [&] { WriteSetting(settingkey::kLastFolder, chosen); });
    guard.Run(114, [&] { window_.SetMousePointer(pointer::kBusy); });
    QStringList leftOut;
    AppendFolderFiles(chosen, PatternForExtension(answer), &guard, leftOut);
    guard.Run(138, [&] { window_.SetMousePointer(pointer::kDefault); });
    NameLeftOut(leftOut);
}

void Intake::AddSamples() {
    Guard guard(reporter_, location::kPushButton5);
    guard.Run(100, [&] {
        for (const QString& entry : RecordedSampleFiles(appFolder_)) {
            if (PathExists(entry) && !model_.IsInList(entry)) model_.Append(entry);
        }
        if (AskYesNo(&window_, kSampleQuestion)) {
            openUrl_(QUrl::fromLocalFile(SampleFolder(appFolder_) + kSeparator));
        }
    });
}

void Intake::AddDropped(const QStringList& paths) {
    QStringList leftOut;
    for (const QString& path : paths) {
        if (window_.closing().cancelled()) return;
        // A name that is not UTF-8 is listed as it is, never looked up: the nearest Unicode
        // name would be another file. The run names it.
        if (!HoldsBytesNotUtf8(path) && IsFolder(path) &&
            (AttributesOf(path) & attribute::kDirectory)) {
            AppendFolderFiles(path, kEveryFilePattern, nullptr, leftOut);
        } else {
            model_.Append(path);
        }
    }
    NameLeftOut(leftOut);
}

void Intake::NameLeftOut(const QStringList& leftOut) {
    if (leftOut.isEmpty() || window_.closing().cancelled()) return;
    ShowFinalMessage(&window_, kLeftOutHeading + u'\n' + leftOut.join(u'\n'), true);
}

void Intake::AppendFolderFiles(const QString& folder, const QString& pattern, Guard* guard,
                               QStringList& leftOut) {
    // The whole tree is gathered first; a folder whose files cannot be listed is the
    // command's fault (none for a drop), a fault of the scan is the scan's own.
    Guard scanGuard(reporter_, location::kFolderScan);
    QStringList rows;
    GatherReport report;
    // The folder command reports a folder it cannot list, as always.
    report.listingFaultsToGuard = true;
    // File names that are not UTF-8 are listed in their folder's place, under the rules of
    // every name, so that the run names them; a folder of such a name is not entered.
    report.keepNotUtf8 = true;
    const auto gather = [&] {
        rows = GatherFiles(folder, pattern, scanGuard, guard, 124, &window_.closing(), &report);
        // The rest of what the gathering left out is named, never dropped silently.
        for (const LeftOut& entry : std::as_const(report.leftOut)) {
            leftOut.append(QStringLiteral("%1 (%2)").arg(ReadablePath(entry.path), entry.reason));
        }
    };
    if (guard) {
        guard->Run(118, gather);
        // A window closed during the scan adds nothing: the program is ending.
        if (window_.closing().cancelled()) return;
        guard->Run(134, [&] { model_.AppendRows(rows); });
    } else {
        try {
            gather();
        } catch (const Fault&) {
            // A dropped folder that vanished or cannot be read adds what was found.
        }
        if (!window_.closing().cancelled()) model_.AppendRows(rows);
    }
}

}  // namespace folioshear
