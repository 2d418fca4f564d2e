#include "core/settings.h"

#include <QSettings>

#include "core/fault.h"

namespace folioshear {
namespace {

const QString kGroup = QStringLiteral("Folioshear/");

QSettings Store() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                     QStringLiteral("Folioshear"));
}

}  // namespace

QString ReadSetting(const QString& key, const QString& defaultValue) {
    return Store().value(kGroup + key, defaultValue).toString();
}

void WriteSetting(const QString& key, const QString& value) {
    QSettings store = Store();
    if (!store.isWritable()) {
        throw Fault(
            QStringLiteral("The settings file %1 cannot be written.").arg(store.fileName()));
    }
    const QString path = kGroup + key;
    const QVariant previous = store.value(path);
    store.setValue(path, value);
    store.sync();
    if (store.status() != QSettings::NoError) {
        // QSettings keeps a refused change in memory and would show it to every later read
        // in this process: put the stored value back, so reads agree with the file.
        if (previous.isValid()) {
            store.setValue(path, previous);
        } else {
            store.remove(path);
        }
        throw Fault(
            QStringLiteral("The setting %1 could not be saved to %2.").arg(key, store.fileName()));
    }
}

}  // namespace folioshear
