// The desktop hears of a run: its progress on the program's entry while it goes on, and a
// notification when it ends behind other windows. The test runs on a session bus of its own
// (it starts itself again under dbus-run-session) with a stand-in notification service.
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>
#include <vector>

#include "support/modalwatcher.h"
#include "support/testutil.h"
#include "support/tifffixture.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"
#include "ui/notifications.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.Notifications");

// The notification service of a desktop, on a connection of its own, as another program.
class StandInService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Notice {
        QString appName, summary, body;
    };
    struct Progress {
        double value = 0;
        bool visible = false;
    };
    QList<Notice> notices;
    QList<Progress> progress;

    bool Register(QDBusConnection& bus) {
        if (!bus.registerService(kServiceName)) return false;
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                QDBusConnection::ExportScriptableSlots))
            return false;
        return bus.connect(QString(), QString(),
                           QStringLiteral("com.canonical.Unity.LauncherEntry"),
                           QStringLiteral("Update"), this, SLOT(Update(QString, QVariantMap)));
    }

  public slots:
    Q_SCRIPTABLE uint Notify(const QString& appName, uint, const QString&, const QString& summary,
                             const QString& body, const QStringList&, const QVariantMap&, int) {
        notices.append({appName, summary, body});
        return uint(notices.size());
    }
    void Update(const QString& app, const QVariantMap& properties) {
        if (app != QStringLiteral("application://%1.desktop").arg(kDesktopEntryId)) return;
        progress.append({properties.value(QStringLiteral("progress")).toDouble(),
                         properties.value(QStringLiteral("progress-visible")).toBool()});
    }
};

}  // namespace

class NotificationsTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir temp_;
    QTemporaryDir appFolder_;
    RecordingReporter reporter_;
    std::optional<ScopedEnvironment> tempVariable_;
    StandInService service_;
    std::optional<QDBusConnection> desktop_;

    // Everything the window sent before this call has reached the stand-in: the bus keeps
    // one sender's messages in order.
    void SyncWithDesktop() {
        QDBusMessage ping = QDBusMessage::createMethodCall(
            kServiceName, QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        QDBusConnection::sessionBus().call(ping, QDBus::BlockWithGui, 5000);
        QCoreApplication::processEvents();
        QTest::qWait(50);
    }

    // Splits four rows (one of them no TIFF file) in a window; `behind` puts another window
    // in front of it first.
    void RunFourRows(bool behind, QList<int>* barValues = nullptr,
                     QList<int>* landedAtEachValue = nullptr, QStringList* captions = nullptr) {
        QTemporaryDir in, out;
        QStringList rows;
        for (int i = 0; i < 4; ++i) {
            rows << in.filePath(QStringLiteral("file%1.tif").arg(i + 1));
            if (i == 2) {
                QVERIFY(WriteNotTiff(rows.last()));
            } else {
                TiffFixture fixture;
                fixture.pages = 5;
                fixture.width = 300;
                fixture.height = 200;
                QVERIFY(WriteTiff(rows.last(), fixture));
            }
        }
        Form1 window(TestServices(appFolder_.path(), &reporter_));
        window.show();
        window.fileList()->AppendRows(rows);
        window.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(out.path() + u'/');
        QWidget other;
        if (behind) {
            other.show();
            other.activateWindow();
            QTRY_VERIFY(other.isActiveWindow());
        } else {
            window.activateWindow();
            QTRY_VERIFY(window.isActiveWindow());
        }
        auto* bar = window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        QVERIFY(bar);
        connect(bar, &QProgressBar::valueChanged, &window, [&](int value) {
            if (value == 0) return;
            if (barValues) barValues->append(value);
            if (captions) captions->append(bar->format());
            if (landedAtEachValue) {
                landedAtEachValue->append(int(QDir(out.path()).entryList(QDir::Files).size()));
            }
        });
        ModalWatcher boxes;
        window.PushButton2_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 60000);
        QTRY_COMPARE(boxes.messages().size(), 1);
        SyncWithDesktop();
    }

  private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: dbus-run-session (package dbus-daemon) is missing");
        QVERIFY(temp_.isValid());
        tempVariable_.emplace("TEMP", QFile::encodeName(temp_.path()));
        desktop_.emplace(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop")));
        QVERIFY(desktop_->isConnected());
        QVERIFY(service_.Register(*desktop_));
    }
    void init() {
        service_.notices.clear();
        service_.progress.clear();
    }

    void aRunThatEndsBehindOtherWindowsIsAnnounced() {
        RunFourRows(true);
        QCOMPARE(service_.notices.size(), 1);
        QCOMPARE(service_.notices[0].summary, QStringLiteral("Folioshear"));
        QCOMPARE(service_.notices[0].body,
                 QStringLiteral("Done. 4 files, 15 pages; 1 file fell short."));
    }

    void aRunThatEndsInFrontIsNotAnnounced() {
        RunFourRows(false);
        QCOMPARE(service_.notices.size(), 0);
    }

    // The entry's progress follows the bar, then goes away; the bar reads 25, 50, 75, 100
    // for four rows however many files are cut ahead, each value once the rows before it
    // have landed.
    void theProgressFollowsThePages() {
        QList<int> values, landed;
        QStringList captions;
        RunFourRows(true, &values, &landed, &captions);
        QCOMPARE(values, (QList<int>{25, 50, 75, 100}));
        QCOMPARE(captions, (QStringList{QStringLiteral("Processing: file1.tif"),
                                        QStringLiteral("Processing: file2.tif"),
                                        QStringLiteral("Processing: file3.tif"),
                                        QStringLiteral("Processing: file4.tif")}));
        // Five pages a file; the third file has none.
        QCOMPARE(landed, (QList<int>{0, 5, 10, 10}));
        QList<double> shown;
        for (const auto& p : service_.progress) {
            if (p.visible) shown.append(p.value);
        }
        QCOMPARE(shown, (QList<double>{0.25, 0.5, 0.75, 1.0}));
        QVERIFY(!service_.progress.isEmpty() && !service_.progress.back().visible);
    }
};

int main(int argc, char** argv) {
    // A session bus of the test's own: never the desktop of the person who runs it.
    if (!qEnvironmentVariableIsSet("FOLIOSHEAR_OWN_BUS")) {
        qputenv("FOLIOSHEAR_OWN_BUS", "1");
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        // Not installed: the test runs without a bus and says so.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    QApplication app(argc, argv);
    NotificationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_notifications.moc"
