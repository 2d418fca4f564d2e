#include "core/tiff/quietopen.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/fs/paths.h"
#include "core/platform/posixfs.h"
#include "core/tiff/byteranges.h"
#include "core/tiff/rawfile.h"
#include "core/tiff/tagpolicy.h"

namespace folioshear::tiff {
namespace {

// Counts an error and keeps its text. Called from inside libtiff's C code too: no exception
// passes through it, and a text that cannot be kept for want of memory is still counted.
void KeepMessage(LibtiffMessages* messages, const char* module, const char* text) noexcept {
    ++messages->errorCount;
    // Only the first few are ever shown; a hostile file can make libtiff complain about
    // every one of thousands of entries.
    if (messages->errors.size() >= 16) return;
    try {
        QString message = QString::fromLocal8Bit(text);
        if (module && *module)
            message = QString::fromLocal8Bit(module) + QStringLiteral(": ") + message;
        messages->errors.append(message);
    } catch (...) {
    }
}

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strncmp(text, "Warning", 7) == 0) return 1;
    KeepMessage(static_cast<LibtiffMessages*>(user), module, text);
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

}  // namespace

TiffHandle OpenQuietly(const QString& path, const char* mode, LibtiffMessages* messages) {
    const QByteArray native = QFile::encodeName(path);
    // The file is opened here, not by libtiff, whose open would wait for a pipe's writer; the
    // failure reads as libtiff's own would.
    const auto refuse = [&](const QString& why) {
        KeepMessage(messages, "TIFFOpen", (native + ": " + why.toLocal8Bit()).constData());
        return TiffHandle();
    };
    if (mode[0] != 'r') return refuse(QStringLiteral("only reading is supported"));
    posix::OpenedFile file = posix::OpenRegularFile(native);
    if (file.notRegular) return refuse(kNotRegularFileReason);
    if (!file.isOpen()) return refuse(posix::ErrnoText(file.error));
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return refuse(posix::ErrnoText(ENOMEM));
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
    TIFF* tif = TIFFFdOpenExt(file.fd.get(), native.constData(), mode, options);
    TIFFOpenOptionsFree(options);
    // The handle closes the descriptor from now on; a failed open leaves it to its owner.
    if (tif) file.fd.release();
    return TiffHandle(tif);
}

bool ShapesTheImage(uint16_t tag) {
    if (IsImageLayoutTag(tag)) return true;
    switch (tag) {
        case TIFFTAG_SUBFILETYPE:
        case TIFFTAG_OSUBFILETYPE:
        case TIFFTAG_ORIENTATION:
        case TIFFTAG_MINSAMPLEVALUE:
        case TIFFTAG_MAXSAMPLEVALUE:
        case TIFFTAG_TRANSFERFUNCTION:
        case TIFFTAG_COLORMAP:
        case TIFFTAG_SMINSAMPLEVALUE:
        case TIFFTAG_SMAXSAMPLEVALUE:
        case TIFFTAG_YCBCRSUBSAMPLING:
        case TIFFTAG_REFERENCEBLACKWHITE:
            return true;
        default:
            return false;
    }
}

// The file as libtiff reads it: every byte, but those of the expected directory's large
// values that do not shape the image.
class ScreenedTiff::Source {
  public:
    RawFile file;
    uint64_t position = 0;
    ByteRanges left;  // the values left out
    ByteRanges kept;  // what is read whatever a value claims: header, directory, shaping values
    uint64_t expected = 0;
    uint64_t next = 0;  // the expected directory's next one, 0 when unknown
    // The header's pointer to the first directory as libtiff reads it, in the file's byte
    // order; empty when it is the file's own.
    unsigned char first[8] = {};
    bool firstGiven = false;

    void GiveFirst(uint64_t offset) {
        file.PutNumber(first, file.inlineBytes(), offset);
        firstGiven = true;
    }

    void Expect(uint64_t offset) {
        left.Clear();
        kept.Clear();
        expected = offset;
        next = 0;
        const RawDirectory dir = ReadDirectory(file, offset);
        if (dir.ok) {
            next = dir.next;
            kept.Add(0, file.headerBytes());
            kept.Add(dir.offset, dir.end);
            for (const RawEntry& e : dir.entries) {
                // A value claimed past the end is left to libtiff: it cannot read it either.
                if (!e.sized || e.isInline || e.valueAt >= file.size()) continue;
                const uint64_t end = e.valueAt + std::min(e.bytes, file.size() - e.valueAt);
                if (ShapesTheImage(e.tag)) {
                    kept.Add(e.valueAt, end);
                } else if (e.bytes > kScreenAbove) {
                    left.Add(e.valueAt, end);
                }
            }
        }
        left.Seal();
        kept.Seal();
    }

    tmsize_t Read(void* data, tmsize_t size) {
        if (size <= 0) return 0;
        const uint64_t from = position;
        if (from > file.size()) return 0;
        const uint64_t n = std::min(uint64_t(size), file.size() - from);
        if (n == 0) return 0;
        if (left.HeldByOne(from, from + n) && !kept.Touches(from, from + n)) return 0;
        auto* p = static_cast<char*>(data);
        uint64_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(file.fd(), p + done, size_t(std::min<uint64_t>(n - done, 1u << 30)),
                        off_t(from + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += uint64_t(got);
        }
        if (firstGiven) {
            // The header's pointer, where the read holds any byte of it.
            const uint64_t at = file.headerPointerAt();
            for (uint64_t k = 0; k < uint64_t(file.inlineBytes()); ++k) {
                if (at + k >= from && at + k < from + done) p[at + k - from] = char(first[k]);
            }
        }
        position += done;
        return tmsize_t(done);
    }

    toff_t Seek(toff_t offset, int whence) {
        uint64_t base = 0;
        if (whence == SEEK_CUR)
            base = position;
        else if (whence == SEEK_END)
            base = file.size();
        else if (whence != SEEK_SET)
            return toff_t(-1);
        if (offset > UINT64_MAX - base) return toff_t(-1);
        position = base + offset;
        return position;
    }
};

namespace {

tmsize_t ScreenRead(thandle_t h, void* data, tmsize_t size) {
    return static_cast<ScreenedTiff::Source*>(h)->Read(data, size);
}
tmsize_t ScreenWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
toff_t ScreenSeek(thandle_t h, toff_t offset, int whence) {
    return static_cast<ScreenedTiff::Source*>(h)->Seek(offset, whence);
}
int ScreenClose(thandle_t) {
    return 0;
}
toff_t ScreenSize(thandle_t h) {
    return static_cast<ScreenedTiff::Source*>(h)->file.size();
}
int ScreenMap(thandle_t, void**, toff_t*) {
    return 0;
}
void ScreenUnmap(thandle_t, void*, toff_t) {}

}  // namespace

ScreenedTiff::ScreenedTiff(const QString& path, const char* mode, LibtiffMessages* messages)
    : source_(std::make_unique<Source>()) {
    const QByteArray native = QFile::encodeName(path);
    const auto refuse = [&](const QString& why) {
        KeepMessage(messages, "TIFFOpen", (native + ": " + why.toLocal8Bit()).constData());
    };
    if (mode[0] != 'r') {
        refuse(QStringLiteral("only reading is supported"));
        return;
    }
    source_->file = RawFile::Open(path);
    if (source_->file.fd() < 0) {
        const posix::OpenedFile opened = posix::OpenRegularFile(native);
        if (opened.notRegular) {
            refuse(kNotRegularFileReason);
        } else if (!opened.isOpen()) {
            refuse(posix::ErrnoText(opened.error));
        } else {
            // There now, though not a moment ago: read as ever.
            tif_ = OpenQuietly(path, mode, messages);
        }
        return;
    }
    Start(native, mode, messages);
}

ScreenedTiff::ScreenedTiff(const RawFile& file, const QString& name, const char* mode,
                           LibtiffMessages* messages, uint64_t firstDirectory)
    : source_(std::make_unique<Source>()) {
    const QByteArray native = QFile::encodeName(name);
    if (mode[0] != 'r' || !file.ok()) {
        const QByteArray why =
            mode[0] != 'r' ? QByteArray("only reading is supported") : file.error().toLocal8Bit();
        KeepMessage(messages, "TIFFOpen", (native + ": " + why).constData());
        return;
    }
    source_->file = file.Duplicate();
    if (!source_->file.ok()) {
        KeepMessage(messages, "TIFFOpen",
                    (native + ": " + source_->file.error().toLocal8Bit()).constData());
        return;
    }
    if (firstDirectory != 0 && firstDirectory != source_->file.firstDirectory())
        source_->GiveFirst(firstDirectory);
    Start(native, mode, messages);
}

void ScreenedTiff::Start(const QByteArray& native, const char* mode, LibtiffMessages* messages) {
    const auto refuse = [&](const QString& why) {
        KeepMessage(messages, "TIFFOpen", (native + ": " + why.toLocal8Bit()).constData());
    };
    // A file that opens but is no TIFF file is libtiff's to name, as ever, unscreened.
    if (source_->file.ok())
        source_->Expect(source_->firstGiven
                            ? source_->file.Number(source_->first, source_->file.inlineBytes())
                            : source_->file.firstDirectory());
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        refuse(posix::ErrnoText(ENOMEM));
        return;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
    // Never mapped: a mapped file counts as the program's memory, page by page read.
    QByteArray modeNoMap(mode);
    if (!modeNoMap.contains('m')) modeNoMap += 'm';
    tif_.reset(TIFFClientOpenExt(native.constData(), modeNoMap.constData(), source_.get(),
                                 ScreenRead, ScreenWrite, ScreenSeek, ScreenClose, ScreenSize,
                                 ScreenMap, ScreenUnmap, options));
    TIFFOpenOptionsFree(options);
}

ScreenedTiff::~ScreenedTiff() = default;

void ScreenedTiff::Expect(uint64_t offset) {
    if (source_->file.ok()) source_->Expect(offset);
}

void ScreenedTiff::StopScreening() {
    source_->left.Clear();
    source_->kept.Clear();
    source_->left.Seal();
    source_->kept.Seal();
}

void ScreenedTiff::ExpectNext() {
    if (!tif_ || !source_->file.ok()) return;
    const uint64_t current = TIFFCurrentDirOffset(tif_.get());
    if (current != source_->expected) source_->Expect(current);
    source_->Expect(source_->next);
}

bool EachPieceInside(TIFF* tif, uint32_t pieces, uint64_t size,
                     const std::function<void(uint64_t, uint64_t)>& each) {
    for (uint32_t i = 0; i < pieces; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
        const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &error);
        if (error || offset == 0 || count == 0 || offset > size || count > size - offset)
            return false;
        if (each) each(offset, offset + count);
    }
    return true;
}

}  // namespace folioshear::tiff
