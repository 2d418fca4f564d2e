/*
 * Tests the helpers that turn what a split learned about each file into user-facing report text.
 * JudgeFile picks a verdict and a single reason from a FileFacts. CopiedWholeNote and DoneMessage
 * shape the notes and the final message. RunReport::NoteSameBase records which later file took an
 * earlier file's page names. CompleteMissingPages makes the saved and missing pages add up to the
 * file's count. Each `_data` slot fills a table, and QtTest runs the matching slot once per row
 * through QFETCH; every row builds its own objects, so rows share no state.
 */
#include <QtTest>

#include "core/run/runreport.h"
#include "core/run/splittool.h"

using namespace folioshear;

// These types are used as QTest data columns, which carry their values in QVariant, so each must
// be registered as a metatype or the column declarations will not compile.
Q_DECLARE_METATYPE(FileFacts)
Q_DECLARE_METATYPE(FileVerdict)
Q_DECLARE_METATYPE(QList<CopiedPages>)
Q_DECLARE_METATYPE(QList<MissingPages>)

// The one reason a file's shortfall is named by, when several apply.
class RunReportTest : public QObject {
    Q_OBJECT

  private slots:
    // The rows together fix the order of precedence. A ~ name beats everything. A change to the
    // input counts only while pages are missing. An unfinished count comes next, then a damaged
    // page (only while pages are missing), then the tool's error, a held-back page, pages the
    // folder refused, libtiff's count error, and last the plain shortfall.
    void reasonPrecedence_data() {
        QTest::addColumn<FileFacts>("facts");
        QTest::addColumn<FileVerdict>("verdict");
        QTest::addColumn<QString>("reason");

        // The base row for most others: 3 pages held and 3 saved, with every other field at its
        // default.
        FileFacts whole;
        whole.holds = whole.saved = 3;
        QTest::newRow("every page saved: whole") << whole << FileVerdict::Whole << QString();

        // The tool reported an error, but its status is still 0 and all 3 pages are saved, so the
        // error text alone does not make a shortfall.
        FileFacts toolSaidButGaveAll = whole;
        toolSaidButGaveAll.toolError = QStringLiteral("Bad value 9 for Orientation");
        QTest::newRow("a tool error with every page and status 0 is no shortfall")
            << toolSaidButGaveAll << FileVerdict::Whole << QString();

        // Even with nothing saved and a tool error present, the ~ name decides both the verdict
        // and the reason.
        FileFacts tilde = whole;
        tilde.tildeName = true;
        tilde.saved = 0;
        tilde.toolError = QStringLiteral("ignored");
        QTest::newRow("a ~ name comes first, whatever else went wrong")
            << tilde << FileVerdict::TildeName << kTildeReason;

        // A default FileFacts holds no page at all. The verdict is WithoutPages with an empty
        // reason, and the tool's error text is not used.
        FileFacts nothing;
        nothing.toolError = QStringLiteral("Not a TIFF file");
        QTest::newRow("no page at all: the caller names why")
            << nothing << FileVerdict::WithoutPages << QString();

        // Two pages held, none saved, both kept read-only: this counts as Whole, not as
        // WithoutPages.
        FileFacts keptOnly;
        keptOnly.keptReadOnly = 2;
        keptOnly.holds = 2;
        QTest::newRow("only kept read-only pages: not a file without pages")
            << keptOnly << FileVerdict::Whole << QString();

        // Every page is saved, yet an unfinished count still gives InPart. Its countError outranks
        // both the tool error and the held-back page.
        FileFacts incomplete = whole;
        incomplete.countIncomplete = true;
        incomplete.countError = QStringLiteral("not enough memory to count its pages");
        incomplete.toolError = QStringLiteral("tool");
        incomplete.firstHeldBack = QStringLiteral("held");
        QTest::newRow("a count that could not finish outranks the rest")
            << incomplete << FileVerdict::InPart << incomplete.countError;

        // One of 3 pages saved and the input changed: kChangedReason outranks the unfinished count
        // and the damaged page this row inherits.
        FileFacts changed = incomplete;
        changed.saved = 1;
        changed.inputChanged = true;
        changed.damagedPage = DamagedPageReason(2, QStringLiteral("cut short"));
        QTest::newRow("a file changed while it was split, pages missing: that comes first")
            << changed << FileVerdict::InPart << kChangedReason;
        // Saved equals holds here only because the count stopped at 5. Since the count is
        // unfinished, the file is not known to be whole, and the change is named.
        FileFacts changedUncounted;
        changedUncounted.holds = changedUncounted.saved = 5;  // as far as the count got
        changedUncounted.countIncomplete = true;
        changedUncounted.countError = QStringLiteral("Can not read TIFF directory count");
        changedUncounted.inputChanged = true;
        QTest::newRow("a file caught half rewritten at its turn, not counted whole: changed")
            << changedUncounted << FileVerdict::InPart << kChangedReason;
        // A change to the input with every page saved and a finished count is ignored: Whole, no
        // reason.
        FileFacts changedAfter = whole;
        changedAfter.inputChanged = true;
        QTest::newRow("a file changed after its every page had landed: whole")
            << changedAfter << FileVerdict::Whole << QString();

        // With kMaxToolPages equal to N, the file holds N+1 pages and N are saved. The expected
        // reason reads "the file has N+1 pages; one name gives at most N".
        FileFacts tooMany;
        tooMany.holds = kMaxToolPages + 1;
        tooMany.saved = kMaxToolPages;
        QTest::newRow("more pages than the tool can name, nothing else known: the name limit")
            << tooMany << FileVerdict::InPart
            << QStringLiteral("the file has %1 pages; one name gives at most %2")
                   .arg(kMaxToolPages + 1)
                   .arg(kMaxToolPages);

        // Past the tool's last name the program copies every page: what kept a page out is
        // the reason, never the name limit nor the tool's complaint about it.
        FileFacts pastLimit;
        // Pages past kMaxToolPages were copied by the program: 18000 - kMaxToolPages of them. One
        // page of 18000 is missing, and the tool exited with status 1.
        pastLimit.holds = 18000;
        pastLimit.saved = 17999;
        pastLimit.toolStatus = 1;
        pastLimit.toolError = QStringLiteral("tiffsplit: too many files.");
        pastLimit.copiedWhole = 18000 - kMaxToolPages;
        pastLimit.restCopiedWhole = true;
        FileFacts pastLimitKept = pastLimit;
        pastLimitKept.firstHeldBack =
            QStringLiteral("page 5 not written, a file of that name exists");
        QTest::newRow("18,000 pages, the rest copied whole, one page's name exists: that page")
            << pastLimitKept << FileVerdict::InPart << pastLimitKept.firstHeldBack;
        // Built from pastLimit, so no page is held back. Saved 17000 plus unsaved 1000 makes the
        // 18000 held, and the folder's system reason is named with its fixed prefix.
        FileFacts pastLimitFull = pastLimit;
        pastLimitFull.saved = 17000;
        pastLimitFull.unsaved = 1000;
        pastLimitFull.firstUnsaved = QStringLiteral("No space left on device");
        QTest::newRow("18,000 pages, the rest copied whole, the folder full: the system's reason")
            << pastLimitFull << FileVerdict::InPart
            << QStringLiteral("the output folder could not take them: No space left on device");
        // Same as pastLimitKept but without restCopiedWhole. The tool's complaint now outranks the
        // held-back page.
        FileFacts pastLimitNotCopied = pastLimitKept;
        pastLimitNotCopied.restCopiedWhole = false;
        QTest::newRow("18,000 pages, a page past the tool's last name not copied: the tool's error")
            << pastLimitNotCopied << FileVerdict::InPart << pastLimit.toolError;

        // Status -1 with 1 of 3 saved: the tool's error is named ahead of the held-back page.
        FileFacts killed = whole;
        killed.saved = 1;
        killed.toolStatus = -1;
        killed.toolError = QStringLiteral("the splitting tool stopped before its end");
        killed.firstHeldBack = QStringLiteral("page 2 is damaged: cut short");
        QTest::newRow("the tool's error before a page held back")
            << killed << FileVerdict::InPart << killed.toolError;

        // A nonzero status makes the file InPart even when all 3 pages are saved.
        FileFacts badStatus = whole;
        badStatus.toolStatus = 1;
        badStatus.toolError = QStringLiteral("the splitting tool ended with status 1");
        QTest::newRow("a tool that ended badly is named even with every page")
            << badStatus << FileVerdict::InPart << badStatus.toolError;

        // Saved 2 plus unsaved 1 makes 3. The held-back page is named ahead of the folder's
        // refusal.
        FileFacts heldBack = whole;
        heldBack.saved = 2;
        heldBack.firstHeldBack = QStringLiteral("page 3 would have replaced a listed file");
        heldBack.unsaved = 1;
        heldBack.firstUnsaved = QStringLiteral("No space left on device");
        QTest::newRow("a page held back before pages the folder did not take")
            << heldBack << FileVerdict::InPart << heldBack.firstHeldBack;

        // The folder's refusal outranks countError here because the count itself finished. The
        // system text is prefixed with "the output folder could not take them: ".
        FileFacts unsaved = whole;
        unsaved.saved = 1;
        unsaved.unsaved = 2;
        unsaved.firstUnsaved = QStringLiteral("Read-only file system");
        unsaved.countError = QStringLiteral("count");
        QTest::newRow("pages the folder did not take, with the system's reason")
            << unsaved << FileVerdict::InPart
            << QStringLiteral("the output folder could not take them: Read-only file system");

        // One page short with nothing else recorded: the generic wording is used.
        FileFacts fewer = whole;
        fewer.saved = 2;
        QTest::newRow("fewer pages from the tool, nothing else known")
            << fewer << FileVerdict::InPart
            << QStringLiteral("the splitting tool gave fewer pages");

        // Same as badStatus but with 2 pages copied by the program. The bad status is then not
        // named, and all 3 pages saved make it Whole.
        FileFacts copied = badStatus;
        copied.copiedWhole = 2;
        QTest::newRow("a tool error whose pages the program copied whole, every page saved")
            << copied << FileVerdict::Whole << QString();

        // With only 2 of 3 saved, the copied pages no longer cover the gap, and the tool's
        // status-1 error is named.
        FileFacts copiedSome = copied;
        copiedSome.saved = 2;
        QTest::newRow("copied pages, one still missing: the tool's error is named")
            << copiedSome << FileVerdict::InPart << badStatus.toolError;

        // Here libtiff's count error is the only thing recorded besides the missing page, so it is
        // named instead of the generic wording.
        FileFacts damaged = fewer;
        damaged.countError = QStringLiteral("TIFFReadDirectory: bad directory");
        QTest::newRow("fewer pages of a damaged file: libtiff's first error")
            << damaged << FileVerdict::InPart << damaged.countError;

        // A page the input holds damaged is known without the tool: its words come first, so
        // that a dry run and a run say the same.
        FileFacts damagedPage = killed;
        // DamagedPageReason(2, "cut short") is expected to read "page 2 is damaged: cut short". It
        // outranks the tool error that killed carries, since 1 of 3 pages is missing.
        damagedPage.damagedPage = DamagedPageReason(2, QStringLiteral("cut short"));
        QTest::newRow("a damaged page of the input, pages missing: before the tool's error")
            << damagedPage << FileVerdict::InPart << QStringLiteral("page 2 is damaged: cut short");
        // All 3 pages are saved, so the damaged page gives no reason, and the status-1 tool error
        // is named instead.
        FileFacts damagedButSaved = badStatus;
        damagedButSaved.damagedPage = DamagedPageReason(2, QStringLiteral("cut short"));
        QTest::newRow("a damaged page named while every page is saved: no such reason")
            << damagedButSaved << FileVerdict::InPart << badStatus.toolError;
    }
    // Both the verdict and the reason must match for a row to pass, so a right verdict with the
    // wrong reason still fails.
    void reasonPrecedence() {
        QFETCH(FileFacts, facts);
        QFETCH(FileVerdict, verdict);
        QFETCH(QString, reason);
        const Judgement judgement = JudgeFile(facts);
        QCOMPARE(judgement.verdict, verdict);
        QCOMPARE(judgement.reason, reason);
    }

    // Page lists are compressed into ranges: one page is "page N", two adjacent pages are "pages a
    // and b", and three or more in a row become "a to b". Items are joined by commas with a final
    // "and". Groups keep their given order and are joined by "; ". An empty list gives an empty
    // string.
    void copiedWholeNote_data() {
        QTest::addColumn<QList<CopiedPages>>("copied");
        QTest::addColumn<QString>("note");
        const QString why = QStringLiteral("old-style JPEG, which the splitting tool cannot write");
        QTest::newRow("none") << QList<CopiedPages>{} << QString();
        QTest::newRow("one page") << QList<CopiedPages>{{{4}, why}}
                                  << QStringLiteral("page 4 copied whole by the program: ") + why;
        QTest::newRow("two pages one by one")
            << QList<CopiedPages>{{{1, 2}, why}}
            << QStringLiteral("pages 1 and 2 copied whole by the program: ") + why;
        // Trace: 1,2,3 is a run of three, so "1 to 3"; 5 stands alone; 7 to 10 is a run. That
        // gives "1 to 3, 5 and 7 to 10".
        QTest::newRow("a run of three and more, and strays")
            << QList<CopiedPages>{{{1, 2, 3, 5, 7, 8, 9, 10}, why}}
            << QStringLiteral("pages 1 to 3, 5 and 7 to 10 copied whole by the program: ") + why;
        QTest::newRow("two reasons, in the order they came")
            << QList<CopiedPages>{{{2}, why},
                                  {{3, 4}, QStringLiteral("the splitting tool ended before it")}}
            << QStringLiteral("page 2 copied whole by the program: ") + why +
                   QStringLiteral(
                       "; pages 3 and 4 copied whole by the program: the splitting "
                       "tool ended before it");
    }
    void copiedWholeNote() {
        QFETCH(QList<CopiedPages>, copied);
        QFETCH(QString, note);
        QCOMPARE(CopiedWholeNote(copied), note);
    }

    // The notes come last in the final message, under their own heading, and are no shortfall.
    void copiedWholeInTheFinalMessage() {
        // Notes about copied pages alone are not a shortfall, so the message is "Done." followed
        // only by their heading and lines.
        SplitSummary summary;
        summary.copiedWhole.append(QStringLiteral("/in/a.tif: pages 1 to 3 copied whole"));
        QVERIFY(!summary.HasShortfall());
        QCOMPARE(DoneMessage(summary),
                 QStringLiteral("Done.\n\nThe program copied these pages whole itself, since the "
                                "splitting tool could not cut them:\n/in/a.tif: pages 1 to 3 "
                                "copied whole"));
        // Once a shortfall is added, kHelpHint appears. The endsWith check proves the copied-whole
        // section still comes after the hint.
        summary.withoutPages.append(QStringLiteral("/in/b.tif (not a TIFF file)"));
        QVERIFY(DoneMessage(summary).endsWith(QStringLiteral("\n\n") + kHelpHint +
                                              QStringLiteral("\n\nThe program copied these pages "
                                                             "whole itself, since the splitting "
                                                             "tool could not cut them:\n/in/a.tif: "
                                                             "pages 1 to 3 copied whole")));
    }

    // Files of one base name in one folder: a file replaced another's pages only where its own
    // pages took their names; whatever the earlier file still holds there is named, page by
    // page. Each file is given as the page numbers that landed for it.
    void sameBaseNotes_data() {
        // Each row lists, per file f0, f1, ..., the page numbers whose names doc_N.tiff it landed.
        // Lines for one later file follow the order of its own pages. Unlike CopiedWholeNote, two
        // adjacent remaining pages read "3 to 4". A later file whose names do not overlap gives no
        // line.
        QTest::addColumn<QList<QList<int>>>("landed");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("4 pages, then 2: pages 3 to 4 remain")
            << QList<QList<int>>{{1, 2, 3, 4}, {1, 2}}
            << QStringList{QStringLiteral("/in/f1.tif replaced pages of /in/f0.tif; pages 3 to "
                                          "4 of /in/f0.tif remain beside them (a mixed set)")};
        QTest::newRow("3 pages, then 3: every name taken, nothing remains")
            << QList<QList<int>>{{1, 2, 3}, {1, 2, 3}}
            << QStringList{QStringLiteral("/in/f1.tif replaced pages of /in/f0.tif")};
        QTest::newRow("names kept for the earlier file (no clobber): no replacement")
            << QList<QList<int>>{{1, 2}, {3, 4}} << QStringList();
        QTest::newRow("one page of three taken: the two others named")
            << QList<QList<int>>{{1, 2, 3}, {2}}
            << QStringList{QStringLiteral("/in/f1.tif replaced pages of /in/f0.tif; pages 1 "
                                          "and 3 of /in/f0.tif remain beside them (a mixed set)")};
        QTest::newRow("one page left: singular")
            << QList<QList<int>>{{1, 2}, {1}}
            << QStringList{QStringLiteral("/in/f1.tif replaced pages of /in/f0.tif; page 2 of "
                                          "/in/f0.tif remains beside them (a mixed set)")};
        // f2 lands pages 2 and 3. Page 2 was last f1's and page 3 was f0's, so the line about f1
        // comes first. f1 keeps page 1, and f0 keeps page 4.
        QTest::newRow("a third file takes names from both earlier ones")
            << QList<QList<int>>{{1, 2, 3, 4}, {1, 2}, {2, 3}}
            << QStringList{QStringLiteral("/in/f1.tif replaced pages of /in/f0.tif; pages 3 to "
                                          "4 of /in/f0.tif remain beside them (a mixed set)"),
                           QStringLiteral("/in/f2.tif replaced pages of /in/f1.tif; page 1 of "
                                          "/in/f1.tif remains beside them (a mixed set)"),
                           QStringLiteral("/in/f2.tif replaced pages of /in/f0.tif; page 4 of "
                                          "/in/f0.tif remains beside them (a mixed set)")};
        QTest::newRow("a middle page of ten taken: the pages on both sides remain")
            << QList<QList<int>>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5}}
            << QStringList{QStringLiteral("/in/f1.tif replaced pages of /in/f0.tif; pages 1 to "
                                          "4 and 6 to 10 of /in/f0.tif remain beside them (a "
                                          "mixed set)")};
        QTest::newRow("a third file takes the end of one file's pages and the start of another's")
            << QList<QList<int>>{{1, 2, 3}, {4, 5, 6}, {3, 4}}
            << QStringList{QStringLiteral("/in/f2.tif replaced pages of /in/f0.tif; pages 1 to "
                                          "2 of /in/f0.tif remain beside them (a mixed set)"),
                           QStringLiteral("/in/f2.tif replaced pages of /in/f1.tif; pages 5 to "
                                          "6 of /in/f1.tif remain beside them (a mixed set)")};
        // Ownership follows the latest file. f1 takes 3–4 from f0, leaving 1,2,5,6. f2 takes 5–6,
        // leaving 1,2. f3 takes 2 from f0, all of f1's 3–4 (so that line has no remainder), and 5
        // from f2, leaving 6–7.
        QTest::newRow("a fourth file after pages were taken from the middle")
            << QList<QList<int>>{{1, 2, 3, 4, 5, 6}, {3, 4}, {5, 6, 7}, {2, 3, 4, 5}}
            << QStringList{QStringLiteral("/in/f1.tif replaced pages of /in/f0.tif; pages 1 to "
                                          "2 and 5 to 6 of /in/f0.tif remain beside them (a "
                                          "mixed set)"),
                           QStringLiteral("/in/f2.tif replaced pages of /in/f0.tif; pages 1 to "
                                          "2 of /in/f0.tif remain beside them (a mixed set)"),
                           QStringLiteral("/in/f3.tif replaced pages of /in/f0.tif; page 1 of "
                                          "/in/f0.tif remains beside them (a mixed set)"),
                           QStringLiteral("/in/f3.tif replaced pages of /in/f1.tif"),
                           QStringLiteral("/in/f3.tif replaced pages of /in/f2.tif; pages 6 to "
                                          "7 of /in/f2.tif remain beside them (a mixed set)")};
    }
    void sameBaseNotes() {
        QFETCH(QList<QList<int>>, landed);
        QFETCH(QStringList, lines);
        RunReport report;
        // Files are fed in list order, so each call sees the names that earlier files have already
        // landed.
        for (qsizetype file = 0; file < landed.size(); ++file) {
            FileOutcome outcome;
            outcome.path = QStringLiteral("/in/f%1.tif").arg(file);
            for (const int page : landed[file])
                outcome.pageFiles.append(QStringLiteral("/out/doc_%1.tiff").arg(page));
            outcome.saved = int(landed[file].size());
            report.NoteSameBase(outcome, QStringLiteral("/out"), QStringLiteral("doc"));
            // The first earlier file named in its lines, or none.
            const QStringList own = lines.filter(outcome.path + QStringLiteral(" replaced"));
            // The call is expected to set replacedPagesOf to the earlier file named first. It is
            // taken as the fifth space-separated word of the file's first expected line, minus any
            // ";". For example, "/in/f1.tif replaced pages of /in/f0.tif; ..." yields /in/f0.tif.
            QCOMPARE(
                outcome.replacedPagesOf,
                own.isEmpty() ? QString() : own.first().section(u' ', 4, 4).section(u';', 0, 0));
        }
        QCOMPARE(report.summary().replacedEarlier, lines);
    }

    // Whatever named some of a file's pages missing, the rest are named with the file's reason,
    // so that saved and missing make the count; each page once, groups by their first page.
    void missingPagesMakeTheCount_data() {
        // The third field of each group is passed through untouched. Pages that are neither saved
        // nor already named form one added group with the file's reason. Groups are then sorted by
        // their first page, and the pages inside each group are sorted too.
        QTest::addColumn<QList<MissingPages>>("named");
        QTest::addColumn<QList<int>>("saved");
        QTest::addColumn<int>("holds");
        QTest::addColumn<QList<MissingPages>>("expected");
        const QString rest = QStringLiteral("the rest");
        QTest::newRow("nothing named, nothing saved: every page with the file's reason")
            << QList<MissingPages>{} << QList<int>{} << 3
            << QList<MissingPages>{{{1, 2, 3}, rest, false}};
        QTest::newRow("every page saved: nothing missing")
            << QList<MissingPages>{} << QList<int>{1, 2, 3} << 3 << QList<MissingPages>{};
        QTest::newRow("a kept page named: the others saved, nothing added")
            << QList<MissingPages>{{{2}, kKeptExistingPageReason, false}} << QList<int>{1, 3} << 3
            << QList<MissingPages>{{{2}, kKeptExistingPageReason, false}};
        // With 4 held, page 1 saved and page 4 named, pages 2–3 are added with "the rest". That
        // group sorts before {4}, and 1 + 2 + 1 = 4.
        QTest::newRow("a damaged page named after the rest: ordered by the first page")
            << QList<MissingPages>{{{4}, QStringLiteral("damaged"), true}} << QList<int>{1} << 4
            << QList<MissingPages>{{{2, 3}, rest, false}, {{4}, QStringLiteral("damaged"), true}};
        QTest::newRow("pages named out of order come back ascending")
            << QList<MissingPages>{{{3, 1}, QStringLiteral("kept"), false}} << QList<int>{2} << 3
            << QList<MissingPages>{{{1, 3}, QStringLiteral("kept"), false}};
        QTest::newRow("no page at all: nothing to name")
            << QList<MissingPages>{} << QList<int>{} << 0 << QList<MissingPages>{};
    }
    void missingPagesMakeTheCount() {
        QFETCH(QList<MissingPages>, named);
        QFETCH(QList<int>, saved);
        QFETCH(int, holds);
        QFETCH(QList<MissingPages>, expected);
        // The call works in place on `named`, and the result is compared with the expected groups.
        CompleteMissingPages(named, saved, holds, QStringLiteral("the rest"));
        QCOMPARE(named, expected);
        // The invariant under test: saved pages plus every named missing page equal holds, with no
        // page counted twice.
        qsizetype missing = 0;
        for (const MissingPages& group : named) missing += group.pages.size();
        QCOMPARE(saved.size() + missing, qsizetype(holds));
    }

    // The final message names every file and gives every reason whole, however long the list
    // or the reason: its box scrolls, and its text can be copied.
    void finalMessageNamesEverything() {
        SplitSummary summary;
        QStringList names;
        // With 150 entries, the message could only pass by listing every one; it must not cut the
        // list short.
        for (int i = 0; i < 150; ++i) {
            names.append(QStringLiteral("/in/file%1.tif").arg(i));
            summary.withoutPages.append(names.last() + QStringLiteral(" (not a TIFF file)"));
        }
        FileOutcome outcome;
        outcome.path = QStringLiteral("/in/long.tif");
        outcome.holds = 3;
        outcome.saved = 1;
        // The libtiff reason includes the file's own path. The expected line drops "/in/long.tif:
        // " from inside the parentheses but keeps the 300 w's and the ending whole.
        const QString reason = QStringLiteral("TIFFReadDirectory: /in/long.tif: ") +
                               QString(300, u'w') + QStringLiteral(" end of the reason");
        outcome.reason = reason;
        summary.splitInPart.append(SplitInPartLine(outcome));
        const QString message = DoneMessage(summary);
        // The trailing space stops /in/file1.tif from being matched inside /in/file10.tif and the
        // like, so each name must appear on its own.
        for (const QString& name : names) QVERIFY2(message.contains(name + u' '), qPrintable(name));
        QVERIFY(message.contains(
            QStringLiteral("/in/long.tif: 1 of 3 pages saved (TIFFReadDirectory: ") +
            QString(300, u'w') + QStringLiteral(" end of the reason)")));
        // No word "more" may appear, which rules out any "and N more" shortening of the list.
        QVERIFY(!message.contains(QStringLiteral("more")));
    }
};

// Runs with a QCoreApplication and no GUI. The .moc include is needed because the Q_OBJECT class
// is defined inside this .cpp.
QTEST_GUILESS_MAIN(RunReportTest)
#include "test_runreport.moc"
