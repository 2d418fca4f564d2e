#include "core/tiff/wholecopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>

#include "core/platform/posixfs.h"
#include "core/tiff/copyplan.h"
#include "core/tiff/directorywriter.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// Room a page may take beyond what its plan counted (a byte of alignment here and there).
constexpr uint64_t kAlignmentRoom = 64 * 1024;

// The field of an entry whose value is the list of numbers, as the page holds it.
bool PutNumbers(PageAppender& page, const RawEntry& e, const std::vector<uint64_t>& values,
                OutEntry& out) {
    // The input's type where it has the page's width (LONG, IFD), else LONG or LONG8.
    return page.PlaceNumbers(e.tag, values, out, TypeOfPageWidth(e.type, page.file().bigTiff()));
}

// A list of numbers written piece by piece, each piece of the input's list (numbers of e,
// beside those of partner when given) turned into the page's by make.
bool PutStreamedNumbers(
    const CopyPlan& plan, PageAppender& page, const RawEntry& e, const RawEntry* partner,
    uint16_t type, OutEntry& out,
    const std::function<void(const uint64_t*, const uint64_t*, size_t, uint64_t*)>& make) {
    PageAppender::NumberRoom room;
    if (!page.ReserveNumbers(e.tag, e.count, out, room, type)) return false;
    std::vector<uint64_t> numbers;
    uint64_t first = 0;
    const bool written =
        StreamNumberPairs(*plan.input, e, partner ? *partner : e, kMaxPieces,
                          [&](const uint64_t* a, const uint64_t* b, size_t n) {
                              numbers.resize(n);
                              make(a, b, n, numbers.data());
                              if (!page.FillNumbers(room, first, numbers.data(), n, out))
                                  return false;
                              first += n;
                              return true;
                          });
    return written && first == e.count;
}

bool WriteValue(CopyPlan& plan, PageAppender& page, const RawEntry& e, OutEntry& out) {
    const RawFile& input = *plan.input;
    const uint64_t inlineBytes = uint64_t(page.file().inlineBytes());
    out = OutEntry();
    out.tag = e.tag;
    out.type = e.type;
    out.count = e.count;
    if (e.bytes <= inlineBytes) {
        // Both files have one byte order: the bytes are the value.
        if (e.isInline) {
            std::copy(e.field, e.field + e.bytes, out.field);
            return true;
        }
        return input.ReadAt(e.valueAt, out.field, e.bytes);
    }
    if (!e.isInline) {
        page.file().PutNumber(out.field, page.file().inlineBytes(), plan.stretches.Map(e.valueAt));
        return true;
    }
    // A BigTIFF input holds up to 8 bytes in the entry; a classic page cannot.
    return page.Place(input, e, out);
}

bool WriteDirectory(CopyPlan& plan, PageAppender& page, int index) {
    DirPlan& dir = plan.dirs[size_t(index)];
    for (const Item& item : dir.items) {
        if (item.kind == Item::Kind::Directory && !WriteDirectory(plan, page, item.directory))
            return false;
    }
    std::vector<OutEntry> out;
    out.reserve(dir.items.size());
    for (const Item& item : dir.items) {
        const RawEntry& e = *item.entry;
        OutEntry entry;
        bool ok = false;
        switch (item.kind) {
            case Item::Kind::Value:
                ok = WriteValue(plan, page, e, entry);
                break;
            case Item::Kind::Offsets: {
                if (item.streamed) {
                    // Where each run landed on the page.
                    ok = PutStreamedNumbers(
                        plan, page, e, item.partner, TypeOfPageWidth(e.type, page.file().bigTiff()),
                        entry,
                        [&plan](const uint64_t* at, const uint64_t*, size_t n, uint64_t* to) {
                            for (size_t i = 0; i < n; ++i) to[i] = plan.stretches.Map(at[i]);
                        });
                    break;
                }
                std::vector<uint64_t> placed(item.numbers.size());
                for (size_t i = 0; i < placed.size(); ++i)
                    placed[i] = plan.stretches.Map(item.numbers[i]);
                ok = PutNumbers(page, e, placed, entry);
                break;
            }
            case Item::Kind::Counts: {
                // The input's own numbers, as they are.
                const auto same = [](const uint64_t* a, const uint64_t*, size_t n, uint64_t* to) {
                    std::copy(a, a + n, to);
                };
                const uint16_t pageType = TypeOfPageWidth(e.type, page.file().bigTiff());
                if (item.countsChanged) {
                    ok = item.streamed
                             ? PutStreamedNumbers(plan, page, e, nullptr, pageType, entry, same)
                             : PutNumbers(page, e, item.numbers, entry);
                    break;
                }
                if (!page.file().bigTiff() && IsBigTiffOnlyType(e.type)) {
                    ok = item.streamed
                             ? PutStreamedNumbers(plan, page, e, nullptr, TIFF_LONG, entry, same)
                             : page.PlaceNumbers(e.tag, item.numbers, entry, TIFF_LONG);
                    break;
                }
                ok = WriteValue(plan, page, e, entry);
                break;
            }
            case Item::Kind::Directory:
                entry = page.Pointer(e.tag, plan.dirs[size_t(item.directory)].writtenAt);
                if (const uint16_t kept = TypeOfPageWidth(e.type, page.file().bigTiff()))
                    entry.type = kept;
                ok = true;
                break;
            case Item::Kind::SubImages: {
                const uint16_t type = PointerListType(e.type, page.file().bigTiff());
                ok = WriteSubImages(*plan.input, plan.images, page, type, entry);
                break;
            }
        }
        if (!ok) return false;
        out.push_back(entry);
    }
    dir.writtenAt = page.WriteDirectory(out);
    return dir.writtenAt != 0;
}

}  // namespace

int CreateWithHeader(const QByteArray& native, bool bigEndian, bool bigTiff) {
    const posix::FileDescriptor fd(
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.isOpen()) return errno;
    const EmptyHeader header(bigEndian, bigTiff);
    if (::write(fd.get(), header.bytes, header.size) != ssize_t(header.size)) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(native.constData());
        return error;
    }
    return 0;
}

namespace {

PageCopyOutcome Copy(InputDoor& door, uint64_t directoryOffset, const QString& pagePath) {
    const RawFile& input = door.file();
    PageCopyOutcome outcome;
    CopyPlan plan;
    PageForm form;
    if (!PlanCopy(door, directoryOffset, plan, form, outcome)) return outcome;
    const bool bigTiff = form.bigTiff;
    const uint64_t known = form.known, imageBytes = form.imageBytes;
    const uint64_t total = known + imageBytes;

    // A new file of the page's own, made here and never through a link.
    const QByteArray native = posix::Native(pagePath);
    if (const int error = CreateWithHeader(native, input.bigEndian(), bigTiff); error != 0) {
        outcome.systemError = error;
        outcome.error = posix::ErrnoText(error);
        return outcome;
    }
    // The header was written before the page's writer takes over: the account takes it too.
    door.TakeFromAccount(bigTiff ? 16 : 8);
    RawFile pageFile = RawFile::Open(pagePath, true);
    // What the plan counted, and room for a byte of alignment per entry besides.
    PageAppender page = door.AppendTo(pageFile, total + kAlignmentRoom + plan.entries * 16);
    const bool written = page.ok() && plan.stretches.Copy(input, page) &&
                         WriteDirectory(plan, page, 0) &&
                         page.PointHeaderAt(plan.dirs[0].writtenAt);
    if (!written) {
        // A write that failed left its reason: a full file system, or the limit on a file's
        // size, is what the user can act on.
        if (!door.stopped() && pageFile.ok()) outcome.systemError = errno;
        outcome.error = door.stopped()  ? QStringLiteral("the run was stopped")
                        : pageFile.ok() ? QStringLiteral("the page could not be written")
                                        : pageFile.error();
        page.Discard();
        ::unlink(native.constData());
        return outcome;
    }
    outcome.written = true;
    outcome.tags = plan.notKept;
    for (const TagNotKept& tag : plan.notKept) outcome.notKept.append(TagNotKeptText(tag));
    outcome.reason = ToolCannotCut(plan, form);
    return outcome;
}

}  // namespace

PageCopyOutcome CopyPageWhole(InputDoor& input, uint64_t directoryOffset, const QString& pagePath) {
    if (!input.ok()) {
        PageCopyOutcome outcome;
        outcome.error = input.error();
        return outcome;
    }
    try {
        return Copy(input, directoryOffset, pagePath);
    } catch (const std::bad_alloc&) {
        ::unlink(posix::Native(pagePath).constData());
        PageCopyOutcome outcome;
        outcome.error = QStringLiteral("not enough memory");
        return outcome;
    }
}

struct CarriedPage::Plan {
    CopyPlan copy;
    PageForm form;
    QString error;
    bool appended = false;
};

CarriedPage::CarriedPage(const RawFile& source) : plan_(std::make_unique<Plan>()) {
    CopyPlan& plan = plan_->copy;
    plan.input = &source;
    // The file is the page's own: no other page's bytes to keep apart, and no account but
    // the page's share of values.
    plan.door = nullptr;
    plan.budget = kPageGrowth;
    if (!source.ok()) {
        plan_->error = source.error();
        return;
    }
    if (PlanDirectory(plan, DirKind::Main, source.firstDirectory(), 0) != 0) {
        plan_->error = QStringLiteral("the page's directory cannot be read");
        return;
    }
    PageCopyOutcome outcome;
    if (!ImageDataCarried(plan, outcome)) {
        plan_->error = outcome.error;
        return;
    }
    plan_->form = ChooseForm(plan);
    if (!plan.notKept.isEmpty()) {
        plan_->error =
            QStringLiteral("its tag %1 cannot be carried").arg(TagNotKeptText(plan.notKept[0]));
    }
}

CarriedPage::~CarriedPage() = default;

bool CarriedPage::ok() const {
    return plan_->error.isEmpty();
}

const QString& CarriedPage::error() const {
    return plan_->error;
}

bool CarriedPage::needsBigTiff() const {
    return plan_->form.bigTiff;
}

uint64_t CarriedPage::bytes() const {
    return plan_->form.known + plan_->form.imageBytes + plan_->copy.entries * 16;
}

uint64_t CarriedPage::AppendTo(PageAppender& file) {
    CopyPlan& plan = plan_->copy;
    if (!ok() || plan_->appended || !file.ok()) return 0;
    plan_->appended = true;
    const bool bigTiff = file.file().bigTiff();
    // Both files have one byte order: values and image data are copied as they lie.
    if (file.file().bigEndian() != plan.input->bigEndian()) return 0;
    if (bigTiff != plan_->form.bigTiff) {
        // A page planned for the other form: its sub-images planned again for this one.
        uint64_t imageBytes = 0;
        if (plan_->form.bigTiff || !PlanImages(plan, bigTiff, imageBytes)) return 0;
    }
    if (!plan.stretches.Copy(*plan.input, file) || !WriteDirectory(plan, file, 0)) return 0;
    return plan.dirs[0].writtenAt;
}

}  // namespace folioshear::tiff
