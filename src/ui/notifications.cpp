/*
 * Sends the run's progress and its end notice to the desktop over the D-Bus session bus, and
 * builds the text that reports a run's counts. ShowProgress and ClearProgress both go through
 * SendLauncherUpdate, which broadcasts an Update signal for the program's launcher entry, while
 * Notify calls the notification service's Notify method. Every sender first asks Connected(),
 * which queries the bus once per object and keeps the answer, and no sender waits for a reply.
 */
#include "ui/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

namespace folioshear {

namespace {

const QString kLauncherPath = QStringLiteral("/io/github/quorvane/Folioshear/launcher");
const QString kLauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

}  // namespace

// connected_ holds -1 until the first call, then 1 or 0; the bus is asked only that once, so a bus
// that appears or goes away later does not change the answer for this object.
bool DesktopNotices::Connected() {
    if (connected_ < 0) connected_ = QDBusConnection::sessionBus().isConnected() ? 1 : 0;
    return connected_ == 1;
}

void DesktopNotices::SendLauncherUpdate(double fraction, bool visible) {
    if (!Connected()) return;
    QDBusMessage update =
        QDBusMessage::createSignal(kLauncherPath, kLauncherInterface, QStringLiteral("Update"));
    QVariantMap properties;
    // An out-of-range fraction is clamped before it is sent: 1.3 goes out as 1.0 and -0.2 as 0.0.
    properties.insert(QStringLiteral("progress"), std::clamp(fraction, 0.0, 1.0));
    properties.insert(QStringLiteral("progress-visible"), visible);
    update << QStringLiteral("application://%1.desktop").arg(kDesktopEntryId) << properties;
    QDBusConnection::sessionBus().send(update);
}

void DesktopNotices::ShowProgress(double fraction) {
    SendLauncherUpdate(fraction, true);
}

void DesktopNotices::ClearProgress() {
    SendLauncherUpdate(0.0, false);
}

void DesktopNotices::Notify(const QString& summary, const QString& body) {
    if (!Connected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntryId);
    // The arguments follow the notification service's Notify signature: replaces-id 0 asks for a
    // new notice rather than replacing one, the empty list offers no actions, and an expiry of -1
    // leaves the timeout to the server.
    call << summary << uint(0) << QStringLiteral("io.github.quorvane.Folioshear") << summary << body
         << QStringList() << hints << int(-1);
    // The bus may start the service for it: many desktops start theirs (dunst, mako,
    // xfce4-notifyd) at its first notice. No answer is awaited, so a missing, starting or slow
    // notification service never holds the window.
    QDBusConnection::sessionBus().send(call);
}

// For example, RunEndedText(1, 3, 0) gives "Done. 1 file, 3 pages." and RunEndedText(4, 9, 2)
// gives "Done. 4 files, 9 pages; 2 files fell short."
QString RunEndedText(int files, int pages, int shortFiles) {
    QString text = QStringLiteral("Done. %1 %2, %3 %4")
                       .arg(files)
                       .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                       .arg(pages)
                       .arg(pages == 1 ? QStringLiteral("page") : QStringLiteral("pages"));
    if (shortFiles > 0) {
        text +=
            QStringLiteral("; %1 %2 short")
                .arg(shortFiles)
                .arg(shortFiles == 1 ? QStringLiteral("file fell") : QStringLiteral("files fell"));
    }
    return text + u'.';
}

}  // namespace folioshear
