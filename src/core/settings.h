#pragma once

#include <QString>

namespace folioshear {

// The per-user store: organisation "Quorvane", group "Folioshear", INI format.
QString ReadSetting(const QString& key, const QString& defaultValue);
// Throws Fault when the store refuses the write; the stored value then stays as it was.
void WriteSetting(const QString& key, const QString& value);

}  // namespace folioshear
