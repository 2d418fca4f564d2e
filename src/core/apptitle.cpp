/*
 * Drops words from the end of the name, at least once, until 40 characters or fewer remain; a name
 * that would empty stays whole.
 */
#include "core/apptitle.h"

namespace folioshear {

QString ShortenTitle(const QString& productName) {
    QString title = productName;
    do {
        const qsizetype blank = title.lastIndexOf(u' ');
        if (blank < 0) break;
        title.truncate(blank);
    } while (title.size() > 40);
    return title.isEmpty() ? productName : title;
}

}  // namespace folioshear
