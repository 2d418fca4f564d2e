#include "core/fs/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/cancel.h"
#include "core/eventloop.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/platform/posixfs.h"

namespace folioshear {
namespace {

using posix::ErrnoText;
using posix::FileId;
using posix::FileIdHash;
using posix::FileIdOf;
using posix::FolderReader;
using posix::HasHiddenName;

// The listing codes that make the scan drop a folder from its list.
constexpr int kPermissionDenied = 70;
constexpr int kPathNotFound = 76;
constexpr int kOtherListingFault = 0;

int ListingCode(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return kPermissionDenied;
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return kPathNotFound;
        default:
            return kOtherListingFault;
    }
}

// Decodes a name as the file system stores it. False when its bytes are not valid UTF-8:
// such a name has no faithful text form, so nothing could open it again by that text.
bool DecodeName(QByteArrayView bytes, QString& name) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        name = QString::fromLatin1(bytes);
        return true;
    }
    // Stateless: a sequence cut short at the end is an error too. ConvertInitialBom: a name
    // may begin with U+FEFF and must keep it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    name = decoder.decode(bytes);
    return !decoder.hasError();
}

// Ascending, letter case ignored; names that differ only in case keep a fixed order.
bool NameLess(const QString& a, const QString& b) {
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
}

bool IsDriveRoot(const QString& folder) {
    return !folder.isEmpty() &&
           std::all_of(folder.cbegin(), folder.cend(), [](QChar c) { return c == kSeparator; });
}

// Hidden system folders, compared as whole values: another bit set means "not one of them".
bool IsHiddenSystemFolder(int value) {
    constexpr int kHiddenSystem = attribute::kHidden | attribute::kSystem | attribute::kDirectory;
    return value == kHiddenSystem || value == (kHiddenSystem | attribute::kAlias);
}

// A folder that the scan leaves out for its attributes (a drive root never). Only a hidden
// name can give a hidden system value, so other folders need no look-up.
bool IsLeftOutForAttributes(const QString& folder) {
    return !IsDriveRoot(folder) && HasHiddenName(folder) &&
           IsHiddenSystemFolder(AttributesOf(folder));
}

// -- wildcard matching --

char16_t Fold(char16_t c) {
    return QChar::toCaseFolded(c);
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// "*" any run, "?" one character, everything else itself with letter case ignored. The
// pattern comes folded already. Not QRegularExpression::wildcardToRegularExpression: it
// reads "[...]" as a set, and "[" is an ordinary character in a file name here.
bool WildcardMatch(QStringView pattern, QStringView name) {
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starAt = -1;   // pattern position after the last "*"
    qsizetype resumeAt = 0;  // name position that "*" takes up to, on a retry
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starAt = ++p;
            resumeAt = n;
            continue;
        }
        if (p < pattern.size()) {
            const char16_t c = name[n].unicode();
            if (pattern[p] == u'?') {
                // One character: both halves of a surrogate pair.
                n += (IsHighSurrogate(c) && n + 1 < name.size() &&
                      IsLowSurrogate(name[n + 1].unicode()))
                         ? 2
                         : 1;
                ++p;
                continue;
            }
            if (pattern[p].unicode() == Fold(c)) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starAt < 0) return false;
        p = starAt;
        n = ++resumeAt;
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

class NamePattern {
  public:
    explicit NamePattern(const QString& pattern) : folded_(pattern.toCaseFolded()) {
        // "x.*" also takes a name without a dot ("*.*" takes every name).
        dotStarOptional_ = folded_.endsWith(QStringLiteral(".*"));
        const qsizetype dot = folded_.lastIndexOf(u'.');
        threeLetterExtension_ = dot >= 0 && folded_.size() - dot - 1 == 3;
    }

    bool Matches(QStringView name) const {
        if (WildcardMatch(folded_, name)) return true;
        if (dotStarOptional_ && WildcardMatch(QStringView(folded_).chopped(2), name)) return true;
        if (threeLetterExtension_) {
            // "*.tif" finds "a.tiff": the name with its extension cut to three characters.
            const qsizetype dot = name.lastIndexOf(u'.');
            if (dot >= 0 && name.size() - dot - 1 > 3) {
                return WildcardMatch(folded_, name.left(dot + 4));
            }
        }
        return false;
    }

  private:
    QString folded_;
    bool dotStarOptional_ = false;
    bool threeLetterExtension_ = false;
};

// Collects the names of one folder's matching existing files while its entries are read,
// in the one pass over the folder. An existing file is a regular file (links followed):
// IsExistingFile's answer, found from the entry's kind, so a plain file costs no look-up.
class FileCollector {
  public:
    // keepNotUtf8: a file name that is not UTF-8 is taken as DecodeFileName gives it, under
    // the same rules as any other, instead of being left out.
    FileCollector(const NamePattern& pattern, const QByteArray& nativeFolder,
                  QList<LeftOut>* leftOut = nullptr, bool keepNotUtf8 = false)
        : pattern_(pattern),
          keepNotUtf8_(keepNotUtf8),
          // A path beyond the platform's limit could not be used by the callers.
          folderBytes_(nativeFolder.size() + (nativeFolder.endsWith('/') ? 0 : 1)),
          leftOut_(leftOut) {
        names_.reserve(100);
        if (leftOut_) {
            prefix_ = nativeFolder;
            while (prefix_.size() > 1 && prefix_.endsWith('/')) prefix_.chop(1);
            if (!prefix_.endsWith('/')) prefix_.append('/');
        }
    }

    // One entry of the folder; followed is its status with links followed, when known.
    void Offer(int folderFd, const char* bytes, qsizetype length, unsigned char kind,
               const struct stat* followed = nullptr) {
        // Folders, pipes, sockets and devices are never files.
        if (kind != DT_REG && kind != DT_LNK && kind != DT_UNKNOWN) {
            if (leftOut_ && kind != DT_DIR) Leave(bytes, length, kNotRegularReason);
            return;
        }
        if (folderBytes_ + length >= kPathMax) {
            if (leftOut_) Leave(bytes, length, kPathTooLongReason);
            return;
        }
        if (!DecodeName(QByteArrayView(bytes, length), name_)) {
            if (keepNotUtf8_) {
                name_ = DecodeFileName(QByteArrayView(bytes, length));
            } else {
                if (leftOut_) Leave(bytes, length, kNotUtf8NameReason);
                return;
            }
        }
        if (!pattern_.Matches(name_)) return;
        if (kind != DT_REG) {
            struct stat info;
            if (!followed) {
                if (::fstatat(folderFd, bytes, &info, 0) != 0) {
                    if (leftOut_) Leave(bytes, length, UnreachableFileReason(errno));
                    return;
                }
                followed = &info;
            }
            if (!S_ISREG(followed->st_mode)) {
                // A link to a folder is the scan's, not a file left out.
                if (leftOut_ && !S_ISDIR(followed->st_mode))
                    Leave(bytes, length, kNotRegularReason);
                return;
            }
        }
        names_.append(std::move(name_));
    }

    // A link whose target could not be looked up (the caller tried): said when it is a name
    // the pattern takes.
    void OfferBroken(const char* bytes, qsizetype length, int error) {
        if (leftOut_) Leave(bytes, length, UnreachableFileReason(error));
    }

    QStringList TakeSorted() {
        std::sort(names_.begin(), names_.end(), NameLess);
        return std::move(names_);
    }

  private:
    // Names only what the caller's rules would have taken: a name the pattern does not
    // match, or one beginning with "~", is left out by those rules. A name that is not
    // UTF-8 is matched in its nearest text, whose extension is readable.
    void Leave(const char* bytes, qsizetype length, const QString& reason) {
        const QByteArrayView name(bytes, length);
        if (name.startsWith('~') || !pattern_.Matches(QString::fromUtf8(name))) return;
        leftOut_->append(LeftOut{prefix_ + name.toByteArray(), reason});
    }

    const NamePattern& pattern_;
    bool keepNotUtf8_ = false;
    qsizetype folderBytes_;
    QList<LeftOut>* leftOut_;
    QByteArray prefix_;
    QStringList names_;
    QString name_;
};

QString CannotListText(const QString& folder, int error) {
    return QStringLiteral("Cannot list the folder %1: %2").arg(folder, ErrnoText(error));
}

// -- folder tree gathering --

// What lives for one whole scan, across its levels.
struct ScanState {
    std::unordered_set<FileId, FileIdHash> entered;
    // Entries the scan found as links (or of unknown kind): only these can lead back up.
    // The caller's own entries are not among them: a start folder is taken as chosen.
    QSet<QString> reachedThroughLink;
    // Entries whose folders this scan has listed: folders, without asking again.
    QSet<QString> listed;
    Yielder yield;
    // Set by a caller that may stop the scan (the window closing, a signal).
    const CancelToken* cancel = nullptr;
    bool Cancelled() const { return cancel && cancel->cancelled(); }
    // Set when the caller wants each listed folder's files too, gathered in the same pass.
    const NamePattern* filePattern = nullptr;
    QHash<QString, QStringList> filesOf;
    // Set when the caller wants to know what was left out and why; each folder once.
    QList<LeftOut>* leftOut = nullptr;
    QSet<QByteArray> leftOutFolders;
    GatherReport* report = nullptr;
    void LeaveFolder(const QByteArray& native, const QString& reason) {
        if (!leftOut) return;
        QByteArray path = native;
        while (path.size() > 1 && path.endsWith('/')) path.chop(1);
        if (leftOutFolders.contains(path)) return;
        leftOutFolders.insert(path);
        leftOut->append(LeftOut{path, reason});
    }
};

enum class Listing {
    Listed,
    Refused,  // the entry leaves the list
    Failed,   // the entry stays; nothing more happens to it
};

Listing ListingOutcome(int error) {
    const int code = ListingCode(error);
    return code == kPermissionDenied || code == kPathNotFound ? Listing::Refused : Listing::Failed;
}

// True when the folder's own path ends in a symbolic link that leads to one of the folders
// the path passes through: entering it would repeat the tree above.
bool LeadsToAncestor(const QString& folder, const FileId& target) {
    QString path = folder;
    while (path.size() > 1 && path.endsWith(kSeparator)) path.chop(1);
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return false;
    }
    if (!path.startsWith(kSeparator)) path = QDir::currentPath() + kSeparator + path;
    for (qsizetype end = 0; (end = path.indexOf(kSeparator, end)) >= 0; ++end) {
        const QString ancestor = end == 0 ? QString(kSeparator) : path.left(end);
        if (FileIdOf(ancestor) == target) return true;
    }
    return false;
}

struct Subfolder {
    QString name;
    QByteArray bytes;  // kept only when the caller wants to know what was left out
    bool validName = false;
    bool mayBeLink = false;  // the listing named no plain folder
};

// Why the scan does not enter the folder the reader opened, as the listing's outcome; nothing
// when it is entered, and then it is marked so.
std::optional<Listing> RefuseToEnter(const QString& folder, const QByteArray& native,
                                     const FolderReader& reader, ScanState& state) {
    if (!reader.isOpen()) {
        state.LeaveFolder(native, ErrnoText(reader.openError()));
        return ListingOutcome(reader.openError());
    }

    // A folder is entered once per scan, however many links lead to it.
    const std::optional<FileId> identity = FileIdOf(reader.fd());
    if (!identity) {
        const int error = errno;
        state.LeaveFolder(native, ErrnoText(error));
        return ListingOutcome(error);
    }
    const FileId id = *identity;
    if (state.report && state.report->notEntered == id) {
        state.report->metNotEntered = true;
        return Listing::Refused;
    }
    if (state.entered.contains(id)) return Listing::Refused;
    if (state.reachedThroughLink.contains(folder) && LeadsToAncestor(folder, id)) {
        return Listing::Refused;
    }
    state.entered.insert(id);
    return std::nullopt;
}

// Reads the folder's entries once: its subfolders (links to folders too) into subfolders, its
// files to files when the scan gathers them. 0, or the errno of the failed listing.
int ReadEntries(FolderReader& reader, std::optional<FileCollector>& files,
                std::vector<Subfolder>& subfolders, ScanState& state) {
    struct stat info;
    return reader.ForEach([&](const char* bytes, qsizetype length, unsigned char kind) {
        const struct stat* followed = nullptr;
        if (kind == DT_LNK || kind == DT_UNKNOWN) {
            // A link to a folder is a subfolder too.
            if (::fstatat(reader.fd(), bytes, &info, 0) != 0) {
                if (files) files->OfferBroken(bytes, length, errno);
                return;
            }
            followed = &info;
        }
        if (kind == DT_DIR || (followed && S_ISDIR(followed->st_mode))) {
            Subfolder subfolder;
            subfolder.validName = DecodeName(QByteArrayView(bytes, length), subfolder.name);
            subfolder.mayBeLink = kind != DT_DIR;
            if (state.leftOut) subfolder.bytes = QByteArray(bytes, length);
            subfolders.push_back(std::move(subfolder));
        } else if (files) {
            files->Offer(reader.fd(), bytes, length, kind, followed);
            state.yield();
        }
    });
}

// Appends the acceptable subfolders of folder to pending, in the order given; those with a
// name no path can hold are left out, and said when the caller asks.
void QueueSubfolders(const QString& folder, const QByteArray& native,
                     const std::vector<Subfolder>& subfolders, QStringList& pending, Guard& guard,
                     ScanState& state) {
    for (const Subfolder& subfolder : subfolders) {
        guard.Mark(120);
        state.yield();
        guard.Mark(122);
        const QString& name = subfolder.name;
        const auto leave = [&](const QString& reason) {
            QByteArray path = native;
            if (!path.endsWith('/')) path.append('/');
            state.LeaveFolder(path + subfolder.bytes, reason);
        };
        guard.Mark(124);
        if (name.size() >= kNameMax) {
            leave(kNameTooLongReason);
            continue;
        }
        guard.Mark(126);
        if (!subfolder.validName || HasBadCharacters(name)) {
            leave(subfolder.validName ? kBadFolderNameReason : kNotUtf8FolderReason);
            continue;
        }
        guard.Mark(128);
        if (name.contains(u'?')) {
            leave(kBadFolderNameReason);
            continue;
        }
        guard.Mark(130);
        if (name == u"." || name == u"..") continue;
        guard.Mark(132);
        const QString path = folder + name + kSeparator;
        guard.Mark(134);
        pending.append(path);
        if (subfolder.mayBeLink) state.reachedThroughLink.insert(path);
    }
}

// Enters one folder, opened by the caller (the reader says why it could not be): appends its
// acceptable subfolders to pending, in name order, and keeps its files when the scan gathers
// them.
Listing ListSubfolders(const QString& folder, const QByteArray& native, FolderReader& reader,
                       QStringList& pending, Guard& guard, ScanState& state) {
    guard.Mark(118);
    if (const std::optional<Listing> refused = RefuseToEnter(folder, native, reader, state)) {
        return *refused;
    }

    std::optional<FileCollector> files;
    if (state.filePattern)
        files.emplace(*state.filePattern, native, state.leftOut,
                      state.report && state.report->keepNotUtf8);
    std::vector<Subfolder> subfolders;
    if (const int error = ReadEntries(reader, files, subfolders, state); error != 0) {
        state.LeaveFolder(native, ErrnoText(error));
        return ListingOutcome(error);
    }
    state.listed.insert(folder);
    if (files) state.filesOf.insert(folder, files->TakeSorted());
    std::sort(subfolders.begin(), subfolders.end(),
              [](const Subfolder& a, const Subfolder& b) { return NameLess(a.name, b.name); });
    QueueSubfolders(folder, native, subfolders, pending, guard, state);
    return Listing::Listed;
}

// Removes the first exact occurrence of folder from the list; current is the position of the
// entry being worked on, and is moved back so that the loop goes on with its follower.
void RemoveFirstEntry(QStringList& folders, const QString& folder, qsizetype& current) {
    const qsizetype at = folders.indexOf(folder);
    if (at < 0) return;
    folders.removeAt(at);
    if (at <= current) --current;
}

void ScanLevel(QStringList& folders, bool recurse, Guard& guard, ScanState& state) {
    guard.Mark(104);
    QStringList pending;

    // First pass: list the subfolders of every entry. Until the listing trap is armed (for
    // the first folder that gets that far) a fault is reported and the next step runs; from
    // then on a fault ends the work on the current folder without a report.
    bool trapArmed = false;
    for (qsizetype i = 0; i < folders.size() && !state.Cancelled(); ++i) {
        guard.Mark(106);
        const QString folder = folders.at(i);
        const auto step = [&](int number, const auto& statement) {
            if (trapArmed) {
                guard.Mark(number);
                statement();
            } else {
                guard.Run(number, statement);
            }
        };
        try {
            bool skip = false;
            // Opening the folder answers IsFolder for every folder that can be read; only a
            // failed open needs the question asked.
            const QByteArray native = QFile::encodeName(folder);
            std::optional<FolderReader> reader;
            step(108, [&] {
                reader.emplace(native);
                skip = !reader->isOpen() && !IsFolder(folder);
            });
            if (skip && reader) state.LeaveFolder(native, ErrnoText(reader->openError()));
            if (skip || !reader) continue;
            step(110, [&] { skip = folder.size() >= kPathMax; });
            if (skip) {
                state.LeaveFolder(native, kPathTooLongReason);
                continue;
            }
            step(114, [&] { state.yield(); });
            step(116, [&] { skip = IsLeftOutForAttributes(folder); });
            if (skip) continue;
            trapArmed = true;
            if (ListSubfolders(folder, native, *reader, pending, guard, state) ==
                Listing::Refused) {
                RemoveFirstEntry(folders, folder, i);
            }
        } catch (const Fault& fault) {
            // Trapped while listing: the folder's work ends, its entry stays.
            state.LeaveFolder(QFile::encodeName(folder), fault.description());
        } catch (const std::exception&) {
            state.LeaveFolder(QFile::encodeName(folder), QStringLiteral("could not be read"));
        }
    }
    guard.Mark(148);

    if (state.Cancelled()) return;
    if (recurse && !pending.isEmpty()) {
        guard.Run(150, [&] { ScanLevel(pending, true, guard, state); });
    }

    // Second pass: the entries found here and below, level by level, join the caller's list.
    for (const QString& entry : std::as_const(pending)) {
        guard.Mark(152);
        bool isFolder = false;
        guard.Run(154, [&] { isFolder = state.listed.contains(entry) || IsFolder(entry); });
        if (!isFolder) continue;
        guard.Run(156, [&] { state.yield(); });
        bool keep = false;
        guard.Run(158, [&] { keep = !IsLeftOutForAttributes(entry); });
        if (keep) guard.Run(160, [&] { folders.append(entry); });
    }
}

// Appends the paths to add for one entry of the folder list, from its file names.
void AppendPathsToAdd(const QString& folderEntry, const QStringList& names, QStringList& paths) {
    const QString folder = folderEntry.endsWith(kSeparator) ? folderEntry.chopped(1) : folderEntry;
    // A name holds no separator, so normalising the folder part once gives the same paths as
    // normalising each whole path.
    const QString prefix = folder + kSeparator;
    const QString normalizedPrefix = NormalizePath(prefix);
    for (const QString& name : names) {
        if (name.startsWith(u'~')) continue;
        // The listing has just found the name an existing file. Only a name that begins with
        // "." carries the hidden bit, so only such a name can have the value 34 (a hidden
        // regular file) and needs its attributes read.
        if (HasHiddenName(name) &&
            AttributesOf(prefix + name) == (attribute::kArchive | attribute::kHidden)) {
            continue;
        }
        paths.append(normalizedPrefix + name);
    }
}

}  // namespace

void GetSubDirectories2016(QStringList& folders, bool recurse, Guard& guard,
                           const CancelToken* cancel) {
    ScanState state;
    state.cancel = cancel;
    ScanLevel(folders, recurse, guard, state);
}

bool HasBadCharacters(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < 32 || (c >= 127 && c <= 159) || c == u'?') return true;
        if (IsHighSurrogate(c) && i + 1 < name.size() && IsLowSurrogate(name[i + 1].unicode())) {
            ++i;
            continue;
        }
        // A lone half of a surrogate pair has no UTF-8 form.
        if (IsHighSurrogate(c) || IsLowSurrogate(c)) return true;
    }
    return false;
}

bool HasBadCharacters(QByteArrayView nativeName) {
    QString name;
    return !DecodeName(nativeName, name) || HasBadCharacters(name);
}

QStringList GetFilesInFolder(const QString& folder, const QString& pattern) {
    const QByteArray native = QFile::encodeName(folder);
    FolderReader reader(native);
    if (!reader.isOpen()) throw Fault(CannotListText(folder, reader.openError()));
    const NamePattern matcher(pattern);
    FileCollector files(matcher, native);
    const int error = reader.ForEach([&](const char* bytes, qsizetype length, unsigned char kind) {
        files.Offer(reader.fd(), bytes, length, kind);
    });
    if (error != 0) throw Fault(CannotListText(folder, error));
    return files.TakeSorted();
}

QStringList FilesToAdd(const QString& folderEntry, const QString& pattern) {
    const QString folder = folderEntry.endsWith(kSeparator) ? folderEntry.chopped(1) : folderEntry;
    QStringList paths;
    AppendPathsToAdd(folderEntry, GetFilesInFolder(folder, pattern), paths);
    return paths;
}

QStringList GatherFiles(const QString& folder, const QString& pattern, Guard& scanGuard,
                        Guard* listGuard, int listStatement, const CancelToken* cancel,
                        GatherReport* report) {
    // The scan lists each folder's files in the same pass as its subfolders, so every folder
    // is read once; the paths come out folder by folder in the list's order, as if each
    // folder were listed after the whole tree.
    const NamePattern matcher(pattern);
    ScanState state;
    state.filePattern = &matcher;
    state.cancel = cancel;
    state.report = report;
    QList<LeftOut>* leftOut = report ? &report->leftOut : nullptr;
    state.leftOut = leftOut;
    QStringList folders{folder + kSeparator};
    ScanLevel(folders, true, scanGuard, state);

    QStringList paths;
    qsizetype names = 0;
    for (const QStringList& listed : std::as_const(state.filesOf)) names += listed.size();
    paths.reserve(names);
    for (const QString& entry : std::as_const(folders)) {
        state.yield();
        if (state.Cancelled()) return QStringList();
        const auto listed = state.filesOf.constFind(entry);
        if (listed != state.filesOf.cend()) {
            AppendPathsToAdd(entry, *listed, paths);
            continue;
        }
        // An entry the scan kept without listing it: listing it now faults as it would have.
        const auto listNow = [&] { paths += FilesToAdd(entry, pattern); };
        if (leftOut && !(listGuard && report->listingFaultsToGuard)) {
            const QByteArray native = QFile::encodeName(entry);
            FolderReader reader(native);
            if (!reader.isOpen()) {
                state.LeaveFolder(native, ErrnoText(reader.openError()));
                continue;
            }
            FileCollector files(matcher, native, leftOut, report->keepNotUtf8);
            const int error =
                reader.ForEach([&](const char* bytes, qsizetype length, unsigned char kind) {
                    if (kind != DT_DIR) files.Offer(reader.fd(), bytes, length, kind);
                });
            if (error != 0) {
                state.LeaveFolder(native, ErrnoText(error));
                continue;
            }
            AppendPathsToAdd(entry, files.TakeSorted(), paths);
        } else if (listGuard) {
            listGuard->Run(listStatement, listNow);
        } else {
            try {
                listNow();
            } catch (const Fault&) {
            }
        }
    }
    return paths;
}

}  // namespace folioshear
