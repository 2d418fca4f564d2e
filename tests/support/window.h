#pragma once

#include <QUrl>

#include "ui/mainwindow.h"

namespace folioshear::test {

// What a test window needs: its own program folder, a start-up draw that never opens the
// home page, and an opener that opens nothing.
inline Form1Services TestServices(const QString& appFolder, FaultReporter* reporter = nullptr) {
    Form1Services services;
    services.appFolder = appFolder;
    services.drawNumber = [] { return 1; };
    services.openUrl = [](const QUrl&) { return true; };
    services.reporter = reporter;
    return services;
}

}  // namespace folioshear::test
