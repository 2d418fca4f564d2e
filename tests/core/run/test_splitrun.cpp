#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "core/cancel.h"
#include "core/fault.h"
#include "core/fs/paths.h"
#include "core/run/landingwork.h"
#include "core/run/runfolder.h"
#include "core/run/splitrun.h"
#include "core/run/splittool.h"
#include "support/barcodepages.h"
#include "support/nonregularfiles.h"
#include "support/oldjpeg.h"
#include "support/rawtiff.h"
#include "support/testutil.h"
#include "support/tifffixture.h"

using namespace folioshear;
using namespace folioshear::test;

namespace {

class RecordingObserver : public SplitObserver {
  public:
    void FileStarted(double percent, const QString& fileName) override {
        percents.append(percent);
        started.append(fileName);
        if (onStarted) onStarted(static_cast<int>(started.size()));
    }
    void FileFinished(const FileOutcome& outcome) override {
        finished.append(outcome.path);
        pageCounts.append(outcome.saved);
        outcomes.append(outcome);
        if (onFinished) onFinished(static_cast<int>(finished.size()));
    }
    std::function<void(int)> onStarted;
    std::function<void(int)> onFinished;
    QList<double> percents;
    QStringList started;
    QStringList finished;
    QList<int> pageCounts;
    QList<FileOutcome> outcomes;
};

struct Input {
    QString path;
    int pages = 1;
    Compression compression = Compression::None;
};

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// The pages tiffsplit itself cuts from the input, under the names the engine gives them.
QMap<QString, QByteArray> ExpectedOutputs(const QString& input) {
    QTemporaryDir work;
    const QString base = StripExtension(FileNameOfPath(input));
    const QList<QByteArray> pages = ReferencePages(input, QStringLiteral("page"), work.path());
    QMap<QString, QByteArray> expected;
    for (int i = 0; i < pages.size(); ++i) {
        expected.insert(base + QStringLiteral("_%1.tiff").arg(i + 1), pages[i]);
    }
    return expected;
}

// The command lines of the live processes that name the path (zombies count as ended).
QStringList ProcessesNaming(const QString& path) {
    QStringList found;
    const QByteArray needle = QFile::encodeName(path);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0 || pid.toLongLong() == QCoreApplication::applicationPid()) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray command = cmdline.readAll();
        const QByteArray state = stat.readAll();
        const qsizetype close = state.lastIndexOf(')');
        if (close > 0 && close + 2 < state.size() && state[close + 2] == 'Z') continue;
        if (command.contains(needle))
            found.append(QString::fromLocal8Bit(command).replace(u'\0', u' '));
    }
    return found;
}

// A file of many small grey pages, each with a WhitePoint: the tool drops it, so every page
// gets it back from the run.
void WriteWhitePointPages(const QString& path, int pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    QVERIFY(tif);
    const float white[2] = {0.3127f, 0.329f};
    unsigned char row[16] = {};
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
        for (uint32_t y = 0; y < 16; ++y) {
            row[0] = static_cast<unsigned char>(page);
            QVERIFY(TIFFWriteScanline(tif, row, y, 0) == 1);
        }
        QVERIFY(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

// The output folder holds exactly these files with exactly these bytes.
void CompareFolder(const QString& folder, const QMap<QString, QByteArray>& expected) {
    QCOMPARE(EntriesBelow(folder), QStringList(expected.keys()));
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(ReadAll(folder + u'/' + it.key()) == it.value(), qPrintable(it.key()));
    }
}

// A page of a mixed fixture: an uncompressed grey page, an old-style JPEG page, or one that
// lacks its quantisation tables: libtiff cannot decode it.
enum class PageKind { Grey, OldJpeg, BrokenOldJpeg };

bool WriteMixed(const QString& path, const QList<PageKind>& kinds) {
    RawTiffBuilder b;
    int seed = 0;
    for (PageKind kind : kinds) {
        ++seed;
        std::vector<RawTag> entries;
        if (kind == PageKind::Grey) {
            entries = b.GreyImage(40, 30, seed);
        } else {
            OldJpegPage page;
            page.layout = seed % 2 || kind == PageKind::BrokenOldJpeg ? OldJpegLayout::TablesOnly
                                                                      : OldJpegLayout::Interchange;
            page.strips = 2;
            page.seed = seed;
            entries = OldJpegEntries(b, page);
            if (kind == PageKind::BrokenOldJpeg) {
                std::erase_if(entries,
                              [](const RawTag& t) { return t.tag == TIFFTAG_JPEGQTABLES; });
            }
        }
        if (entries.empty()) return false;
        b.Chain(b.Directory(entries));
    }
    return b.Save(path);
}
}  // namespace

class SplitTest : public QObject {
    Q_OBJECT

  private:
    ToolTestFolder temp_;

    SplitSummary RunSplit(const QStringList& rows, const QString& output,
                          RecordingReporter& reporter, RecordingObserver* observer = nullptr,
                          SplitRun** running = nullptr, int jobs = 0) {
        const FixedRows source(rows);
        SplitRun run(
            source, [output] { return output; }, observer, jobs);
        if (running) *running = &run;
        Guard guard(reporter, location::kPushButton2);
        const SplitSummary summary = run.Run(guard);
        if (running) *running = nullptr;
        return summary;
    }

  private slots:
    void initTestCase() {
        const QString missing = temp_.Begin();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }
    void cleanupTestCase() { temp_.End(); }

    void splitsEveryFileAsTheToolDoes() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QList<Input> inputs = {
            {in.filePath(QStringLiteral("scan one.tif")), 3, Compression::None},
            {in.filePath(QStringLiteral("report.final.tif")), 12, Compression::Lzw},
            {in.filePath(QStringLiteral("single.tif")), 1, Compression::Group4},
        };
        QStringList rows;
        QStringList hashes;
        QMap<QString, QByteArray> expected;
        for (const Input& input : inputs) {
            QVERIFY(WriteTiff(input.path, input.pages, input.compression));
            rows.append(input.path);
            hashes.append(QString::fromLatin1(Sha256(input.path)));
            expected.insert(ExpectedOutputs(input.path));
        }
        QCOMPARE(expected.size(), 16);

        RecordingReporter reporter;
        RecordingObserver observer;
        const SplitSummary summary = RunSplit(rows, out.path(), reporter, &observer);

        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(summary.files, 3);
        QCOMPARE(summary.withoutPages, QStringList());
        QVERIFY(!summary.aborted);
        CompareFolder(out.path(), expected);
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            QCOMPARE(QString::fromLatin1(Sha256(inputs[i].path)), hashes[i]);
        }
        QCOMPARE(EntriesBelow(in.path()).size(), 3);

        QCOMPARE(observer.started,
                 QStringList({QStringLiteral("scan one.tif"), QStringLiteral("report.final.tif"),
                              QStringLiteral("single.tif")}));
        QCOMPARE(observer.percents.size(), 3);
        QVERIFY(qAbs(observer.percents[0] - 100.0 / 3) < 1e-9);
        QVERIFY(qAbs(observer.percents[1] - 200.0 / 3) < 1e-9);
        QCOMPARE(observer.percents[2], 100.0);
        QCOMPARE(observer.finished, rows);
        QCOMPARE(observer.pageCounts, QList<int>({3, 12, 1}));
    }

    // The roles a review gave a file's pages take the place of what the run would find on
    // them; a file without a review is looked at. Only the pages' places change: each
    // document holds as many pages as the roles say, read back by libtiff.
    void reviewedRolesTakePlace() {
        QTemporaryDir in;
        QTemporaryDir out;
        std::vector<Sheet> sheets;
        for (int page = 1; page <= 4; ++page) {
            Sheet sheet = PaperSheet();
            DrawText(sheet, 10);
            if (page == 2) QVERIFY(DrawCode(sheet, "Code39", "PATCHT", 160, 600, 240, 60));
            sheets.push_back(sheet);
        }
        const QString reviewed = in.filePath(QStringLiteral("reviewed.tif"));
        const QString looked = in.filePath(QStringLiteral("looked.tif"));
        QVERIFY(WriteSheets(reviewed, sheets));
        QVERIFY(WriteSheets(looked, sheets));
        const FixedRows source({reviewed, looked});
        const QString output = out.path();
        SplitRun run(source, [output] { return output; });
        plan::DocumentOptions options;
        options.splitAt = plan::SplitAt::Barcode;
        run.SetDocumentOptions(options);
        // The review says page 3 is the separator and page 2 an ordinary page.
        run.SetReviewedRoles(reviewed, {detect::PageRole::Page, detect::PageRole::Page,
                                        detect::PageRole::Separator, detect::PageRole::Page});
        RecordingReporter reporter;
        Guard guard(reporter, location::kPushButton2);
        const SplitSummary summary = run.Run(guard);
        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(summary.splitInPart, QStringList());
        QCOMPARE(EntriesBelow(out.path()),
                 QStringList({QStringLiteral("looked_1-1.tiff"), QStringLiteral("looked_3-4.tiff"),
                              QStringLiteral("reviewed_1-2.tiff"),
                              QStringLiteral("reviewed_4-4.tiff")}));
        QCOMPARE(CountPages(out.filePath(QStringLiteral("reviewed_1-2.tiff"))), 2);
        QCOMPARE(CountPages(out.filePath(QStringLiteral("reviewed_4-4.tiff"))), 1);
        QCOMPARE(CountPages(out.filePath(QStringLiteral("looked_1-1.tiff"))), 1);
        QCOMPARE(CountPages(out.filePath(QStringLiteral("looked_3-4.tiff"))), 2);
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
    }

    // Names that are legal file names, however odd, give their pages under the whole base.
    void oddNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("only an extension") << QStringLiteral(".tif");
        QTest::newRow("no extension") << QStringLiteral("noext");
        QTest::newRow("upper-case extension") << QStringLiteral("FAX.TIF");
        QTest::newRow("leading dash") << QStringLiteral("-M.tif");
        QTest::newRow("shell text") << QStringLiteral("it's $(touch CANARY) `x`;|&.tif");
        QTest::newRow("named like the tool") << QStringLiteral("tiffsplit");
        QTest::newRow("named like the script") << QStringLiteral("tiffsplit.sh");
    }
    void oddNames() {
        QFETCH(QString, name);
        QTemporaryDir in;
        QTemporaryDir out;
        const QString input = in.filePath(name);
        QVERIFY(WriteTiff(input, 2));
        RecordingReporter reporter;
        const SplitSummary summary = RunSplit({input}, out.path(), reporter);
        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(summary.withoutPages, QStringList());
        const QMap<QString, QByteArray> expected = ExpectedOutputs(input);
        QCOMPARE(expected.size(), 2);
        CompareFolder(out.path(), expected);
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
        QCOMPARE(EntriesBelow(in.path()), QStringList({name}));
    }

    void inputsWithoutPages() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString photo = in.filePath(QStringLiteral("photo.tif"));
        const QString missing = in.filePath(QStringLiteral("missing.tif"));
        const QString scan = in.filePath(QStringLiteral("scan.tif"));
        // Pages whose names begin with "~" are never delivered.
        const QString draft = in.filePath(QStringLiteral("~draft.tif"));
        QVERIFY(WriteTiff(draft, 2));
        QVERIFY(WriteNotTiff(photo));
        QVERIFY(WriteTiff(scan, 2));
        const QByteArray photoHash = Sha256(photo);

        RecordingReporter reporter;
        const SplitSummary summary = RunSplit({photo, missing, draft, scan}, out.path(), reporter);

        QCOMPARE(summary.files, 4);
        // Each with its reason; the "~" file's pages were found and kept back on purpose.
        QCOMPARE(summary.withoutPages,
                 QStringList({photo + QStringLiteral(" (not a TIFF file)"),
                              missing + QStringLiteral(" (the file is missing)")}));
        QCOMPARE(summary.tildeNames, QStringList{draft});
        QCOMPARE(DoneMessage(summary),
                 QStringLiteral("Done.\n\nThe pages of these files were not saved (names "
                                "beginning with ~ are not saved):\n") +
                     draft + QStringLiteral("\n\nNo pages were found in these files:\n") +
                     summary.withoutPages.join(u'\n') + QStringLiteral("\n\n") + kHelpHint);
        CompareFolder(out.path(), ExpectedOutputs(scan));
        QCOMPARE(Sha256(photo), photoHash);
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
    }

    // A pipe, a socket or a device listed as a file is named, never opened and never handed to
    // the tool; the files around it split as ever.
    void specialFilesAreNamed() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString pipe = in.filePath(QStringLiteral("x.tif"));
        const QString socket = in.filePath(QStringLiteral("socket.tif"));
        const QString device = in.filePath(QStringLiteral("zero.tif"));
        const QString scan = in.filePath(QStringLiteral("scan.tif"));
        UnansweredPipe unanswered(pipe);
        QVERIFY(unanswered.made());
        QVERIFY(MakeSocketFile(socket));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), device));
        QVERIFY(WriteTiff(scan, 2));

        RecordingReporter reporter;
        RecordingObserver observer;
        SplitSummary summary;
        QVERIFY2(unanswered.EndsWithoutWaiting([&] {
            summary = RunSplit({pipe, socket, device, scan}, out.path(), reporter, &observer);
        }),
                 "the run waited on the pipe");

        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(summary.files, 4);
        QCOMPARE(summary.withoutPages,
                 QStringList({pipe + QStringLiteral(" (not a regular file)"),
                              socket + QStringLiteral(" (not a regular file)"),
                              device + QStringLiteral(" (not a regular file)")}));
        QCOMPARE(observer.pageCounts, QList<int>({0, 0, 0, 2}));
        QCOMPARE(observer.outcomes[0].reason, QStringLiteral("not a regular file"));
        QCOMPARE(observer.outcomes[0].holds, 0);
        CompareFolder(out.path(), ExpectedOutputs(scan));
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
        QFileInfo kept(pipe);
        QVERIFY(kept.exists());
        QVERIFY(!kept.isFile());
    }

    void doneMessage_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("every file gave pages") << 0 << QStringLiteral("Done.");
        QStringList twenty;
        for (int i = 1; i <= 20; ++i) twenty.append(QStringLiteral("/in/f%1.tif").arg(i));
        QTest::newRow("twenty are all listed")
            << 20
            << QStringLiteral("Done.\n\nNo pages were found in these files:\n") +
                   twenty.join(u'\n') + QStringLiteral("\n\n") + kHelpHint;
        QTest::newRow("more than twenty are all named: the box scrolls")
            << 22
            << QStringLiteral("Done.\n\nNo pages were found in these files:\n") +
                   twenty.join(u'\n') + QStringLiteral("\n/in/f21.tif\n/in/f22.tif\n\n") +
                   kHelpHint;
    }
    void doneMessage() {
        QFETCH(int, count);
        QFETCH(QString, expected);
        SplitSummary summary;
        for (int i = 1; i <= count; ++i)
            summary.withoutPages.append(QStringLiteral("/in/f%1.tif").arg(i));
        QCOMPARE(DoneMessage(summary), expected);
    }

    void pagesTheToolCannotCutAreCopiedWhole_data() {
        QTest::addColumn<QList<PageKind>>("kinds");
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("inPart");
        const QString oldJpeg =
            QStringLiteral("old-style JPEG, which the splitting tool cannot write");
        QTest::newRow("two old-style JPEG pages")
            << QList<PageKind>{PageKind::OldJpeg, PageKind::OldJpeg} << 2
            << QStringLiteral("pages 1 and 2 copied whole by the program: ") + oldJpeg << false;
        QTest::newRow("three old-style JPEG pages")
            << QList<PageKind>{PageKind::OldJpeg, PageKind::OldJpeg, PageKind::OldJpeg} << 3
            << QStringLiteral("pages 1 to 3 copied whole by the program: ") + oldJpeg << false;
        QTest::newRow("the tool cuts the first page, stops at the second")
            << QList<PageKind>{PageKind::Grey, PageKind::OldJpeg, PageKind::Grey} << 3
            << QStringLiteral("page 2 copied whole by the program: ") + oldJpeg +
                   QStringLiteral(
                       "; page 3 copied whole by the program: the splitting tool "
                       "ended before it")
            << false;
        QTest::newRow("a page the input cannot give whole is named as before")
            << QList<PageKind>{PageKind::Grey, PageKind::BrokenOldJpeg, PageKind::OldJpeg} << 2
            << QStringLiteral("page 3 copied whole by the program: ") + oldJpeg << true;
    }
    // Every sound page lands, decoding to the input page's pixels; the pages the tool cut are
    // the tool's, byte for byte; the program's own copies are a note, not a shortfall.
    void pagesTheToolCannotCutAreCopiedWhole() {
        QFETCH(QList<PageKind>, kinds);
        QFETCH(int, saved);
        QFETCH(QString, note);
        QFETCH(bool, inPart);
        QTemporaryDir in;
        QTemporaryDir out;
        const QString input = in.filePath(QStringLiteral("archive scan.tif"));
        QVERIFY(WriteMixed(input, kinds));
        const QList<QByteArray> toolPages = ReferencePages(input);

        RecordingReporter reporter;
        RecordingObserver observer;
        const SplitSummary summary = RunSplit({input}, out.path(), reporter, &observer);
        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(observer.outcomes.size(), 1);
        const FileOutcome& outcome = observer.outcomes.front();
        QCOMPARE(outcome.saved, saved);
        QCOMPARE(CopiedWholeNote(outcome.copiedWhole), note);
        QCOMPARE(summary.copiedWhole, QStringList{input + QStringLiteral(": ") + note});
        QCOMPARE(outcome.partial, inPart);
        QCOMPARE(summary.splitInPart.size(), inPart ? 1 : 0);
        QCOMPARE(summary.HasShortfall(), inPart);
        QVERIFY(DoneMessage(summary).contains(input + QStringLiteral(": ") + note));
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
        int landed = 0;
        for (int k = 0; k < kinds.size(); ++k) {
            const QString page = out.filePath(QStringLiteral("archive scan_%1.tiff").arg(k + 1));
            if (kinds[k] == PageKind::BrokenOldJpeg) {
                QVERIFY(!QFile::exists(page));
                continue;
            }
            ++landed;
            const QByteArray pixels = DecodeRgba(input, k);
            QVERIFY(!pixels.isEmpty());
            QCOMPARE(DecodeRgba(page), pixels);
            // The tool's own pages are the tool's, byte for byte.
            const bool toolCut = kinds[k] == PageKind::Grey &&
                                 !kinds.mid(0, k).contains(PageKind::OldJpeg) &&
                                 !kinds.mid(0, k).contains(PageKind::BrokenOldJpeg);
            if (toolCut) QCOMPARE(ReadAll(page), toolPages.value(k));
        }
        QCOMPARE(landed, saved);
    }

    void readOnlyOutputStaysUnchanged() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString input = in.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteTiff(input, 3));
        const QString locked = out.filePath(QStringLiteral("scan_2.tiff"));
        Write(locked, "kept as it was");
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
        Write(out.filePath(QStringLiteral("scan_3.tiff")), "replaced");

        RecordingReporter reporter;
        const SplitSummary summary = RunSplit({input}, out.path(), reporter);

        QMap<QString, QByteArray> expected = ExpectedOutputs(input);
        expected[QStringLiteral("scan_2.tiff")] = "kept as it was";
        CompareFolder(out.path(), expected);
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
        // The file gave fewer pages than it holds, as when nothing may be replaced: the user
        // learns which file and which page.
        QCOMPARE(summary.keptReadOnly, QStringList{locked});
        QCOMPARE(DoneMessage(summary),
                 QStringLiteral("Done.\n\nThese files were split only in part:\n") + input +
                     QStringLiteral(": 2 of 3 pages saved (page 2 not written, a read-only file "
                                    "of that name is kept)\n\nThese pages were not written, so "
                                    "as to keep the read-only files of the same name:\n") +
                     locked);
    }

    // A page never replaces a file the list names: splitting report.tif into its own folder
    // keeps the user's own report_1.tiff, which is listed too, and says so.
    // Files in flight side by side still land in list order: of two files with one base
    // name the later replaces the earlier's pages, whatever the number of slots, and the
    // report names the mixed set that is left.
    void sameBaseNameLandsInListOrder_data() {
        QTest::addColumn<int>("jobs");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("two side by side") << 2;
        QTest::newRow("four side by side") << 4;
    }
    void sameBaseNameLandsInListOrder() {
        QFETCH(int, jobs);
        QTemporaryDir a, b, out;
        const QString earlier = a.filePath(QStringLiteral("doc.tif"));
        const QString later = b.filePath(QStringLiteral("doc.tiff"));
        QVERIFY(WriteTiff(earlier, 4));
        QVERIFY(WriteTiff(later, 2, Compression::Lzw));
        const QList<QByteArray> earlierPages = ReferencePages(earlier);
        const QList<QByteArray> laterPages = ReferencePages(later);

        RecordingReporter reporter;
        RecordingObserver observer;
        const SplitSummary summary =
            RunSplit({earlier, later}, out.path(), reporter, &observer, nullptr, jobs);

        QCOMPARE(observer.finished, QStringList({earlier, later}));
        const QMap<QString, QByteArray> expected = {
            {QStringLiteral("doc_1.tiff"), laterPages[0]},
            {QStringLiteral("doc_2.tiff"), laterPages[1]},
            {QStringLiteral("doc_3.tiff"), earlierPages[2]},
            {QStringLiteral("doc_4.tiff"), earlierPages[3]}};
        CompareFolder(out.path(), expected);
        const QString line = later + QStringLiteral(" replaced pages of ") + earlier +
                             QStringLiteral("; pages 3 to 4 of ") + earlier +
                             QStringLiteral(" remain beside them (a mixed set)");
        QCOMPARE(summary.replacedEarlier, QStringList{line});
        QVERIFY(DoneMessage(summary).contains(
            QStringLiteral("These files replaced pages of an earlier file of the same name:\n") +
            line));
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
    }

    void listedInputsAreNeverReplaced() {
        QTemporaryDir folder;
        const QString report = folder.filePath(QStringLiteral("report.tif"));
        const QString own = folder.filePath(QStringLiteral("report_1.tiff"));
        QVERIFY(WriteTiff(report, 2));
        QVERIFY(WriteTiff(own, 1, Compression::Lzw));
        const QByteArray ownHash = Sha256(own);
        const QList<QByteArray> reportPages = ReferencePages(report);
        RecordingReporter reporter;
        const SplitSummary summary = RunSplit({report, own}, folder.path(), reporter);
        QCOMPARE(Sha256(own), ownHash);
        QCOMPARE(summary.sparedInputs, QStringList{own});
        QCOMPARE(ReadAll(folder.filePath(QStringLiteral("report_2.tiff"))), reportPages[1]);
        QCOMPARE(ReadAll(folder.filePath(QStringLiteral("report_1_1.tiff"))),
                 ReferencePages(own)[0]);
        // The held-back page makes report.tif a file split only in part.
        QCOMPARE(DoneMessage(summary),
                 QStringLiteral("Done.\n\nThese files were split only in part:\n") + report +
                     QStringLiteral(": 1 of 2 pages saved (page 1 would have replaced a listed "
                                    "file)\n\nThese pages were not saved, so as not to replace "
                                    "listed files of the same name:\n") +
                     own);
    }

    // Pages that cannot be saved (here the output folder vanishes during the run) are named
    // at the end instead of a bare "Done.".
    void unsavedPagesAreNamed() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString first = in.filePath(QStringLiteral("first.tif"));
        const QString second = in.filePath(QStringLiteral("second.tif"));
        QVERIFY(WriteTiff(first, 1));
        QVERIFY(WriteTiff(second, 2));
        RecordingReporter reporter;
        RecordingObserver observer;
        observer.onFinished = [&](int file) {
            if (file == 1) QVERIFY(QDir(out.path()).removeRecursively());
        };
        const SplitSummary summary = RunSplit({first, second}, out.path(), reporter, &observer);
        QCOMPARE(summary.withoutPages, QStringList());
        // Each with the system's reason.
        const QString gone = QStringLiteral(" (%1)").arg(posix::ErrnoText(ENOENT));
        const QStringList unsaved = {OutputPathFor(out.path(), QStringLiteral("second"), 1) + gone,
                                     OutputPathFor(out.path(), QStringLiteral("second"), 2) + gone};
        QCOMPARE(summary.unsavedPages, unsaved);
        QCOMPARE(DoneMessage(summary),
                 QStringLiteral("Done.\n\nThese files were split only in part:\n") + second +
                     QStringLiteral(": 0 of 2 pages saved (the output folder could not take "
                                    "them: %1)\n\nThese pages could not be saved in the output "
                                    "folder:\n")
                         .arg(posix::ErrnoText(ENOENT)) +
                     unsaved.join(u'\n'));
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
    }

    // The run touches nothing in TEMP but its own private folder: not an input that lies
    // there, nor foreign files named like a page, the tool, its script or its marker.
    void foreignFilesInTempSurvive() {
        QTemporaryDir out;
        const QString input = temp_.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteTiff(input, 3));
        const QStringList foreign = {QStringLiteral("scanaaa.tif"),
                                     QStringLiteral("scanaab.tif"),
                                     QStringLiteral("page-aaa.tif"),
                                     QStringLiteral("input.tif"),
                                     QStringLiteral("tiffsplit"),
                                     QStringLiteral("tiffsplit.sh"),
                                     QStringLiteral("tiff_to_jpg_quorvane.tmp")};
        for (const QString& name : foreign) Write(temp_.filePath(name), "foreign " + name.toUtf8());
        const QByteArray inputHash = Sha256(input);
        const QMap<QString, QByteArray> expected = ExpectedOutputs(input);

        RecordingReporter reporter;
        const SplitSummary summary = RunSplit({input}, out.path(), reporter);

        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(summary.withoutPages, QStringList());
        CompareFolder(out.path(), expected);
        QCOMPARE(Sha256(input), inputHash);
        QStringList left = foreign + QStringList{QStringLiteral("scan.tif")};
        left.sort();
        QCOMPARE(EntriesBelow(temp_.path()), left);
        for (const QString& name : foreign) {
            QCOMPARE(ReadAll(temp_.filePath(name)), "foreign " + name.toUtf8());
            QFile::remove(temp_.filePath(name));
        }
        QFile::remove(input);
    }

    // A temporary folder on a file system that runs no programs (hardened systems mount it
    // noexec): the run starts the installed tool, keeps everything else in its own folder,
    // and the pages land whole.
    void noexecTemporaryFolder() {
        if (::geteuid() != 0) QSKIP("mounting a noexec file system for TEMP needs root");
        QTemporaryDir in;
        QTemporaryDir out;
        QTemporaryDir mountPoint;
        const QString scan = in.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteTiff(scan, 3));
        QProcess mount;
        mount.start(
            QStringLiteral("mount"),
            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
             QStringLiteral("noexec,size=16m"), QStringLiteral("tmpfs"), mountPoint.path()});
        if (!mount.waitForFinished(-1) || mount.exitCode() != 0) {
            QSKIP(qPrintable(QStringLiteral("a noexec tmpfs was refused: ") +
                             QString::fromLocal8Bit(mount.readAllStandardError())));
        }
        const auto unmount =
            qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint.path()}); });
        RecordingReporter reporter;
        SplitSummary summary;
        {
            const ScopedEnvironment temp("TEMP", QFile::encodeName(mountPoint.path()));
            summary = RunSplit({scan}, out.path(), reporter);
        }
        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(summary.splitInPart, QStringList());
        QVERIFY(!summary.HasShortfall());
        CompareFolder(out.path(), ExpectedOutputs(scan));
        QCOMPARE(EntriesBelow(mountPoint.path()), QStringList());
        QVERIFY2(PathExists(FindSplitTool()), "the installed tool is never removed");
    }

    // A temporary folder that runs out of room for one of the run's own files of a file (its
    // working folder, the marker, the tool's script) is reported at that statement, in words
    // that never name the run's own folder; the run goes on, and the file is named with the
    // temporary folder's reason. The room is a number of files (a tmpfs of so many inodes):
    // the run's folder, its lock and its tool take the first, then the file's own in order.
    void temporaryFolderFaultsAreReported_data() {
        QTest::addColumn<int>("inodes");
        QTest::addColumn<int>("statement");
        QTest::addColumn<QString>("what");
        QTest::newRow("no room for the file's working folder: 140")
            << 5 << 140 << QStringLiteral("a working folder");
        QTest::newRow("no room for the marker: 144")
            << 7 << 144 << QStringLiteral("the marker file");
        QTest::newRow("no room for the tool's script: 168")
            << 8 << 168 << QStringLiteral("the tool's script");
    }
    void temporaryFolderFaultsAreReported() {
        QFETCH(int, inodes);
        QFETCH(int, statement);
        QFETCH(QString, what);
        if (::geteuid() != 0) QSKIP("mounting a small file system for TEMP needs root");
        QTemporaryDir in;
        QTemporaryDir out;
        QTemporaryDir mountPoint;
        const QString scan = in.filePath(QStringLiteral("scan.tif"));
        QVERIFY(WriteTiff(scan, 3));
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=4m,nr_inodes=%1").arg(inodes), QStringLiteral("tmpfs"),
                     mountPoint.path()});
        if (!mount.waitForFinished(-1) || mount.exitCode() != 0) {
            QSKIP(qPrintable(QStringLiteral("a tmpfs of a few files was refused: ") +
                             QString::fromLocal8Bit(mount.readAllStandardError())));
        }
        const auto unmount =
            qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint.path()}); });
        RecordingReporter reporter;
        SplitSummary summary;
        {
            const ScopedEnvironment temp("TEMP", QFile::encodeName(mountPoint.path()));
            summary = RunSplit({scan}, out.path(), reporter);
        }
        QCOMPARE(reporter.faults.size(), qsizetype(1));
        QCOMPARE(reporter.faults[0].statement, statement);
        QCOMPARE(reporter.faults[0].location, location::kPushButton2);
        QCOMPARE(reporter.faults[0].description,
                 QStringLiteral("The temporary folder would not take %1: ").arg(what) +
                     QString::fromLocal8Bit(std::strerror(ENOSPC)));
        // The run went on: the file is named, for the temporary folder.
        QCOMPARE(summary.files, 1);
        const QStringList named = summary.withoutPages + summary.splitInPart;
        QCOMPARE(named.size(), qsizetype(1));
        QVERIFY2(named.first().startsWith(scan) &&
                     named.first().contains(QStringLiteral("temporary folder")),
                 qPrintable(named.first()));
        QCOMPARE(EntriesBelow(mountPoint.path()), QStringList());
    }

    void toolMissing() {
        QTemporaryDir in;
        QTemporaryDir out;
        QTemporaryDir emptyPath;
        const QString first = in.filePath(QStringLiteral("a.tif"));
        const QString second = in.filePath(QStringLiteral("b.tif"));
        QVERIFY(WriteTiff(first, 2));
        QVERIFY(WriteTiff(second, 1));

        RecordingReporter reporter;
        SplitSummary summary;
        {
            const ScopedEnvironment path("PATH", QFile::encodeName(emptyPath.path()));
            summary = RunSplit({first, second}, out.path(), reporter);
        }
        // The run cannot begin: the fault is reported once and no file is named as one
        // without pages.
        QCOMPARE(reporter.Descriptions(), QStringList({kToolMissingText}));
        QCOMPARE(reporter.faults[0].location, location::kPushButton2);
        QCOMPARE(reporter.faults[0].statement, 114);
        QVERIFY(summary.couldNotStart);
        QCOMPARE(summary.files, 0);
        QCOMPARE(summary.withoutPages, QStringList());
        QCOMPARE(EntriesBelow(out.path()), QStringList());
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
    }

    // Document options the caller did not check first let nothing start: no guess at what was
    // meant, nothing cut or written.
    void unsoundOptionsLetNothingStart() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString input = in.filePath(QStringLiteral("a.tif"));
        QVERIFY(WriteTiff(input, 3));
        const FixedRows source({input});
        SplitRun run(source, [&out] { return out.path(); });
        plan::DocumentOptions options;
        options.pages = QStringLiteral("2-a");
        run.SetDocumentOptions(options);
        RecordingReporter reporter;
        Guard guard(reporter, location::kPushButton2);
        const SplitSummary summary = run.Run(guard);
        QVERIFY(summary.couldNotStart);
        QCOMPARE(summary.files, 0);
        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(EntriesBelow(out.path()), QStringList());
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
    }

    // A stop while the run's worker puts back the tags of a file's many pages (the tool has
    // ended, the pages are not all in place): the run ends within a second, as the worker
    // stops at its next page; whatever landed is a whole page with its tag back, and nothing
    // of the run is left in the temporary folder or among the processes.
    void stopWhileThePagesAreWorkedOn() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString first = in.filePath(QStringLiteral("first.tif"));
        const QString second = in.filePath(QStringLiteral("second.tif"));
        QVERIFY(WriteTiff(second, 2));
        SplitSummary summary;
        bool stoppedAtWork = false;
        qint64 stopMs = -1;
        int pageCount = 0;
        for (const int pages : {1500, 6000}) {
            pageCount = pages;
            WriteWhitePointPages(first, pages);
            if (QTest::currentTestFailed()) return;
            SplitRun* running = nullptr;
            QElapsedTimer sinceStop;
            QTimer poll;
            connect(&poll, &QTimer::timeout, this, [&] {
                if (!running || running->aborted()) return;
                // The tool has written its pages and removed its marker: it has ended.
                const QStringList entries = EntriesBelow(temp_.path());
                if (entries.filter(QStringLiteral("/page-")).isEmpty() ||
                    !entries.filter(QStringLiteral("tiff_to_jpg_quorvane.tmp")).isEmpty()) {
                    return;
                }
                stoppedAtWork = true;
                sinceStop.start();
                running->Abort();
            });
            RecordingObserver observer;
            observer.onStarted = [&](int file) {
                if (file == 1) poll.start(0);
            };
            RecordingReporter reporter;
            summary = RunSplit({first, second}, out.path(), reporter, &observer, &running);
            stopMs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
            poll.stop();
            if (stoppedAtWork) break;
            QVERIFY(QDir(out.path()).removeRecursively() && QDir().mkpath(out.path()));
        }
        if (!stoppedAtWork) QSKIP("the run was never seen between its tool's end and its pages");

        QVERIFY(summary.aborted);
        QCOMPARE(summary.files, 0);
        QVERIFY2(stopMs >= 0 && stopMs < 1000, qPrintable(QString::number(stopMs)));
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
        QCOMPARE(ProcessesNaming(temp_.path()), QStringList());
        const QStringList written = EntriesBelow(out.path());
        QVERIFY(written.size() < pageCount);
        for (const QString& name : written) {
            TIFF* tif = TIFFOpen(QFile::encodeName(out.filePath(name)).constData(), "r");
            QVERIFY2(tif, qPrintable(name));
            float* white = nullptr;
            const bool hasWhite = TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) == 1;
            TIFFClose(tif);
            QVERIFY2(hasWhite && white, qPrintable(name));
        }
    }

    // The worker looks at the stop before every page: stopped, it leaves the pages as the
    // tool wrote them and says so page by page; else every page gets its tag back.
    void theWorkerStopsBeforeItsNextPage_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("run going on: every page worked on") << false;
        QTest::newRow("run stopped: no page touched") << true;
    }
    void theWorkerStopsBeforeItsNextPage() {
        QFETCH(bool, stopped);
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("in.tif"));
        WriteWhitePointPages(input, 5);
        if (QTest::currentTestFailed()) return;
        QProcess tool;
        tool.start(FindSplitTool(),
                   {QStringLiteral("--"), input, dir.filePath(QStringLiteral("page-"))});
        QVERIFY(tool.waitForFinished(60000) && tool.exitCode() == 0);
        const QString firstPage = dir.filePath(QStringLiteral("page-aaa.tif"));
        const QByteArray toolsPage = ReadAll(firstPage);

        CancelToken cancel;
        LaneWork work;
        work.path = input;
        work.copy = input;
        work.folder = dir.path();
        work.base = QStringLiteral("in");
        work.cancel = &cancel;
        CountLanePages(work);
        QCOMPARE(work.inventory.pages, 5);
        if (stopped) cancel.Cancel();
        PrepareLanding(work);
        QCOMPARE(work.toolPages.size(), 5);
        QCOMPARE(int(work.pages.size()), 5);
        for (const PageWork& page : work.pages) {
            QCOMPARE(page.done, !stopped);
            QCOMPARE(page.rewritten, !stopped);
        }
        // libtiff reads the tag the tool dropped on the page only where the worker did its work.
        TIFF* tif = TIFFOpen(QFile::encodeName(firstPage).constData(), "r");
        QVERIFY(tif);
        float* white = nullptr;
        const bool hasWhite = TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) == 1;
        TIFFClose(tif);
        QCOMPARE(hasWhite, !stopped);
        if (stopped) QCOMPARE(ReadAll(firstPage), toolsPage);
    }

    // What the landing places of the input, made on the worker from its record of the file:
    // a page copied whole decodes as the input page (libtiff reads both), a page the input
    // cannot give is not copied, a page the file lacks is not tried.
    void theWorkerCopiesAPageWhole_data() {
        QTest::addColumn<QList<PageKind>>("kinds");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("inRange");
        QTest::addColumn<bool>("copied");
        QTest::newRow("an old-style JPEG page after a grey one")
            << QList<PageKind>{PageKind::Grey, PageKind::OldJpeg} << 2 << true << true;
        QTest::newRow("a grey page")
            << QList<PageKind>{PageKind::Grey, PageKind::OldJpeg} << 1 << true << true;
        QTest::newRow("a page libtiff cannot decode")
            << QList<PageKind>{PageKind::Grey, PageKind::BrokenOldJpeg} << 2 << true << false;
        QTest::newRow("a page past the file's end")
            << QList<PageKind>{PageKind::Grey} << 2 << false << false;
    }
    void theWorkerCopiesAPageWhole() {
        QFETCH(QList<PageKind>, kinds);
        QFETCH(int, page);
        QFETCH(bool, inRange);
        QFETCH(bool, copied);
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("in.tif"));
        QVERIFY(WriteMixed(input, kinds));
        CancelToken cancel;
        LaneWork work;
        work.path = input;
        work.copy = input;
        work.folder = dir.path();
        work.base = QStringLiteral("in");
        work.cancel = &cancel;
        CountLanePages(work);
        QCOMPARE(work.inventory.pages, int(kinds.size()));
        PrepareLanding(work);
        QVERIFY(work.inputFd.isOpen());
        const QString copyPath = dir.filePath(QStringLiteral("whole.tiff"));
        const WholeCopyRecord record = CopyLanePage(work, page, copyPath);
        QCOMPARE(record.inRange, inRange);
        QCOMPARE(record.checked.stage == CheckedPageCopy::Stage::Copied, copied);
        QCOMPARE(QFile::exists(copyPath), copied);
        if (!copied) return;
        const QByteArray pixels = DecodeRgba(input, page - 1);
        QVERIFY(!pixels.isEmpty());
        QCOMPARE(DecodeRgba(copyPath), pixels);
    }

    // A group's pages, as the tool cut them, joined on the worker into one file that libtiff
    // reads page by page, each decoding as its input page; a page the input holds damaged is
    // named in libtiff's words, a sound one is not.
    void theWorkerJoinsAGroup() {
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("in.tif"));
        QVERIFY(WriteMixed(input, {PageKind::Grey, PageKind::Grey, PageKind::Grey}));
        QProcess tool;
        tool.start(FindSplitTool(),
                   {QStringLiteral("--"), input, dir.filePath(QStringLiteral("page-"))});
        QVERIFY(tool.waitForFinished(60000) && tool.exitCode() == 0);
        CancelToken cancel;
        LaneWork work;
        work.path = input;
        work.copy = input;
        work.folder = dir.path();
        work.base = QStringLiteral("in");
        work.cancel = &cancel;
        CountLanePages(work);
        PrepareLanding(work);
        QCOMPARE(work.toolPages.size(), 3);
        // In the group's order, not the file's.
        const std::vector<tiff::JoinSource> sources{{dir.filePath(work.toolPages.at(2)), 3},
                                                    {dir.filePath(work.toolPages.at(0)), 1}};
        const QString joinedPath = dir.filePath(QStringLiteral("joined.tiff"));
        const JoinRecord record = JoinLanePages(work, sources, joinedPath);
        QVERIFY2(record.joined.written, qPrintable(record.joined.error));
        QVERIFY(record.checked);
        QVERIFY2(record.check.sound, qPrintable(record.check.problem));
        TIFF* tif = TIFFOpen(QFile::encodeName(joinedPath).constData(), "r");
        QVERIFY(tif);
        const int directories = TIFFNumberOfDirectories(tif);
        TIFFClose(tif);
        QCOMPARE(directories, 2);
        QCOMPARE(DecodeRgba(joinedPath, 0), DecodeRgba(input, 2));
        QCOMPARE(DecodeRgba(joinedPath, 1), DecodeRgba(input, 0));
        QCOMPARE(LanePageDamage(work, 2), QString());
        QCOMPARE(LanePageDamage(work, 4), QString());
    }

    // A stop while the worker copies pages whole, one at a time, for the landing (the tool
    // cannot write old-style JPEG): the run ends, whatever landed decodes as its input page,
    // and nothing of the run is left in the temporary folder or among the processes.
    void stopWhilePagesAreCopiedWhole() {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString input = in.filePath(QStringLiteral("old.tif"));
        QVERIFY(WriteMixed(input, QList<PageKind>(400, PageKind::OldJpeg)));
        SplitRun* running = nullptr;
        bool stoppedAtCopy = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!running || running->aborted()) return;
            if (EntriesBelow(temp_.path()).filter(QStringLiteral("/whole-")).isEmpty()) return;
            stoppedAtCopy = true;
            running->Abort();
        });
        poll.start(0);
        RecordingReporter reporter;
        RecordingObserver observer;
        const SplitSummary summary = RunSplit({input}, out.path(), reporter, &observer, &running);
        poll.stop();
        if (!stoppedAtCopy) QSKIP("the run was never seen while it copied a page whole");
        QVERIFY(summary.aborted);
        QCOMPARE(reporter.Descriptions(), QStringList());
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
        QCOMPARE(ProcessesNaming(temp_.path()), QStringList());
        const QStringList written = EntriesBelow(out.path());
        QVERIFY(written.size() < 400);
        for (const QString& name : written) {
            const int page = name.section(u'_', -1).section(u'.', 0, 0).toInt();
            QVERIFY2(page >= 1, qPrintable(name));
            const QByteArray pixels = DecodeRgba(input, page - 1);
            QVERIFY(!pixels.isEmpty());
            QVERIFY2(DecodeRgba(out.filePath(name)) == pixels, qPrintable(name));
        }
    }

    void abort_data() {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("abort once the first file has landed") << QStringLiteral("first landed");
        QTest::newRow("abort from the event loop as the first file starts")
            << QStringLiteral("timer");
        QTest::newRow("abort once the tool has written a page") << QStringLiteral("page");
    }
    void abort() {
        QFETCH(QString, trigger);
        QTemporaryDir in;
        QTemporaryDir out;
        const QString first = in.filePath(QStringLiteral("first.tif"));
        const QString second = in.filePath(QStringLiteral("second.tif"));
        // On a busy machine the tool may cut the whole first file between two looks for a
        // page; the run is then given a larger file, so the stop meets the tool at work.
        SplitSummary summary;
        bool toolRanAtAbort = false;
        bool finishedAtOnce = false;
        int turnsWhileStopping = 0;
        for (const int pageCount : {20, 80, 320}) {
            TiffFixture large;
            large.pages = pageCount;
            large.width = 700;
            large.height = 700;
            QVERIFY(WriteTiff(first, large));
            QVERIFY(WriteTiff(second, 2));

            SplitRun* running = nullptr;
            QTimer poll;
            // A stop never waits on the caller's thread: with the tool still cutting, Abort
            // returns before the run has finished, and the event loop turns until it has.
            QTimer ticker;
            connect(&ticker, &QTimer::timeout, this, [&] { ++turnsWhileStopping; });
            connect(&poll, &QTimer::timeout, this, [&] {
                const QStringList pages =
                    EntriesBelow(temp_.path()).filter(QStringLiteral("/page-aaa"));
                if (pages.isEmpty() || !running || running->aborted()) return;
                toolRanAtAbort = !ProcessesNaming(temp_.path()).isEmpty();
                running->Abort();
                finishedAtOnce = running->isFinished();
                connect(running, &SplitRun::finished, &ticker, &QTimer::stop);
                ticker.start(1);
            });
            RecordingObserver observer;
            observer.onStarted = [&](int file) {
                if (trigger == u"timer" && file == 1)
                    QTimer::singleShot(0, [&] { running->Abort(); });
                if (trigger == u"page" && file == 1) poll.start(0);
            };
            observer.onFinished = [&](int file) {
                if (trigger == u"first landed" && file == 1) running->Abort();
            };
            RecordingReporter reporter;
            summary = RunSplit({first, second}, out.path(), reporter, &observer, &running);
            poll.stop();
            ticker.stop();
            if (trigger != u"page" || summary.aborted) break;
            QVERIFY(QDir(out.path()).removeRecursively() && QDir().mkpath(out.path()));
        }
        if (trigger == u"page" && toolRanAtAbort) {
            QVERIFY2(!finishedAtOnce, "Abort returned only once the children had ended");
            QVERIFY2(turnsWhileStopping > 0, "the event loop stood still while the run stopped");
        }

        QVERIFY(summary.aborted);
        QCOMPARE(summary.files, trigger == u"first landed" ? 1 : 0);
        QCOMPARE(EntriesBelow(temp_.path()), QStringList());
        // No tool of the run lives on.
        QCOMPARE(ProcessesNaming(temp_.path()), QStringList());
        // Whatever was written is a complete page; the first file is whole when the run
        // stops at the second.
        const QMap<QString, QByteArray> pages = ExpectedOutputs(first);
        const QStringList written = EntriesBelow(out.path());
        for (const QString& name : written) {
            QVERIFY2(pages.contains(name) && ReadAll(out.filePath(name)) == pages[name],
                     qPrintable(name));
        }
        if (trigger == u"first landed") QCOMPARE(written, QStringList(pages.keys()));
        if (trigger == u"timer") QCOMPARE(written, QStringList());
    }
};

QTEST_GUILESS_MAIN(SplitTest)
#include "test_splitrun.moc"
