#include "core/tiff/pagejoin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/platform/posixfs.h"
#include "core/tiff/directorywriter.h"
#include "core/tiff/pagecopy.h"
#include "core/tiff/pages.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/subimages.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// Where a classic file's offsets end.
constexpr uint64_t kClassicLimit = UINT32_MAX;
// Room a page may take beyond what its plan counted (a byte of alignment here and there).
constexpr uint64_t kAlignmentRoom = 64 * 1024;

QString PageProblem(const JoinSource& source, const QString& why) {
    return QStringLiteral("input page %1: %2").arg(source.inputPage).arg(why);
}

JoinOutcome Stopped() {
    JoinOutcome outcome;
    outcome.error = QStringLiteral("the run was stopped");
    return outcome;
}

// The form of the joined file, from every page's plan (made and let go one page at a time):
// BigTIFF when a page needs it or the pages together pass what a classic file addresses.
// Empty error when every page can be carried.
struct JoinForm {
    bool bigEndian = false;
    bool bigTiff = false;
    QString error;
    bool stopped = false;
};

JoinForm ChooseJoinForm(const InputDoor& input, const std::vector<JoinSource>& pages) {
    JoinForm form;
    uint64_t total = 16;  // the header
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!input.Step()) {
            form.stopped = true;
            return form;
        }
        const RawFile source = RawFile::Open(pages[i].pagePath);
        if (!source.ok()) {
            form.error = PageProblem(pages[i], source.error());
            return form;
        }
        if (i == 0) {
            form.bigEndian = source.bigEndian();
        } else if (source.bigEndian() != form.bigEndian) {
            // Its image data would have to change to read alike in the other byte order.
            form.error = PageProblem(pages[i], QStringLiteral("its byte order is not the first "
                                                              "page's"));
            return form;
        }
        const CarriedPage page(source);
        if (!page.ok()) {
            form.error = PageProblem(pages[i], page.error());
            return form;
        }
        form.bigTiff = form.bigTiff || page.needsBigTiff();
        total = page.bytes() > UINT64_MAX - total ? UINT64_MAX : total + page.bytes();
    }
    form.bigTiff = form.bigTiff || total > kClassicLimit;
    return form;
}

// Sets the pointer at `at` of the joined file (the header's, or a directory's next) to offset.
bool Link(RawFile& joined, uint64_t at, uint64_t offset) {
    unsigned char pointer[8];
    joined.PutNumber(pointer, joined.inlineBytes(), offset);
    return joined.WriteAt(at, pointer, uint64_t(joined.inlineBytes()));
}

JoinOutcome Join(InputDoor& input, const std::vector<JoinSource>& pages, const QString& outPath) {
    JoinOutcome outcome;
    const JoinForm form = ChooseJoinForm(input, pages);
    if (form.stopped) return Stopped();
    if (!form.error.isEmpty()) {
        outcome.error = form.error;
        return outcome;
    }
    outcome.bigTiff = form.bigTiff;
    const QByteArray native = posix::Native(outPath);
    if (const int error = CreateWithHeader(native, form.bigEndian, form.bigTiff); error != 0) {
        outcome.systemError = error;
        outcome.error = posix::ErrnoText(error);
        return outcome;
    }
    // The header is the file's own: the account takes it.
    input.TakeFromAccount(form.bigTiff ? 16 : 8);
    RawFile joined = RawFile::Open(outPath, true);
    const auto fail = [&](JoinOutcome failed) {
        ::unlink(native.constData());
        failed.bigTiff = form.bigTiff;
        return failed;
    };
    if (!joined.ok()) {
        outcome.error = joined.error();
        return fail(outcome);
    }
    // Where the pointer to the next page's directory goes: the header's first, then each
    // page's own next pointer. Nothing of a page is kept once it is written.
    uint64_t linkAt = joined.headerPointerAt();
    for (const JoinSource& source : pages) {
        if (!input.Step()) return fail(Stopped());
        const RawFile file = RawFile::Open(source.pagePath);
        if (!file.ok() || file.bigEndian() != form.bigEndian) {
            outcome.error = PageProblem(
                source, file.ok() ? QStringLiteral("its byte order is not the first page's")
                                  : file.error());
            return fail(outcome);
        }
        CarriedPage page(file);
        if (!page.ok()) {
            outcome.error = PageProblem(source, page.error());
            return fail(outcome);
        }
        // The page's bytes were written from the input once, as it landed: they move here,
        // and only what the joined file adds to them (its directories and lists, in its own
        // form) is taken from the account again.
        const uint64_t carried = std::min(file.size(), page.bytes());
        if (page.bytes() - carried > input.Left()) {
            outcome.error = QStringLiteral("more than the file's own size allows its pages");
            outcome.overBound = true;
            return fail(outcome);
        }
        PageAppender appender = input.AppendCarried(joined, carried, page.bytes() + kAlignmentRoom);
        const uint64_t at = page.AppendTo(appender);
        const RawDirectory written = at != 0 ? ReadDirectory(joined, at) : RawDirectory();
        if (!written.ok || !Link(joined, linkAt, at)) {
            // A write that failed left its reason: a full file system, or the limit on a
            // file's size, is what the user can act on.
            if (!input.stopped()) outcome.systemError = errno;
            outcome.error = input.stopped()
                                ? QStringLiteral("the run was stopped")
                                : PageProblem(source, QStringLiteral("it could not be written"));
            appender.Discard();
            return fail(outcome);
        }
        linkAt = written.end - uint64_t(joined.inlineBytes());
    }
    outcome.written = true;
    return outcome;
}

JoinCheck Bad(int position, const QString& problem) {
    JoinCheck check;
    check.badPosition = position;
    check.problem = problem;
    return check;
}

// Whether the two directories hold entries of the same tags.
bool SameTags(const RawFile& a, uint64_t atA, const RawFile& b, uint64_t atB) {
    const RawDirectory x = ReadDirectory(a, atA), y = ReadDirectory(b, atB);
    if (!x.ok || !y.ok) return false;
    const std::vector<const RawEntry*> p = EntriesByTag(x), q = EntriesByTag(y);
    return std::equal(p.begin(), p.end(), q.begin(), q.end(),
                      [](const RawEntry* e, const RawEntry* f) { return e->tag == f->tag; });
}

// The sub-images of a page: the directories its SubIFDs entry names, each followed by the
// levels it links through its next pointer, in order; at most kMaxSubImages, never a
// directory twice.
std::vector<uint64_t> SubImagesOf(const RawFile& file, uint64_t at) {
    std::vector<uint64_t> images;
    const RawDirectory dir = ReadDirectory(file, at);
    if (!dir.ok) return images;
    const RawEntry* subIfds = FindEntry(EntriesByTag(dir), TIFFTAG_SUBIFD);
    if (!subIfds) return images;
    const auto first = ReadNumbers(file, *subIfds, kMaxSubImages);
    if (!first) return images;
    for (uint64_t level : *first) {
        while (level != 0 && images.size() <= kMaxSubImages &&
               std::find(images.begin(), images.end(), level) == images.end()) {
            images.push_back(level);
            level = ReadDirectory(file, level).next;
        }
    }
    return images;
}

// Whether a sub-image holds its page file's sub-image's strips or tiles byte for byte, as the
// two directories' own counts give them, with entries that decode alike. libtiff takes a
// single uncompressed strip whose count is too short for a bogus count and reads on past it
// into whatever follows, which in a joined file is a directory with other offsets; the bytes
// the directory names are the image's own.
bool SameStoredData(const InputDoor& a, uint64_t atA, const InputDoor& b, uint64_t atB) {
    constexpr size_t kMaxPieces = 65536;
    if (!DecodesAlike(a.file(), atA, b.file(), atB)) return false;
    const RawDirectory x = ReadDirectory(a.file(), atA);
    const RawDirectory y = ReadDirectory(b.file(), atB);
    if (!x.ok || !y.ok) return false;
    const std::vector<const RawEntry*> ex = EntriesByTag(x), ey = EntriesByTag(y);
    bool any = false;
    for (const auto& [offsetTag, countTag] :
         {std::pair<uint16_t, uint16_t>{TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS},
          std::pair<uint16_t, uint16_t>{TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS}}) {
        const RawEntry* ox = FindEntry(ex, offsetTag);
        const RawEntry* cx = FindEntry(ex, countTag);
        const RawEntry* oy = FindEntry(ey, offsetTag);
        const RawEntry* cy = FindEntry(ey, countTag);
        if (!ox && !oy) continue;
        if (!ox || !oy || !cx || !cy) return false;
        const auto offsetsX = ReadNumbers(a.file(), *ox, kMaxPieces);
        const auto countsX = ReadNumbers(a.file(), *cx, kMaxPieces);
        const auto offsetsY = ReadNumbers(b.file(), *oy, kMaxPieces);
        const auto countsY = ReadNumbers(b.file(), *cy, kMaxPieces);
        if (!offsetsX || !countsX || !offsetsY || !countsY || *countsX != *countsY ||
            offsetsX->size() != countsX->size() || offsetsY->size() != countsY->size())
            return false;
        for (size_t i = 0; i < countsX->size(); ++i) {
            const uint64_t count = (*countsX)[i];
            if (count > a.file().size() || (*offsetsX)[i] > a.file().size() - count ||
                count > b.file().size() || (*offsetsY)[i] > b.file().size() - count)
                return false;
            char p[64 * 1024], q[64 * 1024];
            for (uint64_t done = 0; done < count;) {
                if (!a.Step()) return false;
                const uint64_t n = std::min<uint64_t>(count - done, sizeof p);
                if (!a.file().ReadAt((*offsetsX)[i] + done, p, n) ||
                    !b.file().ReadAt((*offsetsY)[i] + done, q, n) || std::memcmp(p, q, n) != 0)
                    return false;
                done += n;
            }
        }
        any = true;
    }
    return any;
}

JoinCheck Check(const QString& joinedPath, const std::vector<JoinSource>& pages,
                const CancelToken* cancel, const std::function<void()>& yield) {
    const InputDoor joined = InputDoor::Open(joinedPath, cancel, yield);
    if (!joined.ok()) return Bad(1, joined.error());
    // libtiff walks the chain and reads every directory of it.
    const InputInventory inventory = CountInputPages(joined);
    if (joined.stopped()) return Bad(1, QStringLiteral("the run was stopped"));
    if (inventory.damaged || inventory.incomplete)
        return Bad(std::max(inventory.pages, 1), inventory.error.isEmpty()
                                                     ? QStringLiteral("its pages cannot be read")
                                                     : inventory.error);
    if (size_t(inventory.pages) != pages.size()) {
        return Bad(
            std::min(inventory.pages, int(pages.size())) + 1,
            QStringLiteral("it holds %1 pages, not %2").arg(inventory.pages).arg(pages.size()));
    }
    if (pages.empty()) return Bad(1, QStringLiteral("no pages"));
    // The chain ends at the last page, and never leads back into itself.
    if (ReadDirectory(joined.file(), inventory.directories.back()).next != 0)
        return Bad(int(pages.size()), QStringLiteral("its chain of pages does not end"));
    for (size_t i = 0; i < pages.size(); ++i) {
        const int position = int(i + 1);
        if (!joined.Step()) return Bad(position, QStringLiteral("the run was stopped"));
        const InputDoor source = InputDoor::Open(pages[i].pagePath, cancel, yield);
        if (!source.ok())
            return Bad(
                position,
                PageProblem(pages[i], QStringLiteral("its page file: %1").arg(source.error())));
        const uint64_t at = inventory.directories[i];
        if (!SameTags(source.file(), source.file().firstDirectory(), joined.file(), at))
            return Bad(position, PageProblem(pages[i], QStringLiteral("its tags are not those "
                                                                      "of its page")));
        bool same = false;
        const PageCheck page =
            SameDecoding(source, source.file().firstDirectory(), joined, at, same);
        if (!page.whole) return Bad(position, PageProblem(pages[i], page.problem));
        if (!same)
            return Bad(position, PageProblem(pages[i], QStringLiteral("it does not decode as its "
                                                                      "page does")));
        // Its sub-images, each as its page's.
        const std::vector<uint64_t> want =
            SubImagesOf(source.file(), source.file().firstDirectory());
        const std::vector<uint64_t> got = SubImagesOf(joined.file(), at);
        if (want.size() != got.size())
            return Bad(position, PageProblem(pages[i], QStringLiteral("its sub-images are not "
                                                                      "its page's")));
        for (size_t k = 0; k < want.size(); ++k) {
            // A sub-image its page itself does not give libtiff whole came as it was, byte
            // for byte, as the page landed with it.
            bool given = false;
            const PageCheck image = SameDecoding(source, want[k], joined, got[k], same, &given);
            if (given && (!image.whole || !same) &&
                !(image.whole && SameStoredData(source, want[k], joined, got[k])))
                return Bad(position,
                           PageProblem(pages[i], QStringLiteral("its sub-image %1 does not decode "
                                                                "as its page's: %2")
                                                     .arg(k + 1)
                                                     .arg(image.whole ? QStringLiteral("other data")
                                                                      : image.problem)));
        }
    }
    JoinCheck check;
    check.sound = true;
    return check;
}

}  // namespace

JoinOutcome JoinPages(InputDoor& input, const std::vector<JoinSource>& pages,
                      const QString& outPath) {
    if (!input.ok()) {
        JoinOutcome outcome;
        outcome.error = input.error();
        return outcome;
    }
    if (pages.empty()) {
        JoinOutcome outcome;
        outcome.error = QStringLiteral("no pages to join");
        return outcome;
    }
    try {
        return Join(input, pages, outPath);
    } catch (const std::bad_alloc&) {
        ::unlink(posix::Native(outPath).constData());
        JoinOutcome outcome;
        outcome.error = QStringLiteral("not enough memory");
        return outcome;
    }
}

JoinCheck CheckJoinedFile(const QString& joinedPath, const std::vector<JoinSource>& pages,
                          const CancelToken* cancel, std::function<void()> yield) {
    try {
        return Check(joinedPath, pages, cancel, yield);
    } catch (const std::bad_alloc&) {
        return Bad(1, QStringLiteral("not enough memory to check it"));
    }
}

}  // namespace folioshear::tiff
