#pragma once

#include <QString>

namespace folioshear {

inline const QString kProductName = QStringLiteral("Folioshear");

// The application title: the product name shortened word by word from its end (at least
// once) until at most 40 characters remain. A name without a blank stays whole.
QString ShortenTitle(const QString& productName);

}  // namespace folioshear
