// The desktop hears of a run: its progress on the program's entry while it goes on, and a
// notification when it ends behind other windows. The test runs on a session bus of its own
// (it starts itself again under dbus-run-session) with a stand-in notification service.
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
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
    // Where a stand-in started by the bus writes each notice, one a line, for the test to read.
    QString recordFile;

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
        if (!recordFile.isEmpty()) {
            QFile record(recordFile);
            if (record.open(QIODevice::WriteOnly | QIODevice::Append)) {
                record.write((appName + u'\t' + summary + u'\t' + body + u'\n').toUtf8());
            }
        }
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
                     QList<int>* landedAtEachValue = nullptr, QStringList* captions = nullptr,
                     bool sync = true) {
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
        if (sync) SyncWithDesktop();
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

    // A notification service that runs only once the bus starts it for a notice, as dunst,
    // mako or xfce4-notifyd do on many desktops: the run's notice starts it and arrives. (Last:
    // the started service keeps the name.)
    void aServiceStartedOnDemandGetsTheNotice() {
        const QString record =
            qEnvironmentVariable("FOLIOSHEAR_OWN_BUS") + QStringLiteral("/notices");
        if (!QFile::exists(qEnvironmentVariable("FOLIOSHEAR_OWN_BUS") +
                           QStringLiteral("/services/org.freedesktop.Notifications.service")))
            QSKIP("the bus has no service file of the test's own");
        QVERIFY(desktop_->unregisterService(kServiceName));
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kServiceName));
        // Nothing sent here may start the service: only the window's notice.
        RunFourRows(true, nullptr, nullptr, nullptr, false);
        QByteArray seen;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile file(record);
                if (file.open(QIODevice::ReadOnly)) seen = file.readAll();
                return seen.endsWith('\n');
            }(),
            20000);
        QCOMPARE(seen, QByteArray("Folioshear\tFolioshear\tDone. 4 files, 15 "
                                  "pages; 1 file fell short.\n"));
        QVERIFY(service_.notices.isEmpty());
    }
};

// The stand-in notification service as the bus starts it: it takes the name, writes each
// notice to the record file, and ends with the bus (or after a minute at most).
int ServeNotifications(int argc, char** argv, const QString& recordFile) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    StandInService service;
    service.recordFile = recordFile;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(kServiceName)) {
        return 1;
    }
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), &app,
                SLOT(quit()));
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}

// The bus's socket has a name in the kernel's own space, not a path: a socket's path holds at
// most 107 bytes, and the test's folder may lie deeper than that. The random part keeps two
// runs side by side apart.
QString BusName() {
    return QStringLiteral("folioshear-test-bus-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// A session bus of the test's own: its configuration lets the bus start the stand-in service
// from a service file of the test's own, as a desktop's bus starts its notification service.
// The folder, under the test's temporary folder, holds both and the record of notices.
QString PrepareOwnBus(const char* program) {
    const QString folder =
        QDir::tempPath() + QStringLiteral("/own-bus-%1").arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(folder + QStringLiteral("/services"))) return QString();
    QFile config(folder + QStringLiteral("/session.conf"));
    if (!config.open(QIODevice::WriteOnly)) return QString();
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <keep_umask/>\n"
                       "  <listen>unix:abstract=%2</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <servicedir>%1/services</servicedir>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(folder.toHtmlEscaped(), BusName())
            .toUtf8());
    config.close();
    const auto quoted = [](QString text) {
        return u'\'' + text.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    };
    QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (self.isEmpty()) self = QFileInfo(QString::fromLocal8Bit(program)).absoluteFilePath();
    QFile service(folder + QStringLiteral("/services/org.freedesktop.Notifications.service"));
    if (!service.open(QIODevice::WriteOnly)) return QString();
    service.write(QStringLiteral("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=%1 "
                                 "--stand-in-notifications %2\n")
                      .arg(quoted(self), quoted(folder + QStringLiteral("/notices")))
                      .toUtf8());
    return folder;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--stand-in-notifications") == 0) {
        return ServeNotifications(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    // A session bus of the test's own: never the desktop of the person who runs it.
    if (!qEnvironmentVariableIsSet("FOLIOSHEAR_OWN_BUS")) {
        const QString folder = PrepareOwnBus(argv[0]);
        const QByteArray configOption =
            QStringLiteral("--config-file=%1/session.conf").arg(folder).toLocal8Bit();
        qputenv("FOLIOSHEAR_OWN_BUS", QFile::encodeName(folder));
        std::vector<char*> args = {const_cast<char*>("dbus-run-session")};
        if (!folder.isEmpty()) args.push_back(const_cast<char*>(configOption.constData()));
        args.push_back(const_cast<char*>("--"));
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        // Not installed: the test runs without a bus and says so.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        NotificationsTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    const QString folder = qEnvironmentVariable("FOLIOSHEAR_OWN_BUS");
    if (folder.contains(QStringLiteral("/own-bus-"))) QDir(folder).removeRecursively();
    return status;
}

#include "test_notifications.moc"
