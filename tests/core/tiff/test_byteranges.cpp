// The set of byte ranges the readers of a user's file share: the bytes of each page, the
// values left out of libtiff's read, the directories read for one page, the stretches a copy
// carries. Every expectation below is worked out by hand.

#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/tiff/byteranges.h"

using folioshear::tiff::ByteRanges;
using Range = ByteRanges::Range;
using Ranges = std::vector<Range>;

Q_DECLARE_METATYPE(Ranges)

namespace {

constexpr uint64_t kTop = UINT64_MAX;

Ranges Listed(const ByteRanges& set) {
    return Ranges(set.begin(), set.end());
}

ByteRanges Added(const Ranges& ranges) {
    ByteRanges set;
    for (const Range& r : ranges) set.Add(r.from, r.to);
    return set;
}

QByteArray Words(const Ranges& ranges) {
    QByteArray text;
    for (const Range& r : ranges)
        text +=
            QByteArray("[") + QByteArray::number(r.from) + ", " + QByteArray::number(r.to) + ") ";
    return text;
}

}  // namespace

class TestByteRanges : public QObject {
    Q_OBJECT

  private slots:
    void merge_data();
    void merge();
    void questions_data();
    void questions();
    void addApart_data();
    void addApart();
    void indexAt_data();
    void indexAt();
    void repeatedRangeIsKeptOnce();
    void clearedSetTakesRangesApart();
    void answersAsEveryByteCountedDoes();
};

void TestByteRanges::merge_data() {
    QTest::addColumn<Ranges>("added");
    QTest::addColumn<Ranges>("merged");
    QTest::addColumn<quint64>("covered");

    QTest::newRow("an empty set stays empty") << Ranges{} << Ranges{} << quint64(0);
    QTest::newRow("one range") << Ranges{{5, 10}} << Ranges{{5, 10}} << quint64(5);
    QTest::newRow("touching ranges become one")
        << Ranges{{0, 10}, {10, 20}} << Ranges{{0, 20}} << quint64(20);
    QTest::newRow("ranges a byte apart stay two")
        << Ranges{{11, 20}, {0, 10}} << Ranges{{0, 10}, {11, 20}} << quint64(19);
    QTest::newRow("a nested range is taken in")
        << Ranges{{0, 100}, {10, 20}} << Ranges{{0, 100}} << quint64(100);
    QTest::newRow("a nested range added first is taken in")
        << Ranges{{10, 20}, {0, 100}} << Ranges{{0, 100}} << quint64(100);
    QTest::newRow("overlapping ranges become one, the later first")
        << Ranges{{50, 80}, {0, 60}} << Ranges{{0, 80}} << quint64(80);
    QTest::newRow("ranges with one start: the longer holds the other")
        << Ranges{{4, 9}, {4, 6}} << Ranges{{4, 9}} << quint64(5);
    QTest::newRow("a chain out of order becomes one")
        << Ranges{{30, 40}, {0, 10}, {20, 30}, {10, 20}} << Ranges{{0, 40}} << quint64(40);
    QTest::newRow("a range reaching past the next two takes both in")
        << Ranges{{0, 50}, {10, 20}, {30, 40}, {45, 60}} << Ranges{{0, 60}} << quint64(60);
    QTest::newRow("an empty range apart stays, a place of no bytes")
        << Ranges{{10, 20}, {5, 5}} << Ranges{{5, 5}, {10, 20}} << quint64(10);
    QTest::newRow("an empty range at a range's end joins it")
        << Ranges{{0, 10}, {10, 10}} << Ranges{{0, 10}} << quint64(10);
    QTest::newRow("an empty range at a range's start joins it")
        << Ranges{{10, 20}, {10, 10}} << Ranges{{10, 20}} << quint64(10);
    QTest::newRow("an empty range inside a range joins it")
        << Ranges{{0, 10}, {4, 4}} << Ranges{{0, 10}} << quint64(10);
    QTest::newRow("empty ranges alone hold nothing")
        << Ranges{{7, 7}, {3, 3}} << Ranges{{3, 3}, {7, 7}} << quint64(0);
    QTest::newRow("the same range again and again is one")
        << Ranges{{7, 9}, {1, 2}, {7, 9}, {1, 2}} << Ranges{{1, 2}, {7, 9}} << quint64(3);
    QTest::newRow("ranges at the top of the offsets, overlapping")
        << Ranges{{kTop - 10, kTop}, {kTop - 20, kTop - 5}} << Ranges{{kTop - 20, kTop}}
        << quint64(20);
    QTest::newRow("the last byte below the top")
        << Ranges{{kTop - 1, kTop}} << Ranges{{kTop - 1, kTop}} << quint64(1);
    QTest::newRow("every offset, twice over")
        << Ranges{{5, kTop}, {0, kTop}} << Ranges{{0, kTop}} << quint64(kTop);
    QTest::newRow("both ends of the offsets, apart")
        << Ranges{{kTop - 3, kTop}, {0, 3}} << Ranges{{0, 3}, {kTop - 3, kTop}} << quint64(6);
}

void TestByteRanges::merge() {
    QFETCH(Ranges, added);
    QFETCH(Ranges, merged);
    QFETCH(quint64, covered);

    ByteRanges joined = Added(added);
    joined.Merge();
    QCOMPARE(Words(Listed(joined)), Words(merged));
    QCOMPARE(quint64(joined.Covered()), covered);

    // Put in order without joining, every range stays, and the bytes are counted once.
    ByteRanges sealed = Added(added);
    sealed.Seal();
    QCOMPARE(quint64(sealed.Covered()), covered);
}

void TestByteRanges::questions_data() {
    QTest::addColumn<Ranges>("added");
    QTest::addColumn<quint64>("from");
    QTest::addColumn<quint64>("to");
    QTest::addColumn<bool>("heldByOne");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("touches");
    QTest::addColumn<quint64>("heldUntil");  // from `from` on

    const Ranges one{{10, 20}};
    QTest::newRow("an empty set holds and touches nothing")
        << Ranges{} << quint64(0) << quint64(1) << false << false << false << quint64(0);
    QTest::newRow("an empty set: an empty range is held, not touched")
        << Ranges{} << quint64(4) << quint64(4) << true << true << false << quint64(4);
    QTest::newRow("the range itself")
        << one << quint64(10) << quint64(20) << true << true << true << quint64(20);
    QTest::newRow("a part inside")
        << one << quint64(12) << quint64(15) << true << true << true << quint64(20);
    QTest::newRow("the last byte")
        << one << quint64(19) << quint64(20) << true << true << true << quint64(20);
    QTest::newRow("the first byte")
        << one << quint64(10) << quint64(11) << true << true << true << quint64(20);
    QTest::newRow("reaching in from before")
        << one << quint64(5) << quint64(12) << false << false << true << quint64(5);
    QTest::newRow("reaching out past the end")
        << one << quint64(15) << quint64(25) << false << false << true << quint64(20);
    QTest::newRow("around the range")
        << one << quint64(0) << quint64(30) << false << false << true << quint64(0);
    QTest::newRow("just after the end is not touched")
        << one << quint64(20) << quint64(25) << false << false << false << quint64(20);
    QTest::newRow("just before the start is not touched")
        << one << quint64(0) << quint64(10) << false << false << false << quint64(0);
    QTest::newRow("an empty range inside is held, not touched")
        << one << quint64(15) << quint64(15) << true << true << false << quint64(20);

    const Ranges touching{{0, 10}, {10, 20}};
    QTest::newRow("across two touching ranges: held, not by one")
        << touching << quint64(5) << quint64(15) << false << true << true << quint64(20);
    QTest::newRow("inside the second of two touching ranges")
        << touching << quint64(10) << quint64(20) << true << true << true << quint64(20);

    const Ranges overlapping{{0, 10}, {5, 30}};
    QTest::newRow("across two overlapping ranges: held, not by one")
        << overlapping << quint64(2) << quint64(25) << false << true << true << quint64(30);
    QTest::newRow("inside the later of two overlapping ranges")
        << overlapping << quint64(6) << quint64(25) << true << true << true << quint64(30);

    const Ranges nested{{0, 100}, {10, 20}};
    QTest::newRow("past a nested range, inside the one around it")
        << nested << quint64(50) << quint64(60) << true << true << true << quint64(100);
    QTest::newRow("a nested range's own bytes")
        << nested << quint64(12) << quint64(18) << true << true << true << quint64(100);

    const Ranges gap{{0, 10}, {11, 20}};
    QTest::newRow("across a gap of a byte: touched, not held")
        << gap << quint64(5) << quint64(15) << false << false << true << quint64(10);
    QTest::newRow("the gap's byte alone")
        << gap << quint64(10) << quint64(11) << false << false << false << quint64(10);

    const Ranges withEmpty{{0, 10}, {15, 15}, {20, 30}};
    QTest::newRow("an empty range in a gap touches nothing")
        << withEmpty << quint64(12) << quint64(18) << false << false << false << quint64(12);
    QTest::newRow("an empty range in a gap holds nothing")
        << withEmpty << quint64(15) << quint64(16) << false << false << false << quint64(15);
    QTest::newRow("an empty range in a gap: the range after it")
        << withEmpty << quint64(25) << quint64(30) << true << true << true << quint64(30);
    QTest::newRow("a lone empty range touches nothing")
        << Ranges{{5, 5}} << quint64(0) << quint64(10) << false << false << false << quint64(0);

    const Ranges top{{kTop - 10, kTop}};
    QTest::newRow("the last byte below the top")
        << top << quint64(kTop - 1) << quint64(kTop) << true << true << true << quint64(kTop);
    QTest::newRow("reaching in to the top") << top << quint64(kTop - 20) << quint64(kTop) << false
                                            << false << true << quint64(kTop - 20);
    QTest::newRow("every offset") << Ranges{{0, kTop}} << quint64(0) << quint64(kTop) << true
                                  << true << true << quint64(kTop);
    QTest::newRow("an empty range at the top, after the last range")
        << top << quint64(kTop) << quint64(kTop) << true << true << false << quint64(kTop);
}

void TestByteRanges::questions() {
    QFETCH(Ranges, added);
    QFETCH(quint64, from);
    QFETCH(quint64, to);
    QFETCH(bool, heldByOne);
    QFETCH(bool, holds);
    QFETCH(bool, touches);
    QFETCH(quint64, heldUntil);

    ByteRanges sealed = Added(added);
    sealed.Seal();
    QCOMPARE(sealed.HeldByOne(from, to), heldByOne);
    QCOMPARE(sealed.Holds(from, to), holds);
    QCOMPARE(sealed.Touches(from, to), touches);
    QCOMPARE(quint64(sealed.HeldUntil(from)), heldUntil);

    // The same bytes joined: the questions about bytes have the same answers, and the one
    // range that holds a stretch of held bytes is the joined range.
    ByteRanges merged = Added(added);
    merged.Merge();
    QCOMPARE(merged.Holds(from, to), holds);
    QCOMPARE(merged.Touches(from, to), touches);
    QCOMPARE(quint64(merged.HeldUntil(from)), heldUntil);
    QCOMPARE(merged.HeldByOne(from, to), holds);
}

void TestByteRanges::addApart_data() {
    QTest::addColumn<Ranges>("offered");
    QTest::addColumn<QList<bool>>("taken");
    QTest::addColumn<Ranges>("held");

    QTest::newRow("ranges apart, and touching, are all taken, in order")
        << Ranges{{0, 10}, {20, 30}, {10, 20}} << QList<bool>{true, true, true}
        << Ranges{{0, 10}, {10, 20}, {20, 30}};
    QTest::newRow("a range overlapping another by a byte is refused")
        << Ranges{{0, 10}, {9, 15}, {10, 11}} << QList<bool>{true, false, true}
        << Ranges{{0, 10}, {10, 11}};
    QTest::newRow("a range overlapping the start of another is refused")
        << Ranges{{10, 20}, {5, 11}, {5, 10}} << QList<bool>{true, false, true}
        << Ranges{{5, 10}, {10, 20}};
    QTest::newRow("a range inside another is refused")
        << Ranges{{0, 100}, {40, 50}} << QList<bool>{true, false} << Ranges{{0, 100}};
    QTest::newRow("a range around another is refused")
        << Ranges{{40, 50}, {0, 100}} << QList<bool>{true, false} << Ranges{{40, 50}};
    QTest::newRow("a range around two others is refused")
        << Ranges{{10, 20}, {30, 40}, {0, 100}} << QList<bool>{true, true, false}
        << Ranges{{10, 20}, {30, 40}};
    QTest::newRow("the same range again is refused")
        << Ranges{{4, 8}, {4, 8}} << QList<bool>{true, false} << Ranges{{4, 8}};
    QTest::newRow("an empty range strictly inside is refused, at an end taken")
        << Ranges{{0, 10}, {5, 5}, {10, 10}, {0, 0}} << QList<bool>{true, false, true, true}
        << Ranges{{0, 0}, {0, 10}, {10, 10}};
    QTest::newRow("a range around an empty one held is refused")
        << Ranges{{5, 5}, {0, 10}, {5, 9}} << QList<bool>{true, false, true}
        << Ranges{{5, 5}, {5, 9}};
    QTest::newRow("ranges at the top of the offsets")
        << Ranges{{kTop - 2, kTop}, {kTop - 1, kTop}, {kTop - 3, kTop - 2}}
        << QList<bool>{true, false, true} << Ranges{{kTop - 3, kTop - 2}, {kTop - 2, kTop}};
    QTest::newRow("taken out of order, held in order")
        << Ranges{{50, 60}, {0, 10}, {30, 40}, {35, 52}} << QList<bool>{true, true, true, false}
        << Ranges{{0, 10}, {30, 40}, {50, 60}};
}

void TestByteRanges::addApart() {
    QFETCH(Ranges, offered);
    QFETCH(QList<bool>, taken);
    QFETCH(Ranges, held);

    ByteRanges set;
    QList<bool> answers;
    for (const Range& r : offered) answers.append(set.AddApart(r.from, r.to));
    QCOMPARE(answers, taken);
    QCOMPARE(Words(Listed(set)), Words(held));
    // The set answers questions as it grows, with no sealing.
    uint64_t bytes = 0;
    for (const Range& r : held) {
        bytes += r.to - r.from;
        QVERIFY(set.Holds(r.from, r.to));
    }
    QCOMPARE(quint64(set.Covered()), quint64(bytes));
}

void TestByteRanges::indexAt_data() {
    QTest::addColumn<Ranges>("added");
    QTest::addColumn<quint64>("at");
    QTest::addColumn<qint64>("index");  // -1: none begins at or before

    const Ranges two{{10, 20}, {30, 40}};
    QTest::newRow("before the first range") << two << quint64(9) << qint64(-1);
    QTest::newRow("at the first range's start") << two << quint64(10) << qint64(0);
    QTest::newRow("at the first range's end") << two << quint64(20) << qint64(0);
    QTest::newRow("in the gap") << two << quint64(29) << qint64(0);
    QTest::newRow("at the second range's start") << two << quint64(30) << qint64(1);
    QTest::newRow("at the top") << two << quint64(kTop) << qint64(1);
    QTest::newRow("an empty set") << Ranges{} << quint64(0) << qint64(-1);
    QTest::newRow("a range at 0, asked at 0") << Ranges{{0, 1}} << quint64(0) << qint64(0);
}

void TestByteRanges::indexAt() {
    QFETCH(Ranges, added);
    QFETCH(quint64, at);
    QFETCH(qint64, index);

    ByteRanges set = Added(added);
    set.Merge();
    const size_t found = set.IndexAt(at);
    QCOMPARE(found == ByteRanges::npos ? qint64(-1) : qint64(found), index);
}

void TestByteRanges::repeatedRangeIsKeptOnce() {
    // A list of a million strips at one offset holds one range, not a million.
    ByteRanges set;
    for (int i = 0; i < 1000000; ++i) set.Add(4096, 8192);
    set.Add(0, 8);
    set.Add(4096, 8192);  // not right after itself: kept again until sealed or merged
    QCOMPARE(set.size(), size_t(3));
    set.Seal();
    QCOMPARE(quint64(set.Covered()), quint64(4096 + 8));
    set.Merge();
    QCOMPARE(Words(Listed(set)), Words(Ranges{{0, 8}, {4096, 8192}}));
}

void TestByteRanges::clearedSetTakesRangesApart() {
    ByteRanges set;
    set.Add(0, 100);
    set.Add(50, 150);
    set.Seal();
    QVERIFY(set.HeldByOne(60, 140));
    set.Clear();
    QVERIFY(set.empty());
    QVERIFY(!set.Touches(0, 1000));
    QVERIFY(set.AddApart(60, 140));
    QVERIFY(!set.AddApart(0, 61));
    QCOMPARE(Words(Listed(set)), Words(Ranges{{60, 140}}));
}

void TestByteRanges::answersAsEveryByteCountedDoes() {
    // Small sets drawn at random (a fixed seed) in a file of 48 bytes, every question asked of
    // every stretch and answered again by counting the bytes one by one.
    constexpr uint64_t kBytes = 48;
    QRandomGenerator draw(36);
    for (int round = 0; round < 300; ++round) {
        Ranges added;
        const int n = int(draw.bounded(7));
        for (int i = 0; i < n; ++i) {
            const uint64_t from = draw.bounded(quint64(kBytes));
            const uint64_t length = draw.bounded(4) == 0 ? 0 : draw.bounded(quint64(12));
            added.push_back({from, std::min(kBytes, from + length)});
        }
        bool held[kBytes + 1] = {};
        for (const Range& r : added)
            for (uint64_t b = r.from; b < r.to; ++b) held[b] = true;
        ByteRanges sealed = Added(added), merged = Added(added);
        sealed.Seal();
        merged.Merge();
        uint64_t covered = 0;
        for (uint64_t b = 0; b < kBytes; ++b) covered += held[b] ? 1 : 0;
        QCOMPARE(quint64(sealed.Covered()), quint64(covered));
        QCOMPARE(quint64(merged.Covered()), quint64(covered));
        for (uint64_t from = 0; from <= kBytes; ++from) {
            uint64_t until = from;
            while (until < kBytes && held[until]) ++until;
            QCOMPARE(quint64(sealed.HeldUntil(from)), quint64(until));
            QCOMPARE(quint64(merged.HeldUntil(from)), quint64(until));
            for (uint64_t to = from + 1; to <= kBytes; ++to) {
                bool all = true, any = false, one = false;
                for (uint64_t b = from; b < to; ++b) all = all && held[b], any = any || held[b];
                for (const Range& r : added) one = one || (r.from <= from && r.to >= to);
                const QByteArray where = Words(added) + "asked [" + QByteArray::number(from) +
                                         ", " + QByteArray::number(to) + ")";
                QVERIFY2(sealed.Holds(from, to) == all, where.constData());
                QVERIFY2(merged.Holds(from, to) == all, where.constData());
                QVERIFY2(sealed.Touches(from, to) == any, where.constData());
                QVERIFY2(merged.Touches(from, to) == any, where.constData());
                QVERIFY2(sealed.HeldByOne(from, to) == one, where.constData());
                QVERIFY2(merged.HeldByOne(from, to) == all, where.constData());
            }
        }
        // Taken one by one, a range is refused where one taken before overlaps it.
        ByteRanges apart;
        Ranges taken;
        for (const Range& r : added) {
            bool overlaps = false;
            for (const Range& t : taken) overlaps = overlaps || (r.from < t.to && t.from < r.to);
            QVERIFY2(apart.AddApart(r.from, r.to) == !overlaps, Words(added).constData());
            if (!overlaps) taken.push_back(r);
        }
        QCOMPARE(apart.size(), taken.size());
    }
}

QTEST_GUILESS_MAIN(TestByteRanges)
#include "test_byteranges.moc"
