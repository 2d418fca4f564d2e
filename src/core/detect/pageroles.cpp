#include "core/detect/pageroles.h"

#include "core/tiff/inputdoor.h"

namespace folioshear::detect {

LumaPage ReadLumaPage(const tiff::InputDoor& input, int page, int maxSide) {
    Q_UNUSED(input);
    Q_UNUSED(page);
    Q_UNUSED(maxSide);
    LumaPage result;
    result.notChecked = QStringLiteral("not read");
    return result;
}

std::vector<PageFinding> FindPageRoles(const QString& path, const plan::DocumentOptions& options,
                                       const CancelToken* cancel) {
    Q_UNUSED(path);
    Q_UNUSED(options);
    Q_UNUSED(cancel);
    return {};
}

}  // namespace folioshear::detect
