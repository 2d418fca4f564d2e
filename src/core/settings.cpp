#include "core/settings.h"

#include "core/fault.h"

#include <QSettings>

namespace folioshear {
namespace {

const QString kGroup = QStringLiteral("Folioshear/");


}  // namespace

QString ReadSetting(const QString& key, const QString& defaultValue) {
    const QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                          QStringLiteral("Folioshear"));
    return store.value(kGroup + key, defaultValue).toString();
}

void WriteSetting(const QString& key, const QString& value) {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
                    QStringLiteral("Folioshear"));
    if (!store.isWritable()) {
        throw Fault(QStringLiteral("The settings file %1 cannot be written.").arg(store.fileName()));
    }
    store.setValue(kGroup + key, value);
    store.sync();
    if (store.status() != QSettings::NoError) {
        throw Fault(QStringLiteral("The setting %1 could not be saved to %2.")
                        .arg(key, store.fileName()));
    }
}

}  // namespace folioshear
