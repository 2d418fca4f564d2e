// Filling the list: the open-file dialog, drops of files and folders, and the folder
// command with its input box, folder picker and settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "core/fs/paths.h"
#include "core/settings.h"
#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/intake.h"
#include "ui/mainwindow.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed check returns from Touch only; the calling test goes on, but QTest has already
    // marked it failed.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    // One byte is written, so each file is non-empty, and the file closes when it leaves scope.
    file.write("x");
}

// Picks names in the open-file dialog, as a user types them, and presses Open.
ModalWatcher::Handler PickFiles(const QString& folder, const QStringList& names,
                                QStringList* seenFilters = nullptr, QString* seenTitle = nullptr) {
    // The lambda captures by value so it can run after PickFiles returns, but the result pointers
    // it captures must still be alive when the dialog appears.
    return [=](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        QVERIFY(dialog);
        // Filters and title are recorded before the handler changes anything in the dialog.
        if (seenFilters) *seenFilters = dialog->nameFilters();
        if (seenTitle) *seenTitle = dialog->windowTitle();
        // Moving the dialog into the folder makes the bare names below resolve there.
        dialog->setDirectory(folder);
        QStringList quoted;
        // Each name is quoted and the names are joined with spaces, which lets several files with
        // spaces in their names be typed into the one name field.
        for (const QString& name : names) quoted << u'"' + name + u'"';
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(quoted.join(u' '));
        // accept is reached through the QDialog interface, where it is public; virtual dispatch
        // still runs the file dialog's own accept, which reads the typed names.
        static_cast<QDialog*>(dialog)->accept();
    };
}

ModalWatcher::Handler Reject() {
    // Works for any QDialog, so the same handler cancels the file dialog, the folder picker and
    // the input box.
    return [](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); };
}

// The exact title check makes the test fail if some other dialog opens in the picker's place.
ModalWatcher::Handler ChooseFolder(const QString& folder, QString* startedAt = nullptr) {
    return [=](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Please select folder:"));
        // The starting folder is read before setDirectory moves the dialog, so it shows where the
        // window chose to open it.
        if (startedAt) *startedAt = dialog->directory().absolutePath();
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept();
    };
}

ModalWatcher::Handler Answer(const QString& answer, QString* offered = nullptr) {
    return [=](QWidget* widget) {
        auto* dialog = qobject_cast<QInputDialog*>(widget);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Folioshear"));
        QVERIFY(dialog->labelText().startsWith(QStringLiteral("Enter file extension to load:")));
        // The text shown before the answer is typed is the stored answer, so callers can check
        // what was offered.
        if (offered) *offered = dialog->textValue();
        dialog->setTextValue(answer);
        static_cast<QDialog*>(dialog)->accept();
    };
}

// Sends enter, move and drop in order, as a real drag would; acceptedDrag ends true only if enter
// and move were accepted and the move chose a copy.
void Drop(FileListView* list, QMimeData* data, bool* acceptedDrag = nullptr) {
    // The centre of the viewport is used so the events land inside the list.
    const QPoint point = list->viewport()->rect().center();
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    if (acceptedDrag) *acceptedDrag = enter.isAccepted();
    QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    if (acceptedDrag)
        *acceptedDrag = *acceptedDrag && move.isAccepted() && move.dropAction() == Qt::CopyAction;
    QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    // Checked only for an accepted drop, so a refused drop does not fail the test here, and an
    // accepted one must copy and never move the sources.
    if (drop.isAccepted()) QCOMPARE(drop.dropAction(), Qt::CopyAction);
}

// The caller owns the returned object; the tests hold it in a unique_ptr or hand it to one.
QMimeData* Files(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

}  // namespace

// home_ becomes the configuration home, so settings written by the window go to a temporary
// folder; appFolder_ is handed to each window's services.
class IntakeTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QTemporaryDir appFolder_;

    // Each test builds its own window, so no window state carries over between tests.
    std::unique_ptr<Form1> NewWindow() {
        return std::make_unique<Form1>(TestServices(appFolder_.path()));
    }

    // F/a.tif, F/~a.tif, F/.h.tif (hidden), F/B.TIFF, F/S/b.txt, F/S/c.tif
    QString MakeTree(const QTemporaryDir& dir) {
        const QString f = dir.path() + QStringLiteral("/F");
        // The names under S make Touch create the subfolder first.
        for (const char* name : {"a.tif", "~a.tif", ".h.tif", "B.TIFF", "S/b.txt", "S/c.tif"}) {
            Touch(f + u'/' + QString::fromLatin1(name));
        }
        return f;
    }

  private slots:
    // Runs once before every test, so every window and every QSettings read in these tests uses
    // the temporary configuration home.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path())); }

    void dialogOneFile() {
        QTemporaryDir dir;
        Touch(dir.path() + QStringLiteral("/one.tif"));
        auto window = NewWindow();
        ModalWatcher dialogs;
        QStringList filters;
        QString title;
        // A handler is queued before the click that opens its dialog.
        dialogs.Expect(PickFiles(dir.path(), {QStringLiteral("one.tif")}, &filters, &title));
        window->PushButton1_Click();
        QCOMPARE(title,
                 QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"));
        // One filter, "*.tif*", covers both .tif and .tiff names.
        QCOMPARE(filters, QStringList{QStringLiteral("TIFF Files (*.tif*)")});
        // The list holds the full path: folder, separator and the picked name.
        QCOMPARE(window->fileList()->texts(), QStringList{dir.path() + QStringLiteral("/one.tif")});
    }

    // The dialog opens in the folder of the files picked last in this session: first in the
    // home folder, never where the program was started; Cancel changes nothing; a new window
    // starts at home again.
    void dialogOpensWhereFilesWerePicked() {
        QTemporaryDir home, scans, elsewhere;
        Touch(scans.path() + QStringLiteral("/one.tif"));
        // HOME is pointed at a known empty folder, so the expected first folder can be compared
        // exactly.
        ScopedEnvironment homeVariable("HOME", QFile::encodeName(home.path()));
        const QString started = QDir::currentPath();
        // The working folder is moved elsewhere, so a dialog that opened in it would record that
        // folder and fail the final comparison.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        QStringList openedIn;
        // Wraps a handler so each dialog's starting folder is recorded before the wrapped handler
        // acts.
        const auto noteFolder = [&openedIn](ModalWatcher::Handler then) {
            return [&openedIn, then](QWidget* widget) {
                openedIn << qobject_cast<QFileDialog*>(widget)->directory().absolutePath();
                then(widget);
            };
        };
        auto window = NewWindow();
        ModalWatcher dialogs;
        dialogs.Expect(noteFolder(PickFiles(scans.path(), {QStringLiteral("one.tif")})));
        window->PushButton1_Click();
        // This dialog is moved elsewhere and then cancelled, so the next opening shows whether
        // Cancel remembered the new folder.
        dialogs.Expect(noteFolder([&](QWidget* widget) {
            qobject_cast<QFileDialog*>(widget)->setDirectory(elsewhere.path());
            qobject_cast<QDialog*>(widget)->reject();
        }));
        window->PushButton1_Click();
        dialogs.Expect(noteFolder(Reject()));
        window->PushButton1_Click();
        // Destroying the window before building the next one shows that the remembered folder
        // belongs to the window, not to the settings.
        window.reset();
        auto next = NewWindow();
        dialogs.Expect(noteFolder(Reject()));
        next->PushButton1_Click();
        // The working folder is restored before the comparison, because a failing QCOMPARE returns
        // from the test at once.
        QVERIFY(QDir::setCurrent(started));
        // Trace of the four openings: home first, then scans after the pick, scans again after the
        // cancelled move elsewhere, and home for the new window.
        QCOMPARE(openedIn, (QStringList{home.path(), scans.path(), scans.path(), home.path()}));
    }

    void dialogThreeFilesAndCancel() {
        QTemporaryDir dir;
        for (const char* name : {"c.tif", "a.tiff", "b.tif"})
            Touch(dir.path() + u'/' + QString::fromLatin1(name));
        auto window = NewWindow();
        // The file listed beforehand shows that a pick adds rows after the existing ones and never
        // removes a duplicate.
        window->fileList()->Append(dir.path() + QStringLiteral("/a.tiff"));
        ModalWatcher dialogs;
        // Rows follow the order in which the names were typed (c, a, b), not alphabetical order.
        dialogs.Expect(PickFiles(dir.path(), {QStringLiteral("c.tif"), QStringLiteral("a.tiff"),
                                              QStringLiteral("b.tif")}));
        window->PushButton1_Click();
        dialogs.Expect(Reject());
        window->PushButton1_Click();
        // A file already listed is listed again; Cancel adds nothing.
        QCOMPARE(window->fileList()->texts(), (QStringList{dir.path() + QStringLiteral("/a.tiff"),
                                                           dir.path() + QStringLiteral("/c.tif"),
                                                           dir.path() + QStringLiteral("/a.tiff"),
                                                           dir.path() + QStringLiteral("/b.tif")}));
        // Neither the pick nor the Cancel shows a message box.
        QCOMPARE(dialogs.messages(), QStringList());
    }

    void dialogInTheRootFolder() {
        // Two picks in "/" compose "//name", which the window shows as "/name".
        const QString stem =
            QStringLiteral("folioshear-intake-%1").arg(QCoreApplication::applicationPid());
        const QStringList names{stem + QStringLiteral("-1.tif"), stem + QStringLiteral("-2.tif")};
        // Opening the first name both tests whether the root is writable and creates that file.
        QFile probe(u'/' + names[0]);
        if (!probe.open(QIODevice::WriteOnly))
            QSKIP("the root folder is not writable for this user");
        probe.close();
        Touch(u'/' + names[1]);
        auto window = NewWindow();
        ModalWatcher dialogs;
        dialogs.Expect(PickFiles(QStringLiteral("/"), names));
        window->PushButton1_Click();
        // The files are removed before the comparison, so a failing QCOMPARE does not leave them
        // in the root folder.
        QFile::remove(u'/' + names[0]);
        QFile::remove(u'/' + names[1]);
        QCOMPARE(window->fileList()->texts(), (QStringList{u'/' + names[0], u'/' + names[1]}));
    }

    void dialogResultLength_data() {
        QTest::addColumn<QStringList>("picked");
        QTest::addColumn<int>("length");
        // One file: the result is just its path, and "/scans/a.tif" is 12 characters.
        QTest::newRow("one file: its path") << QStringList{QStringLiteral("/scans/a.tif")} << 12;
        // Several files: the folder "/scans" (6), then a NUL plus "a.tif" (6), then a NUL plus
        // "bb.tif" (7), 19 in all.
        QTest::newRow("several: folder, then NUL and each name")
            << QStringList{QStringLiteral("/scans/a.tif"), QStringLiteral("/scans/bb.tif")}
            << 6 + 6 + 7;
        // In the root the folder is "/" (1), so the result is 1 + 6 + 6 = 13, not an empty folder
        // followed by the names.
        QTest::newRow("several in the root: the folder keeps its separator")
            << QStringList{QStringLiteral("/a.tif"), QStringLiteral("/b.tif")} << 1 + 6 + 6;
    }
    void dialogResultLength() {
        QFETCH(QStringList, picked);
        QFETCH(int, length);
        QCOMPARE(DialogResultLength(picked), length);
    }

    // The result and its terminating NUL must fit the dialog's 30,000 characters.
    void dialogResultLimit_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("fits");
        // 29,999 characters plus the NUL make 30,000, which fits; 30,000 plus the NUL make 30,001,
        // which does not.
        QTest::newRow("29,999 characters fit: every pick is added") << 29999 << true;
        QTest::newRow("30,000 characters do not: nothing is added") << 30000 << false;
    }
    void dialogResultLimit() {
        QFETCH(int, length);
        QFETCH(bool, fits);
        QTemporaryDir dir;
        // Names of at most 200 characters that bring the result to exactly this length.
        const qsizetype room = length - dir.path().size();
        // Rounds up, so no entry needs more than 201 characters; with a 20-character folder and
        // length 29,999, room is 29,979 and count is 150.
        const qsizetype count = (room + 200) / 201;
        QStringList names;
        QStringList paths;
        for (qsizetype i = 0; i < count; ++i) {
            // The remainder is spread one character at a time: 29,979 / 150 is 199, remainder 129,
            // so the first 129 names get 199 characters and the other 21 get 198, and 129 × 200 +
            // 21 × 199 = 29,979.
            const qsizetype size = room / count - 1 + (i < room % count ? 1 : 0);
            // The zero-padded index keeps the names distinct; with ".tif" it takes 8 characters,
            // and 'n' padding fills the rest of the size.
            const QString stem = QStringLiteral("%1-").arg(i, 3, 10, QChar(u'0'));
            names << stem + QString(size - stem.size() - 4, u'n') + QStringLiteral(".tif");
            paths << dir.path() + u'/' + names.last();
            Touch(paths.last());
        }
        // Checks the arithmetic itself before the window is involved.
        QCOMPARE(DialogResultLength(paths), length);
        auto window = NewWindow();
        ModalWatcher dialogs;
        dialogs.Expect(PickFiles(dir.path(), names));
        window->PushButton1_Click();
        if (fits) {
            QCOMPARE(window->fileList()->texts(), paths);
            QCOMPARE(dialogs.messages(), QStringList());
        } else {
            // Too long a result is all or nothing: not one of the picks is listed.
            QCOMPARE(window->fileList()->RowCount(), 0);
            QCOMPARE(dialogs.messages(),
                     QStringList{QStringLiteral("You've selected too many files to add.\n\nPlease "
                                                "try adding via the \"Add All\" button.")});
        }
    }

    void dropFilesAndFolders() {
        QTemporaryDir dir;
        const QString f = MakeTree(dir);
        const QString loose = dir.path() + QStringLiteral("/photo.jpg");
        Touch(loose);
        auto window = NewWindow();
        FileListView* list = window->listView();

        // A single file of any kind is listed unchanged, twice when dropped twice.
        std::unique_ptr<QMimeData> one(Files({loose}));
        bool accepted = false;
        // Only the first drop records acceptance; the second shows that a file already listed is
        // added again.
        Drop(list, one.get(), &accepted);
        QVERIFY(accepted);
        Drop(list, one.get());
        QCOMPARE(window->fileList()->texts(), (QStringList{loose, loose}));
        // Cleared so the next drop is compared alone.
        window->fileList()->Clear();

        // File, folder, file: the folder's tree in the middle, without "~" and hidden files.
        std::unique_ptr<QMimeData> mix(Files({loose, f, loose}));
        // Inside the folder, a.tif comes before B.TIFF, so letter case does not decide the order,
        // and b.txt shows that a drop lists every type of file.
        Drop(list, mix.get());
        QCOMPARE(
            window->fileList()->texts(),
            (QStringList{loose, f + QStringLiteral("/a.tif"), f + QStringLiteral("/B.TIFF"),
                         f + QStringLiteral("/S/b.txt"), f + QStringLiteral("/S/c.tif"), loose}));
        // The sources are only read.
        QVERIFY(QFile::exists(loose));
        // The skipped "~" file is still on disk, so skipping never deletes.
        QVERIFY(QFile::exists(f + QStringLiteral("/~a.tif")));
    }

    // A name that is not UTF-8, dropped, in a dropped folder or in the folder command's tree,
    // is listed with every byte (its row shows each such byte as \xHH), in its folder's place
    // and under the rules of every name: the pattern, "~", hidden files. A folder of such a
    // name is never a row: it is not entered, and the box after the scan names it. Beside it
    // the box names what else the scan left out: a FIFO, a link to nothing, a folder whose
    // name holds a new line.
    void namesNotUtf8AreListed_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<QByteArray>>("expected");  // the rows, in order
        QTest::addColumn<QList<QByteArray>>("leftOut");   // named in the box, in any order
        // Both folders are left unentered, so they are named in the box in every case that scans
        // F.
        const QList<QByteArray> notEntered{"F/d\xff", "F/new\nline"};
        // A single dropped file is listed as it is, and no scan runs, so no box is expected.
        QTest::newRow("a dropped file") << QStringLiteral("drop file")
                                        << QList<QByteArray>{"caf\xe9.tif"} << QList<QByteArray>{};
        // A dropped folder lists every type of file, so the .txt file is listed too.
        QTest::newRow("a dropped folder")
            << QStringLiteral("drop folder")
            << QList<QByteArray>{"F/a.tif", "F/caf\xe9.tif", "F/caf\xe9.txt", "F/z.tif",
                                 "F/S/c.tif"}
            << notEntered + QList<QByteArray>{"F/gone.tif", "F/pipe.tif"};
        QTest::newRow("the folder command, answer tif")
            << QStringLiteral("folder command")
            << QList<QByteArray>{"F/a.tif", "F/caf\xe9.tif", "F/z.tif", "F/S/c.tif"}
            << notEntered + QList<QByteArray>{"F/gone.tif", "F/pipe.tif"};
        // The FIFO and the link end in .tif, so with the answer txt they are never candidates and
        // are not named in the box.
        QTest::newRow("the folder command, answer txt")
            << QStringLiteral("folder command txt") << QList<QByteArray>{"F/caf\xe9.txt"}
            << notEntered;
    }
    void namesNotUtf8AreListed() {
        QFETCH(QString, how);
        QFETCH(QList<QByteArray>, expected);
        QFETCH(QList<QByteArray>, leftOut);
        QTemporaryDir dir;
        // Paths are built as bytes from here on, because some names below cannot pass through a
        // QString unchanged.
        const QByteArray root = QFile::encodeName(dir.path()) + '/';
        const QString f = dir.path() + QStringLiteral("/F");
        Touch(f + QStringLiteral("/a.tif"));
        Touch(f + QStringLiteral("/z.tif"));
        Touch(f + QStringLiteral("/S/c.tif"));
        QVERIFY(::mkdir((root + "F/d\xff").constData(), 0700) == 0);
        QVERIFY(::mkdir((root + "F/new\nline").constData(), 0700) == 0);
        // A FIFO and a link to a missing target both carry a .tif name, so they match the pattern
        // but cannot be listed as regular files.
        QVERIFY(::mkfifo((root + "F/pipe.tif").constData(), 0600) == 0);
        QVERIFY(::symlink("nowhere.tif", (root + "F/gone.tif").constData()) == 0);
        // Hidden and "~" names that are not UTF-8 follow the rules of every name.
        const QList<QByteArray> names{"caf\xe9.tif",          "F/caf\xe9.tif", "F/caf\xe9.txt",
                                      "F/.h\xff.tif",         "F/~\xff.tif",   "F/d\xff/inner.tif",
                                      "F/new\nline/inner.tif"};
        // The temporary folder cannot remove names it cannot decode: they go by their bytes.
        const auto removeOdd = qScopeGuard([&] {
            for (const QByteArray& name : names) ::unlink((root + name).constData());
            ::rmdir((root + "F/d\xff").constData());
        });
        for (const QByteArray& name : names) {
            // Created with the raw bytes, through the system call.
            const int fd = ::open((root + name).constData(), O_WRONLY | O_CREAT, 0600);
            QVERIFY2(fd >= 0, name.constData());
            ::close(fd);
        }
        auto window = NewWindow();
        ModalWatcher dialogs;
        if (how == QStringLiteral("drop file")) {
            // The URL is built by hand: the path's bytes are percent-encoded with '/' kept,
            // because fromLocalFile takes a QString and could not carry the byte that is not
            // UTF-8.
            auto* data = new QMimeData;
            data->setUrls(
                {QUrl(QStringLiteral("file://") +
                      QString::fromLatin1((root + "caf\xe9.tif").toPercentEncoding("/")))});
            // Ownership passes to the unique_ptr right after setUrls, so the data lives until the
            // end of this branch.
            std::unique_ptr<QMimeData> owner(data);
            Drop(window->listView(), data);
        } else if (how == QStringLiteral("drop folder")) {
            std::unique_ptr<QMimeData> data(Files({f}));
            Drop(window->listView(), data.get());
        } else {
            // The input box comes first and the picker second, so their handlers are queued in
            // that order.
            dialogs.Expect(Answer(how.endsWith(QStringLiteral("txt")) ? QStringLiteral("txt")
                                                                      : QStringLiteral("tif")));
            dialogs.Expect(ChooseFolder(f));
            window->PushButton3_Click();
        }
        // Polls until the count matches or the default timeout ends, so a box shown after the
        // click returns still counts.
        QTRY_COMPARE(dialogs.messages().size(), leftOut.isEmpty() ? 0 : 1);
        if (!leftOut.isEmpty()) {
            // One box, each line a path and its reason.
            QStringList lines = dialogs.messages().first().split(u'\n');
            QCOMPARE(lines.takeFirst(), kLeftOutHeading);
            QStringList named;
            for (const QString& line : std::as_const(lines)) {
                // Each line after the heading must have the form "path (reason)".
                QVERIFY2(line.endsWith(u')') && line.contains(QStringLiteral(" (")),
                         qPrintable(line));
                // Cuts at the last " (", so a path that itself holds " (" stays whole.
                named << line.left(line.lastIndexOf(QStringLiteral(" (")));
            }
            QStringList wanted;
            // Bytes that are not UTF-8 and control characters show as \xHH.
            for (const QByteArray& name : std::as_const(leftOut)) {
                // The expected text goes through the same decode-and-show functions as the box;
                // the new line is then written as \x0A to match the box.
                wanted << ShownFileName(DecodeFileName(root + name))
                              .replace(u'\n', QStringLiteral("\\x0A"));
            }
            // The box may name the paths in any order, so both sides are sorted.
            named.sort();
            wanted.sort();
            QCOMPARE(named, wanted);
        }
        QList<QByteArray> listed;
        // Each row is turned back into bytes and compared with the expected bytes in order.
        for (const QString& row : window->fileList()->texts()) listed << EncodeFileName(row);
        QList<QByteArray> full;
        for (const QByteArray& name : std::as_const(expected)) full << root + name;
        QCOMPARE(listed, full);
        // Each row names the very file: the system finds it by the row's bytes.
        for (const QByteArray& path : std::as_const(listed)) {
            struct stat info;
            // S_ISREG shows that the row names a regular file, not the FIFO or a folder.
            QVERIFY2(::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode),
                     path.constData());
        }
        // The list shows the bytes that are not UTF-8 as \xHH.
        FileListModel* model = window->fileList();
        QStringList shown;
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->data(model->index(row, 0), Qt::DisplayRole).toString();
        // The byte that is not UTF-8 appears in the display text as \x followed by two upper-case
        // hex digits.
        QVERIFY2(shown.contains(dir.path() + (how == QStringLiteral("drop file")
                                                  ? QStringLiteral("/caf\\xE9.tif")
                                              : how.endsWith(QStringLiteral("txt"))
                                                  ? QStringLiteral("/F/caf\\xE9.txt")
                                                  : QStringLiteral("/F/caf\\xE9.tif"))),
                 qPrintable(shown.join(u'\n')));
    }

    void dropWithoutFilesIsRefused() {
        auto window = NewWindow();
        QMimeData text;
        text.setText(QStringLiteral("/etc/hostname"));
        // Starts true, so only a refusal that Drop records can make the check pass.
        bool accepted = true;
        Drop(window->listView(), &text, &accepted);
        QVERIFY(!accepted);
        QMimeData web;
        // A URL that is not a local file is refused just like plain text.
        web.setUrls({QUrl(QStringLiteral("https://example.org/a.tif"))});
        Drop(window->listView(), &web, &accepted);
        QVERIFY(!accepted);
        QCOMPARE(window->fileList()->RowCount(), 0);
    }

    void folderCommand_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("expected");
        // The answer is an extension without its dot; a three-letter answer also matches
        // four-letter extensions that start with it, with case ignored.
        QTest::newRow("tif also finds .TIFF (three-letter rule, case ignored)")
            << "tif"
            << QStringList{QStringLiteral("/a.tif"), QStringLiteral("/B.TIFF"),
                           QStringLiteral("/S/c.tif")};
        QTest::newRow("* finds every file of the tree")
            << "*"
            << QStringList{QStringLiteral("/a.tif"), QStringLiteral("/B.TIFF"),
                           QStringLiteral("/S/b.txt"), QStringLiteral("/S/c.tif")};
        // With a leading dot the answer matches no name.
        QTest::newRow(".tif matches nothing") << ".tif" << QStringList{};
    }
    void folderCommand() {
        QFETCH(QString, answer);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString f = MakeTree(dir);
        auto window = NewWindow();
        ModalWatcher dialogs;
        // The extension prompt comes before the folder picker, so the handlers are queued in that
        // order.
        dialogs.Expect(Answer(answer));
        dialogs.Expect(ChooseFolder(f));
        window->PushButton3_Click();
        QStringList rows;
        for (const QString& tail : expected) rows << f + tail;
        QCOMPARE(window->fileList()->texts(), rows);
        // The mouse pointer is back to 0 once the scan ends.
        QCOMPARE(window->mousePointer(), 0);

        // The command line finds the same paths for the same folder and answer. The files are
        // empty, so its dry run names each, in order, as the run would: on standard error.
        const CliResult cli = RunCli(
            {QStringLiteral("--dry-run"), QStringLiteral("--extension"), answer, f}, QString());
        QCOMPARE(cli.Lines(), QStringList());
        // The exit code is 2 when nothing is found and 1 otherwise.
        QCOMPARE(cli.exitCode, rows.isEmpty() ? 2 : 1);
        QStringList named;
        const QString head = QStringLiteral("folioshear-cli: ");
        for (const QString& line : cli.err.split(u'\n', Qt::SkipEmptyParts)) {
            QVERIFY2(line.startsWith(head), qPrintable(line));
            // Each stderr line is "folioshear-cli: path: text"; the path is the part before the
            // first ": " after the prefix.
            named.append(line.mid(head.size()).section(QStringLiteral(": "), 0, 0));
        }
        // Paths are compared only when the window found some.
        if (!rows.isEmpty()) QCOMPARE(named, rows);
        // The answer and the chosen folder are both stored as settings.
        QCOMPARE(ReadSetting(settingkey::kExtension, QString()), answer);
        QCOMPARE(ReadSetting(settingkey::kLastFolder, QString()), f);
    }

    void folderCommandCancels() {
        QTemporaryDir dir;
        const QString f = MakeTree(dir);
        // Stored beforehand, so the input box offers "tif" and the picker opens in f.
        WriteSetting(settingkey::kExtension, QStringLiteral("tif"));
        WriteSetting(settingkey::kLastFolder, f);
        auto window = NewWindow();
        ModalWatcher dialogs;

        // Cancel at the prompt: nothing stored, no picker.
        QString offered;
        // Cancelling the input box means no picker opens, so nothing else is queued.
        dialogs.Expect(Reject());
        window->PushButton3_Click();

        // An answer, then Cancel in the picker: the answer is kept, the folder is not.
        dialogs.Expect(Answer(QStringLiteral("txt"), &offered));
        QString startedAt;
        // This handler records where the picker opened and then cancels it.
        dialogs.Expect([&](QWidget* widget) {
            startedAt = qobject_cast<QFileDialog*>(widget)->directory().absolutePath();
            qobject_cast<QDialog*>(widget)->reject();
        });
        window->PushButton3_Click();
        QCOMPARE(offered, QStringLiteral("tif"));
        QCOMPARE(startedAt, f);
        // The answer is stored as soon as the input box is accepted, before the folder is picked.
        QCOMPARE(ReadSetting(settingkey::kExtension, QString()), QStringLiteral("txt"));
        QCOMPARE(ReadSetting(settingkey::kLastFolder, QString()), f);
        // No rows and no message box follow a cancelled picker.
        QCOMPARE(window->fileList()->RowCount(), 0);
        QCOMPARE(window->mousePointer(), 0);
        QCOMPARE(dialogs.messages(), QStringList());
    }

    void outputFolderPicker() {
        QTemporaryDir dir;
        auto window = NewWindow();
        auto* text1 = window->findChild<QLineEdit*>(QStringLiteral("Text1"));
        text1->setText(QStringLiteral("/typed/"));
        ModalWatcher dialogs;
        dialogs.Expect(Reject());
        // Cancelling the picker leaves the typed text as it was.
        window->PushButton6_Click();
        QCOMPARE(text1->text(), QStringLiteral("/typed/"));

        dialogs.Expect(ChooseFolder(dir.path()));
        window->PushButton6_Click();
        // The chosen folder gets a trailing separator in the field, while the folder setting is
        // stored without it.
        QCOMPARE(text1->text(), dir.path() + u'/');
        QCOMPARE(ReadSetting(settingkey::kLastFolderDot, QString()), dir.path());
        QCOMPARE(ReadSetting(settingkey::kText1, QString()), dir.path() + u'/');

        QString startedAt;
        // The picker opens where the last choice was made, and the test records where that was.
        dialogs.Expect(ChooseFolder(QStringLiteral("/"), &startedAt));
        window->PushButton6_Click();
        QCOMPARE(startedAt, dir.path());
        // For the root the field gets "/" alone, not "//".
        QCOMPARE(text1->text(), QStringLiteral("/"));
        QCOMPARE(ReadSetting(settingkey::kLastFolderDot, QString()), QStringLiteral("/"));
    }

    // A settings file that cannot be written: the folder chosen with "..." still fills the
    // field, and both refused writes are reported, each under its own line: the picker's
    // folder (104) and the field's text (106). Neither reaches the settings file.
    void outputFolderPickerWithRefusedStore() {
        QTemporaryDir dir;
        auto window = NewWindow();
        auto* text1 = window->findChild<QLineEdit*>(QStringLiteral("Text1"));
        text1->setText(QStringLiteral("/before/"));
        // The path comes from QSettings with the same format, scope and names as the window's
        // settings, so it is the window's own file.
        const QString settingsFile =
            QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                      QStringLiteral("Folioshear"))
                .fileName();
        const QString movedAside = settingsFile + QStringLiteral(".aside");
        // A file left aside by an earlier run would make the rename fail.
        QFile::remove(movedAside);
        // The real file is moved aside so it can be put back untouched.
        QVERIFY(QFile::rename(settingsFile, movedAside));
        // A folder where the settings file belongs: nobody, root included, can write it.
        QVERIFY(QDir().mkpath(settingsFile));
        // Runs on every way out of the test, including a failed check, and puts the real file
        // back.
        const auto putBack = qScopeGuard([&] {
            QDir(settingsFile).removeRecursively();
            QFile::rename(movedAside, settingsFile);
        });

        ModalWatcher dialogs;
        dialogs.Expect(ChooseFolder(dir.path()));
        window->PushButton6_Click();
        QCOMPARE(text1->text(), dir.path() + u'/');
        // Each refused write shows its own error box, and the field is still filled.
        QCOMPARE(dialogs.titles(), (QStringList{QStringLiteral("Application Error"),
                                                QStringLiteral("Application Error")}));
        QCOMPARE(dialogs.messages().size(), 2);
        // Both messages share this location text; only the line that follows tells which write was
        // refused.
        const QString where =
            QStringLiteral("in Shearkit2021/08/31.Form1.PushButton6_Click at line ");
        QVERIFY2(dialogs.messages()[0].contains(where + QStringLiteral("104")),
                 qPrintable(dialogs.messages()[0]));
        QVERIFY2(dialogs.messages()[1].contains(where + QStringLiteral("106")),
                 qPrintable(dialogs.messages()[1]));
        // The second message also names the settings file that could not be written.
        QVERIFY2(dialogs.messages()[1].contains(settingsFile), qPrintable(dialogs.messages()[1]));

        // What the next start would read: the file as it was before the refused writes.
        QDir(settingsFile).removeRecursively();
        // The real file is put back so it can be read as the next start would read it.
        QVERIFY(QFile::rename(movedAside, settingsFile));
        // Read as text: QSettings would answer from what this process holds in memory.
        QFile stored(settingsFile);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(stored.readAll()).split(u'\n');
        // The field's old text is still there, so the new text was never written.
        QVERIFY(lines.contains(QStringLiteral("Text1=/before/")));
        // No line with the new folder was written.
        QVERIFY(!lines.contains(QStringLiteral("LastFolderDot=") + dir.path()));
    }
};

// Builds the application object, since the tests use widgets, and runs the private slots in the
// order they are declared.
QTEST_MAIN(IntakeTest)
#include "test_intake.moc"
