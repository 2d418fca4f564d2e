/*
 * Checks PlacePageFile, which puts a page file from a work folder under a name in an output
 * folder, and OpenFolderInside, which opens or creates nested folders below an open folder
 * descriptor. Each row builds a fresh temporary tree and sets what already stands at the target
 * name. After the call the row reads the output folder back. Either the page is there whole and
 * its source is gone, or the folder and the source are as they were, with no extra entry in either
 * case. FileSizeLimit lowers RLIMIT_FSIZE for a scope so that a copy's writes fail part way
 * through.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>

#include "core/fs/placefile.h"
#include "support/testutil.h"

using namespace folioshear;
using folioshear::test::EntriesBelow;

// Lets PlaceOutcome be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(folioshear::PlaceOutcome)

namespace {

// What stands at the target's name before the page is placed.
enum class Before { Nothing, File, ReadOnlyFile, ListedFile, Folder };

// 4096 bytes, more than the 1024-byte limit of the size-limit rows, so their copy fails part way
// through the page.
const QByteArray kPage = QByteArray(4096, 'p');
// Differs from kPage in both content and length, so any partial overwrite of an existing target
// shows in ReadAll.
const QByteArray kOld = QByteArray("the file that was there");

// Gives an empty array for a file that cannot be opened, so a missing target compares unequal to
// both kPage and kOld.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the open succeeds and every byte was written.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lowers the limit on a file's size for as long as it lives; a write past it fails with
// EFBIG (SIGXFSZ ignored meanwhile, as the program does).
class FileSizeLimit {
  public:
    // Saves the old limit and the old SIGXFSZ handler first, so the destructor can restore both.
    // Only the soft limit is lowered, which needs no privilege. With SIGXFSZ ignored, a write past
    // the limit returns EFBIG instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        // Records whether the lower limit took effect; a row that needs the limit fails through
        // set() if it did not.
        set_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    // Restores the limit first and the signal handler after it, so no write happens under the old
    // limit while SIGXFSZ is still ignored.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool set() const { return set_; }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool set_ = false;
};

}  // namespace

class PlaceFileTest : public QObject {
    Q_OBJECT

  private slots:
    // Every row but the last two is added twice. With sameDevice true the page is moved, and with
    // sameDevice false it is copied, so each outcome is checked on both paths.
    void placesOrKeeps_data() {
        QTest::addColumn<Before>("before");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sameDevice");
        QTest::addColumn<bool>("noClobber");
        QTest::addColumn<rlim_t>("sizeLimit");  // 0: none
        QTest::addColumn<PlaceOutcome>("expected");
        QTest::addColumn<int>("error");  // the reason the caller names, for a failure

        const QString name = QStringLiteral("scan_1.tiff");
        // 300 characters plus ".tiff" make a 305-character name, past the 255-byte name limit of
        // common Linux file systems, so placing fails with ENAMETOOLONG.
        const QString tooLong = QString(300, u'a') + QStringLiteral(".tiff");
        for (const bool same : {true, false}) {
            const char* how = same ? "moved" : "copied";
            QTest::addRow("a new name, %s", how) << Before::Nothing << name << same << false
                                                 << rlim_t(0) << PlaceOutcome::Placed << 0;
            QTest::addRow("an existing file replaced, %s", how)
                << Before::File << name << same << false << rlim_t(0) << PlaceOutcome::Placed << 0;
            // With noClobber a free name still gets the page, but an existing file is kept and
            // reported as KeptExisting.
            QTest::addRow("a new name with nothing replaced, %s", how)
                << Before::Nothing << name << same << true << rlim_t(0) << PlaceOutcome::Placed
                << 0;
            QTest::addRow("an existing file kept when nothing is replaced, %s", how)
                << Before::File << name << same << true << rlim_t(0) << PlaceOutcome::KeptExisting
                << 0;
            // A read-only file is kept even without noClobber, and the outcome is KeptReadOnly
            // rather than Failed.
            QTest::addRow("a read-only existing file kept, %s", how)
                << Before::ReadOnlyFile << name << same << false << rlim_t(0)
                << PlaceOutcome::KeptReadOnly << 0;
            // isListed matches this existing file by device and inode, and a matched file is
            // spared instead of replaced.
            QTest::addRow("a listed file spared, %s", how)
                << Before::ListedFile << name << same << false << rlim_t(0) << PlaceOutcome::Spared
                << 0;
            QTest::addRow("a folder of that name, %s", how)
                << Before::Folder << name << same << false << rlim_t(0) << PlaceOutcome::Failed
                << EISDIR;
            QTest::addRow("a name too long, %s", how)
                << Before::Nothing << tooLong << same << false << rlim_t(0) << PlaceOutcome::Failed
                << ENAMETOOLONG;
        }
        // A full file system would need a mount of its own; the limit on a file's size fails
        // the copy's writes the same way, part way through the page.
        QTest::addRow("a copy the file system cannot take")
            << Before::Nothing << name << false << false << rlim_t(1024) << PlaceOutcome::Failed
            << 0;
        // The old file must keep its bytes even when a copy over it fails part way.
        QTest::addRow("a copy the file system cannot take, over an existing file")
            << Before::File << name << false << false << rlim_t(1024) << PlaceOutcome::Failed << 0;
    }
    void placesOrKeeps() {
        QFETCH(Before, before);
        QFETCH(QString, name);
        QFETCH(bool, sameDevice);
        QFETCH(bool, noClobber);
        QFETCH(rlim_t, sizeLimit);
        QFETCH(PlaceOutcome, expected);
        QFETCH(int, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Work and output folders share one temporary root, and so one device, whichever path
        // sameDevice selects.
        const QString work = dir.path() + QStringLiteral("/work");
        const QString out = dir.path() + QStringLiteral("/out");
        QVERIFY(QDir().mkdir(work));
        QVERIFY(QDir().mkdir(out));
        const QString source = work + QStringLiteral("/page-aaa.tif");
        const QString target = out + u'/' + name;
        QVERIFY(Write(source, kPage));
        switch (before) {
            case Before::Nothing:
                break;
            case Before::File:
            case Before::ListedFile:
                QVERIFY(Write(target, kOld));
                break;
            case Before::ReadOnlyFile:
                QVERIFY(Write(target, kOld));
                QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0444), 0);
                break;
            case Before::Folder:
                QVERIFY(QDir().mkdir(target));
                break;
        }
        // The device and inode of the existing file, taken before the call; isListed compares the
        // FileId that PlacePageFile passes to it against them.
        struct stat listed {};
        if (before == Before::ListedFile)
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &listed), 0);
        const auto isListed = [&](const posix::FileId& id) {
            return before == Before::ListedFile && id.device == quint64(listed.st_dev) &&
                   id.inode == quint64(listed.st_ino);
        };

        // An open descriptor of the output folder, given to PlacePageFile together with the
        // folder's path; posix::FileDescriptor closes it when the row ends.
        const posix::FileDescriptor folder(
            ::open(QFile::encodeName(out).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(folder.isOpen());
        PlaceOutcome placed;
        int placeError = 0;
        {
            // Scoped, so that the lowered limit and the ignored SIGXFSZ end before the checks
            // below.
            std::optional<FileSizeLimit> limit;
            if (sizeLimit != 0) {
                limit.emplace(sizeLimit);
                QVERIFY(limit->set());
            }
            // The answer carries the system's reason itself; errno is no part of it.
            errno = EBADMSG;
            const PlaceResult result = PlacePageFile(source, out, folder.get(), sameDevice, name,
                                                     isListed, nullptr, {}, noClobber);
            placed = result.outcome;
            placeError = result.error;
        }
        QCOMPARE(placed, expected);
        // The reason is compared only for Failed rows that name one; the size-limit rows leave it
        // 0.
        if (expected == PlaceOutcome::Failed && error != 0) QCOMPARE(placeError, error);

        // Read back from the folder itself: the page whole under its name and its source gone,
        // or the folder as it was and the source still there. Never a hidden part left.
        const QStringList entries = EntriesBelow(out);
        if (expected == PlaceOutcome::Placed) {
            QCOMPARE(entries, QStringList{name});
            QCOMPARE(ReadAll(target), kPage);
            // The source is gone after a copy as well, so a copied page also leaves the work
            // folder.
            QVERIFY(!QFile::exists(source));
            return;
        }
        QVERIFY2(QFile::exists(source), "the page stays where it was");
        QCOMPARE(ReadAll(source), kPage);
        // With nothing there before, a failure must leave the output folder empty, with no part of
        // the page.
        if (before == Before::Nothing) {
            QCOMPARE(entries, QStringList());
        } else if (before == Before::Folder) {
            QCOMPARE(entries, QStringList{name});
            // A folder at the target name stays a folder and is not replaced by the page.
            QVERIFY(QFileInfo(target).isDir());
        } else {
            QCOMPARE(entries, QStringList{name});
            QCOMPARE(ReadAll(target), kOld);
        }
    }

    // Folders of an output's name, opened inside the output folder and made where missing;
    // never through a link, never out of it.
    void opensFolderInside_data() {
        QTest::addColumn<QString>("folders");  // parts by '/'
        QTest::addColumn<QString>("before");   // what the output folder holds first
        QTest::addColumn<int>("error");        // 0: opened
        QTest::newRow("one folder made") << "a"
                                         << "" << 0;
        QTest::newRow("two levels made") << "a/b"
                                         << "" << 0;
        QTest::newRow("an existing folder taken") << "a/b"
                                                  << "folder a" << 0;
        QTest::newRow("a link to a folder outside") << "a/b"
                                                    << "link a" << ELOOP;
        QTest::newRow("a file in the way") << "a"
                                           << "file a" << ENOTDIR;
        QTest::newRow("a parent step") << "a/../b"
                                       << "" << EINVAL;
        QTest::newRow("an empty part") << "a//b"
                                       << "" << EINVAL;
    }
    void opensFolderInside() {
        QFETCH(QString, folders);
        QFETCH(QString, before);
        QFETCH(int, error);
        QTemporaryDir out;
        // A second temporary folder for the link row to point at; its staying empty shows that
        // nothing was made through the link.
        QTemporaryDir outside;
        const QString a = out.filePath(QStringLiteral("a"));
        if (before == u"folder a") QVERIFY(QDir().mkdir(a));
        if (before == u"link a") QVERIFY(QFile::link(outside.path(), a));
        if (before == u"file a") {
            QFile file(a);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const posix::FileDescriptor root(
            ::open(QFile::encodeName(out.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(root.isOpen());
        // Cleared so that no earlier value can pass for an error; got reads errno only when
        // nothing was opened.
        errno = 0;
        // Splitting "a//b" gives a, an empty part and b, which is how the empty-part row reaches
        // OpenFolderInside.
        const posix::FileDescriptor opened = OpenFolderInside(root.get(), folders.split(u'/'));
        const int got = opened.isOpen() ? 0 : errno;
        // A link met with O_DIRECTORY may also be answered as no folder.
        if (error == ELOOP && got == ENOTDIR) {
        } else {
            QCOMPARE(got, error);
        }
        // In every row, success or failure, the folder outside must stay empty.
        QCOMPARE(EntriesBelow(outside.path()), QStringList());
        if (error != 0) return;
        // The folder opened is the one of that path inside the output folder.
        struct stat byFd;
        struct stat byPath;
        QCOMPARE(::fstat(opened.get(), &byFd), 0);
        QCOMPARE(::stat(QFile::encodeName(out.filePath(folders)).constData(), &byPath), 0);
        QCOMPARE(byFd.st_ino, byPath.st_ino);
        QCOMPARE(byFd.st_dev, byPath.st_dev);
    }
};

// Runs the private slots of PlaceFileTest under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(PlaceFileTest)
#include "test_placefile.moc"
