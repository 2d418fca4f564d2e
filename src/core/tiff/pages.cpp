#include "core/tiff/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "core/fs/paths.h"
#include "core/platform/posixfs.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/quietopen.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/tagtypes.h"

namespace folioshear::tiff {

namespace {

// libtiff registers each tag it does not know on its own as it meets it, and sorts its
// whole table of tags every time: a directory of thousands of private tags costs it
// seconds. The page check tells libtiff about all of them at once, before it reads the
// directory, through its tag extender.
constexpr size_t kRegisterFrom = 32;

thread_local const RawFile* registering = nullptr;
TIFFExtendProc previousExtender = nullptr;

// libtiff keeps the name pointers of registered tags for as long as the handle lives. Pages
// are checked on more than one thread (a run's worker, the landing's whole copies).
const char* NameOfUnknown(uint16_t tag) {
    static std::mutex mutex;
    static std::unordered_map<uint16_t, QByteArray> names;
    const std::lock_guard<std::mutex> lock(mutex);
    QByteArray& name = names[tag];
    if (name.isEmpty()) name = "tag " + QByteArray::number(tag);
    return name.constData();
}

void RegisterUnknownTags(TIFF* tif, const RawFile* file);

// Called from inside libtiff's C code: no exception may pass through it. Without memory for
// the list, libtiff registers the tags one by one itself, as it always could.
void RegisterDirectoryTags(TIFF* tif) {
    if (previousExtender) previousExtender(tif);
    const RawFile* file = registering;
    if (!file) return;
    registering = nullptr;  // the handle's first directory only
    try {
        RegisterUnknownTags(tif, file);
    } catch (...) {
    }
}

void RegisterUnknownTags(TIFF* tif, const RawFile* file) {
    const RawDirectory dir = ReadDirectory(*file, TIFFCurrentDirOffset(tif));
    if (!dir.ok) return;
    std::vector<TIFFFieldInfo> unknown;
    std::unordered_set<uint16_t> seen;
    for (const RawEntry& e : dir.entries) {
        if (TypeWidth(e.type) == 0 || IsOffsetType(e.type)) continue;
        if (!seen.insert(e.tag).second || TIFFFindField(tif, e.tag, TIFF_ANY)) continue;
        TIFFFieldInfo info{};
        info.field_tag = e.tag;
        info.field_readcount = TIFF_VARIABLE2;
        info.field_writecount = TIFF_VARIABLE2;
        info.field_type = TIFFDataType(e.type);
        info.field_bit = FIELD_CUSTOM;
        info.field_oktochange = 1;
        info.field_passcount = 1;
        info.field_name = const_cast<char*>(NameOfUnknown(e.tag));
        unknown.push_back(info);
    }
    if (unknown.size() >= kRegisterFrom)
        TIFFMergeFieldInfo(tif, unknown.data(), uint32_t(unknown.size()));
}

// Installed as the library loads, before any thread of the program opens a TIFF file:
// libtiff reads its extender on every open.
const bool kExtenderInstalled = [] {
    previousExtender = TIFFSetTagExtender(RegisterDirectoryTags);
    return true;
}();

// Opens a page for the check through its door, with its unknown tags registered in one call
// when the page is given raw.
std::unique_ptr<ScreenedTiff> OpenPage(const InputDoor& page, const RawFile* raw,
                                       LibtiffMessages* messages) {
    Q_UNUSED(kExtenderInstalled);
    registering = raw && raw->ok() ? raw : nullptr;
    auto tif = page.OpenLibtiff(0, messages, "r");
    registering = nullptr;
    return tif;
}

}  // namespace

InputInventory CountInputPages(const QString& path) {
    return CountInputPages(InputDoor::Open(path));
}

namespace {

// Past a page libtiff cannot read, the chain goes on as the raw reader reads it. `from` is the
// last page read; the page its next pointer names is counted (and kept by where it lies when
// its directory reads raw), and so is each one after it that libtiff cannot open either.
// Answers libtiff opened at the first page after them that it reads, or null where the chain
// ends, leads back to a page met already, or the run is stopped.
std::unique_ptr<ScreenedTiff> WalkPastDamage(const InputDoor& input, uint64_t from,
                                             InputInventory& inventory,
                                             std::unordered_set<uint64_t>& seen,
                                             LibtiffMessages& messages) {
    const RawDirectory last = ReadDirectory(input.file(), from);
    uint64_t at = last.ok ? last.next : 0;
    for (;;) {
        if (seen.count(at) > 0) return nullptr;
        const RawDirectory damaged = at == 0 ? RawDirectory() : ReadDirectory(input.file(), at);
        ++inventory.pages;
        if (!damaged.ok) return nullptr;
        seen.insert(at);
        inventory.directories.push_back(at);
        at = damaged.next;
        if (at == 0 || seen.count(at) > 0) return nullptr;
        if (!input.Step()) {
            inventory.incomplete = true;
            return nullptr;
        }
        const int errorsBefore = messages.errorCount;
        std::unique_ptr<ScreenedTiff> tif = input.OpenLibtiff(at, &messages, "rD");
        if (tif && messages.errorCount == errorsBefore) return tif;
    }
}

}  // namespace

InputInventory CountInputPages(const InputDoor& input) {
    InputInventory inventory;
    LibtiffMessages messages;
    try {
        // "D": the strip tables are not loaded, since counting needs none of them.
        // Screened: the count needs no value of a tag that does not shape the image.
        std::unique_ptr<ScreenedTiff> screened = input.OpenLibtiff(0, &messages, "rD");
        if (!screened) {
            inventory.error = messages.First();
            return inventory;
        }
        // Every page met, once the walk has gone past one libtiff cannot read: libtiff opened
        // again after it knows nothing of the pages before it.
        std::unordered_set<uint64_t> seen;
        bool resumed = false;
        while (screened) {
            ScreenedTiff& tif = *screened;
            std::unique_ptr<ScreenedTiff> after;
            // libtiff itself never reads a directory twice: a chain that leads back ends the
            // walk.
            for (;;) {
                const uint64_t offset = TIFFCurrentDirOffset(tif.get());
                if (resumed && !seen.insert(offset).second) break;
                ++inventory.pages;
                inventory.directories.push_back(offset);
                if (TIFFLastDirectory(tif.get())) break;
                if (!input.Step()) {
                    inventory.incomplete = true;
                    break;
                }
                const int errorsBefore = messages.errorCount;
                tif.ExpectNext();
                if (!TIFFReadDirectory(tif.get())) {
                    // A chain that leads back to a page already read is only a warning to
                    // libtiff (and to the tool): the pages are all there. Any other failure is
                    // a page the chain names that cannot be read: one the file holds, and the
                    // pages after it are the file's too.
                    if (messages.errorCount > errorsBefore) {
                        if (!inventory.damaged)
                            inventory.error = messages.errors.value(errorsBefore, messages.First());
                        inventory.damaged = true;
                        if (!resumed)
                            seen.insert(inventory.directories.begin(), inventory.directories.end());
                        resumed = true;
                        after = WalkPastDamage(input, offset, inventory, seen, messages);
                    }
                    break;
                }
            }
            screened = std::move(after);
        }
    } catch (const std::bad_alloc&) {
        inventory.damaged = true;
        inventory.incomplete = true;
        inventory.error = QStringLiteral("not enough memory to count its pages");
    }
    if (inventory.damaged && inventory.error.isEmpty()) inventory.error = messages.First();
    return inventory;
}

QString LibtiffNameOf(const QString& path) {
    constexpr qsizetype kNamedBytes = 100;
    const QByteArray native = posix::Native(path);
    return native.size() <= kNamedBytes ? path : QFile::decodeName(native.left(kNamedBytes));
}

QString NoPagesReason(const QString& path, const InputInventory& inventory) {
    const QByteArray native = posix::Native(path);
    int error = 0;
    switch (posix::KindOfPath(native, &error)) {
        case posix::PathKind::Missing:
            return UnreachableFileReason(error);
        case posix::PathKind::Folder:
            return QStringLiteral("a folder, not a file");
        case posix::PathKind::NotRegular:
            return kNotRegularFileReason;
        case posix::PathKind::Regular:
            break;
    }
    const posix::OpenedFile file = posix::OpenRegularFile(native);
    if (file.notRegular) return kNotRegularFileReason;
    if (!file.isOpen()) return UnreachableFileReason(file.error);
    unsigned char head[4] = {};
    const bool tiff =
        ::pread(file.fd.get(), head, sizeof head, 0) == ssize_t(sizeof head) &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
    if (!tiff) return QStringLiteral("not a TIFF file");
    return QStringLiteral("damaged: %1")
        .arg(inventory.error.isEmpty() ? QStringLiteral("no page can be read") : inventory.error);
}

namespace {

// The directory libtiff has read is whole: its strips or tiles lie inside the file.
PageCheck CheckDirectory(TIFF* tif, const LibtiffMessages& messages) {
    PageCheck check;
    const uint32_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (pieces == 0) {
        check.problem = QStringLiteral("the page has no image data");
        return check;
    }
    // The size libtiff found when it opened the file: no second look at the path.
    const uint64_t size = static_cast<uint64_t>(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
    if (!EachPieceInside(tif, pieces, size, {})) {
        check.problem = QStringLiteral("the page's image data is cut short");
        return check;
    }
    if (messages.errorCount > 0) {
        check.problem = messages.First();
        return check;
    }
    check.whole = true;
    return check;
}

}  // namespace

PageCheck CheckPage(const QString& path, const RawFile* raw) {
    LibtiffMessages messages;
    const InputDoor page = InputDoor::Open(path);
    const std::unique_ptr<ScreenedTiff> tif = OpenPage(page, raw, &messages);
    if (!tif || messages.errorCount > 0) {
        PageCheck check;
        check.problem = messages.errors.isEmpty() ? QStringLiteral("the page cannot be read")
                                                  : messages.First();
        return check;
    }
    return CheckDirectory(tif->get(), messages);
}

PageCheck CheckInputPageData(const InputDoor& input, uint64_t directory) {
    LibtiffMessages messages;
    const std::unique_ptr<ScreenedTiff> tif = input.OpenLibtiff(directory, &messages);
    if (!tif) {
        return PageCheck{false, messages.errors.isEmpty()
                                    ? QStringLiteral("the page cannot be read")
                                    : messages.First()};
    }
    // Only where the data lies: a complaint about a value is the tool's to live with.
    return CheckDirectory(tif->get(), LibtiffMessages());
}

PageCheck CheckSubImages(const QString& path, const std::vector<uint64_t>& offsets) {
    LibtiffMessages messages;
    const InputDoor page = InputDoor::Open(path);
    for (uint64_t offset : offsets) {
        const std::unique_ptr<ScreenedTiff> tif = page.OpenLibtiff(offset, &messages);
        if (!tif || messages.errorCount > 0) {
            return PageCheck{false, messages.errors.isEmpty()
                                        ? QStringLiteral("a sub-image cannot be read")
                                        : messages.First()};
        }
        const PageCheck check = CheckDirectory(tif->get(), messages);
        if (!check.whole) return check;
    }
    return PageCheck{true, QString()};
}

}  // namespace folioshear::tiff
