/*
 * Runs pending Qt events when an application exists, or through one shared Yielder.
 */
#include "core/yield.h"

#include <QCoreApplication>

namespace folioshear {

void YieldToEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void YieldAtRate() {
    static Yielder shared;
    shared();
}

}  // namespace folioshear
