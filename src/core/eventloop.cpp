/*
 * Counts live HoldUserInput objects in one shared depth, so nested holds stack; each yield runs
 * pending events but leaves user input queued while any hold lives.
 */
#include "core/eventloop.h"

#include <QCoreApplication>

namespace folioshear {

namespace {
int holdDepth = 0;
}  // namespace

HoldUserInput::HoldUserInput() {
    ++holdDepth;
}
HoldUserInput::~HoldUserInput() {
    --holdDepth;
}

void YieldToEvents() {
    // Without an application object there is no event loop, so the yield does nothing.
    if (!QCoreApplication::instance()) return;
    QCoreApplication::processEvents(holdDepth > 0 ? QEventLoop::ExcludeUserInputEvents
                                                  : QEventLoop::AllEvents);
}

}  // namespace folioshear
