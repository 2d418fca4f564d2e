#include "core/tiff/pagecopy.h"

#include <algorithm>
#include <new>
#include <optional>

#include "core/tiff/copyplan.h"
#include "core/tiff/decodecheck.h"

namespace folioshear::tiff {

CheckedPageCopy CopyPageChecked(InputDoor& input, uint64_t directoryOffset, const QString& copyPath,
                                const CancelToken* cancel, std::function<void()> yield) {
    CheckedPageCopy result;
    // What the account refuses is refused before the page is decoded or read piece by piece.
    if (input.ok()) {
        try {
            CopyPlan plan;
            PageForm form;
            PageCopyOutcome planned;
            if (!PlanCopy(input, directoryOffset, plan, form, planned) && planned.overBound) {
                result.stage = CheckedPageCopy::Stage::NotWritten;
                result.copy = planned;
                return result;
            }
        } catch (const std::bad_alloc&) {
            // The copy itself says so, below.
        }
    }
    std::optional<uint64_t> inputStored;
    uint64_t inputDigest = 0;
    result.inputCheck = CheckDigests(input, directoryOffset, true, &inputStored, &inputDigest);
    if (!result.inputCheck.whole) return result;
    result.copy = CopyPageWhole(input, directoryOffset, copyPath);
    if (!result.copy.written) {
        result.stage = CheckedPageCopy::Stage::NotWritten;
        return result;
    }
    PageCheck& check = result.copyCheck;
    check = CheckPage(copyPath);
    bool same = false;
    if (check.whole) {
        const InputDoor copy = InputDoor::Open(copyPath, cancel, std::move(yield));
        // The input page was decoded once. A copy that gives libtiff the input's own entries
        // and the same bytes in every strip or tile decodes alike: its counts and bytes are
        // compared, not decoded again. Any other copy is decoded, and must give the same.
        const bool alike =
            inputStored && copy.ok() && DecodesAlike(input.file(), directoryOffset, copy.file());
        std::optional<uint64_t> copyStored;
        uint64_t copyDigest = 0;
        check = copy.ok() ? CheckDigests(copy, copy.file().firstDirectory(), !alike, &copyStored,
                                         &copyDigest)
                          : PageCheck{false, copy.error()};
        if (alike && check.whole && !copyStored) {
            // Its stored bytes could not be compared: decoded after all.
            check = CheckDigests(copy, copy.file().firstDirectory(), true, nullptr, &copyDigest);
            same = copyDigest == inputDigest;
        } else {
            same = alike ? copyStored == inputStored : copyDigest == inputDigest;
        }
    }
    if (!check.whole)
        result.stage = CheckedPageCopy::Stage::CopyDamaged;
    else if (!same)
        result.stage = CheckedPageCopy::Stage::DecodesOtherwise;
    else
        result.stage = CheckedPageCopy::Stage::Copied;
    return result;
}

CheckedPageCopy ForeseePageCopy(InputDoor& input, uint64_t directoryOffset, uint64_t& bytes,
                                uint64_t& largestPiece) {
    CheckedPageCopy result;
    bytes = 0;
    largestPiece = 0;
    if (!input.ok()) {
        result.inputCheck.problem = input.error();
        return result;
    }
    try {
        CopyPlan plan;
        PageForm form;
        const bool planned = PlanCopy(input, directoryOffset, plan, form, result.copy);
        if (planned || result.copy.overBound) result.copy.reason = ToolCannotCut(plan, form);
        LibtiffMessages messages;
        PageToDecode page;
        PageCheck& check = result.inputCheck;
        const bool ready = ReadyToDecode(input, directoryOffset, messages, page, check);
        if (page.screened) {
            // What a reader of the raw pieces holds at once: a piece as stored, or as decoded.
            TIFF* t = page.screened->get();
            largestPiece = TIFFIsTiled(t) ? TIFFTileSize64(t) : TIFFStripSize64(t);
            for (uint32_t i = 0; i < page.pieces; ++i) {
                if (i % 65536 == 65535 && !input.Step()) break;
                largestPiece = std::max(largestPiece, TIFFGetStrileByteCount(t, i));
            }
        }
        // In CopyPageChecked's order: the account, the input page's reading and its decode
        // bounds, the copy's own plan.
        if (!planned && result.copy.overBound) {
            result.stage = CheckedPageCopy::Stage::NotWritten;
            return result;
        }
        if (!ready) return result;
        if (page.compression != COMPRESSION_NONE &&
            !PiecesDecodable(input, page.screened->get(), page.pieces, check))
            return result;
        check.whole = true;
        if (!planned) {
            result.stage = CheckedPageCopy::Stage::NotWritten;
            return result;
        }
        bytes = (form.bigTiff ? 16 : 8) + form.known + form.imageBytes;
    } catch (const std::bad_alloc&) {
        result.stage = CheckedPageCopy::Stage::NotWritten;
        result.copy.error = QStringLiteral("not enough memory");
        return result;
    }
    result.stage = CheckedPageCopy::Stage::Copied;
    return result;
}

}  // namespace folioshear::tiff
