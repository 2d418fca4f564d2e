/*
 * Answers questions about TIFF tags: which ones describe an image's layout or structure, which
 * depend on that structure, which tag points to each kind of sub-directory, and how a tag is named
 * in messages. Names come from libtiff's own field tables, through three handles that write
 * nowhere. The handles are built once, on first use, and shared behind a lock.
 */
#include "core/tiff/tagpolicy.h"

#include <tiffio.h>

#include <cstdarg>
#include <mutex>

namespace folioshear::tiff {

namespace {

// The Interoperability directory inside EXIF.
constexpr uint16_t kInteroperabilityTag = 40965;

// Handles that only answer questions about libtiff's tag definitions: one for the page's
// own directory, one for EXIF, one for GPS. They write to nowhere.
class Definitions {
  public:
    // A handle that cannot be opened, or cannot take its EXIF or GPS definitions, is left null;
    // Find then answers null for that kind, and TagName falls back to a number.
    Definitions() {
        main_ = OpenNowhere();
        exif_ = OpenNowhere();
        gps_ = OpenNowhere();
        // Both return 0 on success.
        if (exif_ && TIFFCreateEXIFDirectory(exif_) != 0) Close(exif_);
        if (gps_ && TIFFCreateGPSDirectory(gps_) != 0) Close(gps_);
    }
    ~Definitions() {
        Close(main_);
        Close(exif_);
        Close(gps_);
    }
    Definitions(const Definitions&) = delete;
    Definitions& operator=(const Definitions&) = delete;

    // libtiff remembers the last field it found in the handle: one caller at a time (a
    // run's worker puts tags back while the command line names others).
    const TIFFField* Find(DirKind kind, uint16_t tag) const {
        // Interoperability has no handle, so its tags are never found here. The handles do not
        // change after construction, so choosing one needs no lock.
        TIFF* tif = kind == DirKind::Main   ? main_
                    : kind == DirKind::Exif ? exif_
                    : kind == DirKind::Gps  ? gps_
                                            : nullptr;
        const std::lock_guard<std::mutex> lock(mutex_);
        return tif ? TIFFFindField(tif, tag, TIFF_ANY) : nullptr;
    }

  private:
    // These callbacks keep a handle opened for writing away from any file: reads give nothing,
    // each write reports all its bytes taken and drops them, seeks land where asked, and the size
    // is 0.
    static tmsize_t NoRead(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t Swallow(thandle_t, void*, tmsize_t size) { return size; }
    static toff_t Seek(thandle_t, toff_t offset, int) { return offset; }
    static int NoClose(thandle_t) { return 0; }
    static toff_t NoSize(thandle_t) { return 0; }
    // Returning 1 marks each error or warning as handled, so looking up tags prints nothing.
    static int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    static TIFF* OpenNowhere() {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) return nullptr;
        TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
        TIFF* tif = TIFFClientOpenExt("definitions", "wm", nullptr, NoRead, Swallow, Seek, NoClose,
                                      NoSize, nullptr, nullptr, options);
        // The options are freed on both paths, whether or not the open succeeded.
        TIFFOpenOptionsFree(options);
        return tif;
    }
    // Takes the pointer by reference so the member is reset to null; Find then treats that kind as
    // unknown.
    static void Close(TIFF*& tif) {
        if (tif) TIFFCleanup(tif);
        tif = nullptr;
    }

    mutable std::mutex mutex_;
    TIFF* main_ = nullptr;
    TIFF* exif_ = nullptr;
    TIFF* gps_ = nullptr;
};

// A function-local static, built on the first call and then shared by every caller.
const Definitions& Known() {
    static const Definitions definitions;
    return definitions;
}

}  // namespace

bool IsImageLayoutTag(uint16_t tag) {
    switch (tag) {
        case TIFFTAG_IMAGEWIDTH:
        case TIFFTAG_IMAGELENGTH:
        case TIFFTAG_BITSPERSAMPLE:
        case TIFFTAG_COMPRESSION:
        case TIFFTAG_PHOTOMETRIC:
        case TIFFTAG_FILLORDER:
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_SAMPLESPERPIXEL:
        case TIFFTAG_ROWSPERSTRIP:
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_PLANARCONFIG:
        case TIFFTAG_PREDICTOR:
        case TIFFTAG_TILEWIDTH:
        case TIFFTAG_TILELENGTH:
        case TIFFTAG_TILEOFFSETS:
        case TIFFTAG_TILEBYTECOUNTS:
        case TIFFTAG_EXTRASAMPLES:
        case TIFFTAG_SAMPLEFORMAT:
        case TIFFTAG_MATTEING:
        case TIFFTAG_DATATYPE:
        case TIFFTAG_IMAGEDEPTH:
        case TIFFTAG_TILEDEPTH:
            return true;
        default:
            return false;
    }
}

// Adds the tags that hold data offsets or coding parameters tied to the layout. For example, tag
// 513 falls in the old-style JPEG range of 512 to 521.
bool IsStructureTag(uint16_t tag) {
    if (IsImageLayoutTag(tag)) return true;
    switch (tag) {
        case TIFFTAG_FREEOFFSETS:
        case TIFFTAG_FREEBYTECOUNTS:
        case TIFFTAG_T4OPTIONS:
        case TIFFTAG_T6OPTIONS:
        case TIFFTAG_SUBIFD:
        case TIFFTAG_JPEGTABLES:
        case 400:  // GlobalParametersIFD
            return true;
        default:
            // Old-style JPEG: process, offsets and tables.
            return tag >= TIFFTAG_JPEGPROC && tag <= TIFFTAG_JPEGACTABLES;
    }
}

// Tags whose values only make sense for one sample layout or colour model, such as a ColorMap
// whose length follows BitsPerSample.
bool DependsOnStructure(uint16_t tag) {
    switch (tag) {
        case TIFFTAG_MINSAMPLEVALUE:
        case TIFFTAG_MAXSAMPLEVALUE:
        case TIFFTAG_TRANSFERFUNCTION:
        case TIFFTAG_COLORMAP:
        case TIFFTAG_HALFTONEHINTS:
        case TIFFTAG_INKSET:
        case TIFFTAG_INKNAMES:
        case TIFFTAG_NUMBEROFINKS:
        case TIFFTAG_DOTRANGE:
        case TIFFTAG_SMINSAMPLEVALUE:
        case TIFFTAG_SMAXSAMPLEVALUE:
        case 342:  // TransferRange
        case TIFFTAG_YCBCRCOEFFICIENTS:
        case TIFFTAG_YCBCRSUBSAMPLING:
        case TIFFTAG_YCBCRPOSITIONING:
        case TIFFTAG_REFERENCEBLACKWHITE:
            return true;
        default:
            return false;
    }
}

// The main directory is reached through no tag, so 0 stands for none.
uint16_t PointerTagOf(DirKind kind) {
    switch (kind) {
        case DirKind::Exif:
            return TIFFTAG_EXIFIFD;
        case DirKind::Gps:
            return TIFFTAG_GPSIFD;
        case DirKind::Interoperability:
            return kInteroperabilityTag;
        case DirKind::Main:
            break;
    }
    return 0;
}

// The two fixed names win over libtiff's tables. For example, tag 40965 in EXIF gives "EXIF
// InteroperabilityIFD", and tag 1 in Interoperability is found nowhere, giving "Interoperability
// Tag 1".
QString TagName(DirKind kind, uint16_t tag) {
    QString name;
    if (kind == DirKind::Main && tag == TIFFTAG_SUBIFD) name = QStringLiteral("SubIFDs");
    if (tag == kInteroperabilityTag && kind != DirKind::Interoperability)
        name = QStringLiteral("InteroperabilityIFD");
    if (name.isEmpty()) {
        if (const TIFFField* field = Known().Find(kind, tag)) {
            // An empty name from libtiff counts as no name.
            if (const char* text = TIFFFieldName(field); text && *text)
                name = QString::fromLatin1(text);
        }
    }
    if (name.isEmpty()) name = QStringLiteral("Tag %1").arg(tag);
    switch (kind) {
        case DirKind::Exif:
            return QStringLiteral("EXIF ") + name;
        case DirKind::Gps:
            return QStringLiteral("GPS ") + name;
        case DirKind::Interoperability:
            return QStringLiteral("Interoperability ") + name;
        case DirKind::Main:
            break;
    }
    return name;
}

// Asks only the main directory's table, so a tag defined only for EXIF or GPS gives false.
bool LibtiffDefines(uint16_t tag) {
    return Known().Find(DirKind::Main, tag) != nullptr;
}

// The reason is added in parentheses only when it is not empty.
QString TagNotKeptText(const TagNotKept& tag) {
    QString name = TagName(tag.directory, tag.tag);
    if (!tag.reason.isEmpty()) name += QStringLiteral(" (%1)").arg(tag.reason);
    return name;
}

// Fixed lowercase keys; the empty string after the switch covers a value outside the enum.
QString DirKindKey(DirKind kind) {
    switch (kind) {
        case DirKind::Main:
            return QStringLiteral("main");
        case DirKind::Exif:
            return QStringLiteral("exif");
        case DirKind::Gps:
            return QStringLiteral("gps");
        case DirKind::Interoperability:
            return QStringLiteral("interoperability");
    }
    return QString();
}

}  // namespace folioshear::tiff
