/*
 * Builds the text that every fault report shows.
 */
#include "core/fault.h"

namespace folioshear {

QString FaultMessage(const QString& description, const QString& location, int statement) {
    // Location and statement follow on a second line; two carriage returns set the closing request
    // apart.
    return description + QStringLiteral("\r\nin ") + location + QStringLiteral(" at line ") +
           QString::number(statement) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") +
           QString::fromUtf16(kSupportAddress);
}

}  // namespace folioshear
