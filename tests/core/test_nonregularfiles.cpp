// A pipe, a socket or a device given as a file: every routine that opens a user's file
// refuses it at once, unread, and none of them waits on it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/fs/paths.h"
#include "core/platform/posixfs.h"
#include "core/tiff/pages.h"
#include "core/tiff/quietopen.h"
#include "core/tiff/rawfile.h"
#include "support/nonregularfiles.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::tiff;
using namespace folioshear::test;

namespace {

enum class Kind { Pipe, Socket, EndlessDevice, EmptyDevice };

// What every routine is given: the path, and, for the pipe, its watch.
struct SpecialFile {
    QString path;
    std::unique_ptr<UnansweredPipe> pipe;

    bool EndsWithoutWaiting(const std::function<void()>& call) {
        if (pipe) return pipe->EndsWithoutWaiting(call);
        call();
        return true;
    }
};

}  // namespace

Q_DECLARE_METATYPE(Kind)

class NonRegularFilesTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir folder_;

    SpecialFile Make(Kind kind, const QString& name) {
        SpecialFile file;
        file.path = folder_.filePath(name);
        switch (kind) {
            case Kind::Pipe:
                file.pipe = std::make_unique<UnansweredPipe>(file.path);
                if (!file.pipe->made()) file.path.clear();
                break;
            case Kind::Socket:
                if (!MakeSocketFile(file.path)) file.path.clear();
                break;
            case Kind::EndlessDevice:
            case Kind::EmptyDevice:
                if (!QFile::link(kind == Kind::EndlessDevice ? QStringLiteral("/dev/zero")
                                                             : QStringLiteral("/dev/null"),
                                 file.path)) {
                    file.path.clear();
                }
                break;
        }
        return file;
    }

  private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

    void refusedUnread_data() {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("a named pipe that nobody writes to") << Kind::Pipe;
        QTest::newRow("a socket") << Kind::Socket;
        QTest::newRow("a link to a device without end (/dev/zero)") << Kind::EndlessDevice;
        QTest::newRow("a link to an empty device (/dev/null)") << Kind::EmptyDevice;
    }
    void refusedUnread() {
        QFETCH(Kind, kind);
        SpecialFile file = Make(kind, QStringLiteral("x.tif"));
        QVERIFY2(!file.path.isEmpty(), "the special file could not be made");
        const auto cleanUp = qScopeGuard([&] { QFile::remove(file.path); });
        const QByteArray native = QFile::encodeName(file.path);
        struct stat followed;
        QVERIFY(::stat(native.constData(), &followed) == 0);
        QVERIFY(!S_ISREG(followed.st_mode));
        struct stat before;
        QVERIFY(::lstat(native.constData(), &before) == 0);

        QVERIFY(file.EndsWithoutWaiting([&] {
            const posix::OpenedFile opened = posix::OpenRegularFile(native);
            QVERIFY(!opened.isOpen());
            QVERIFY(opened.notRegular);
        }));
        QCOMPARE(posix::KindOfPath(native), posix::PathKind::NotRegular);

        // The count, the reason, the page check, the raw reader and libtiff's open.
        InputInventory inventory;
        QVERIFY(file.EndsWithoutWaiting([&] { inventory = CountInputPages(file.path); }));
        QCOMPARE(inventory.pages, 0);
        QVERIFY2(inventory.error.endsWith(kNotRegularFileReason), qPrintable(inventory.error));
        QString reason;
        QVERIFY(file.EndsWithoutWaiting([&] { reason = NoPagesReason(file.path, inventory); }));
        QCOMPARE(reason, kNotRegularFileReason);
        PageCheck check;
        QVERIFY(file.EndsWithoutWaiting([&] { check = CheckPage(file.path); }));
        QVERIFY(!check.whole);
        QVERIFY(file.EndsWithoutWaiting([&] {
            const tiff::RawFile raw = tiff::RawFile::Open(file.path);
            QVERIFY(!raw.ok());
            QCOMPARE(raw.error(), kNotRegularFileReason);
        }));
        QVERIFY(file.EndsWithoutWaiting([&] {
            LibtiffMessages messages;
            QVERIFY(!OpenQuietly(file.path, "r", &messages));
            QCOMPARE(messages.First(), QStringLiteral("TIFFOpen: ") + file.path +
                                           QStringLiteral(": ") + kNotRegularFileReason);
        }));

        // The copy into the run's folder, and the second name that stands for one.
        QTemporaryDir target;
        QVERIFY(file.EndsWithoutWaiting([&] {
            QVERIFY(!CopyFileQuietly(file.path, target.filePath(QStringLiteral("x.tif"))));
            QVERIFY(!LinkOrCopyQuietly(file.path, target.filePath(QStringLiteral("y.tif"))));
        }));
        QCOMPARE(EntriesBelow(target.path()), QStringList());

        // Still there, still what it was.
        struct stat after;
        QVERIFY(::lstat(native.constData(), &after) == 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
    }

    // A regular file opens as before, and its descriptor waits as any other does.
    void regularFileOpens() {
        const QString path = folder_.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteTiff(path, 3));
        const posix::OpenedFile opened = posix::OpenRegularFile(QFile::encodeName(path));
        QVERIFY(opened.isOpen());
        QVERIFY(!opened.notRegular);
        QCOMPARE(qint64(opened.size), QFileInfo(path).size());
        const int flags = ::fcntl(opened.fd.get(), F_GETFL);
        QVERIFY(flags != -1);
        QCOMPARE(flags & O_NONBLOCK, 0);
        QVERIFY(::fcntl(opened.fd.get(), F_GETFD) & FD_CLOEXEC);
        QCOMPARE(posix::KindOfPath(QFile::encodeName(path)), posix::PathKind::Regular);
        QCOMPARE(posix::KindOfPath(QFile::encodeName(folder_.path())), posix::PathKind::Folder);
        int error = 0;
        QCOMPARE(
            posix::KindOfPath(QFile::encodeName(folder_.filePath(QStringLiteral("gone"))), &error),
            posix::PathKind::Missing);
        QCOMPARE(error, ENOENT);
        QCOMPARE(CountInputPages(path).pages, 3);
        QVERIFY(tiff::RawFile::Open(path).ok());
    }
};

QTEST_GUILESS_MAIN(NonRegularFilesTest)
#include "test_nonregularfiles.moc"
