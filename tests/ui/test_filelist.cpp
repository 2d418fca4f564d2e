// The file list: rows from 1, exact look-ups, removal and clearing (refused while busy),
// and the row drag that carries a text from row to row.
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "support/modalwatcher.h"
#include "support/window.h"
#include "ui/filelist.h"
#include "ui/mainwindow.h"

using namespace folioshear;

namespace {

QStringList Rows(const FileListModel& model) {
    return model.texts();
}

}  // namespace

class FileListTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QTemporaryDir appFolder_;

    std::unique_ptr<Form1> NewWindow() {
        auto window = std::make_unique<Form1>(test::TestServices(appFolder_.path()));
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        return window;
    }

    void Press(FileListView* list, int row, Qt::KeyboardModifiers modifiers = {}) {
        const QPoint point = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, modifiers, point);
    }
    void MoveTo(FileListView* list, int row) {
        const QPoint point = list->visualRect(list->model()->index(row, 0)).center();
        QMouseEvent move(QEvent::MouseMove, point, list->viewport()->mapToGlobal(point),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
    }

  private slots:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path())); }

    void rowsAndLookUps() {
        FileListModel model;
        model.AddColumn(QStringLiteral("TIFF File(s)"));
        model.Append(QStringLiteral("/a/Scan.tif"));
        model.Append(QStringLiteral("/a/Scan.tif"));
        model.Append(QString());
        QCOMPARE(model.RowCount(), 3);
        QCOMPARE(model.RowText(1), QStringLiteral("/a/Scan.tif"));
        QCOMPARE(model.RowText(2), QStringLiteral("/a/Scan.tif"));
        QVERIFY(model.IsInList(QStringLiteral("/a/Scan.tif")));
        QVERIFY(!model.IsInList(QStringLiteral("/a/scan.tif")));
        QVERIFY(!FileListModel().IsInList(QString()));
    }

    // A path longer than the column loses its middle, so the file name at its end stays
    // readable; the list's hint still tells how to see the whole path.
    void longPathShowsItsFileName() {
        auto window = NewWindow();
        FileListView* list = window->listView();
        const QString name = QStringLiteral("invoice-0001.tif");
        const QString path = QStringLiteral("/home/clerk/Scans from the office scanner/2024/") +
                             QStringLiteral("Quarterly reports and the letters/") + name;
        window->fileList()->Append(path);
        const QRect cell = list->visualRect(window->fileList()->index(0, 0));
        QVERIFY(list->fontMetrics().horizontalAdvance(path) > cell.width());
        // As the view's delegate draws the row's text: elided to the cell, less the margins.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list);
        const QString shown = list->fontMetrics().elidedText(path, list->textElideMode(),
                                                             cell.width() - 2 * (margin + 1));
        QVERIFY2(shown != path, qPrintable(shown));
        QVERIFY2(shown.endsWith(u'/' + name), qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("/home/clerk/")), qPrintable(shown));
        QVERIFY(list->toolTip().endsWith(
            QStringLiteral("Move | line to right and out of window to reveal full names.")));
    }

    void removalByKeyAndDoubleClick() {
        auto window = NewWindow();
        FileListView* list = window->listView();
        FileListModel* model = window->fileList();

        // Nothing to remove: no fault, nothing happens.
        QTest::keyClick(list, Qt::Key_Delete);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton);

        model->AppendRows({QStringLiteral("/1"), QStringLiteral("/2"), QStringLiteral("/3"),
                           QStringLiteral("/4")});
        list->setCurrentIndex(model->index(1, 0));
        QTest::keyClick(list, Qt::Key_A);
        QTest::keyClick(list, Qt::Key_Backspace);
        QCOMPARE(model->RowCount(), 4);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(Rows(*model),
                 (QStringList{QStringLiteral("/1"), QStringLiteral("/3"), QStringLiteral("/4")}));

        // A double-click below the rows removes the selected row.
        list->setCurrentIndex(model->index(2, 0));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                           QPoint(20, list->viewport()->height() - 3));
        QCOMPARE(Rows(*model), (QStringList{QStringLiteral("/1"), QStringLiteral("/3")}));

        // Under the busy pointer removal and clearing do nothing.
        window->SetMousePointer(11);
        list->setCurrentIndex(model->index(0, 0));
        QTest::keyClick(list, Qt::Key_Delete);
        window->PushButton4_Click();
        QCOMPARE(model->RowCount(), 2);
        window->SetMousePointer(0);

        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("PushButton4")),
                          Qt::LeftButton);
        QCOMPARE(model->RowCount(), 0);
        QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("TIFF File(s)"));
        window->PushButton4_Click();  // clearing an empty list is no fault
    }

    void rowDragCarriesText() {
        auto window = NewWindow();
        FileListView* list = window->listView();
        FileListModel* model = window->fileList();
        model->AppendRows({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                           QStringLiteral("D"), QStringLiteral("B")});
        Press(list, 0);
        QVERIFY(list->dragFlag());
        QCOMPARE(list->listPointer(), 99);  // the row-drag pointer, even without its icon file
        MoveTo(list, 1);
        MoveTo(list, 2);
        MoveTo(list, 3);
        QCOMPARE(Rows(*model),
                 (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                              QStringLiteral("A"), QStringLiteral("B")}));
        QCOMPARE(list->currentIndex().row(), 3);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {},
                            list->visualRect(model->index(3, 0)).center());
        QVERIFY(!list->dragFlag());
        QCOMPARE(list->listPointer(), 1);

        // Moving without a pressed button carries nothing.
        MoveTo(list, 0);
        QCOMPARE(model->RowText(1), QStringLiteral("B"));

        // Equal texts never exchange; a skipped row keeps its text.
        Press(list, 0);   // carries "B"
        MoveTo(list, 4);  // also "B": nothing happens
        QCOMPARE(Rows(*model),
                 (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                              QStringLiteral("A"), QStringLiteral("B")}));
        MoveTo(list, 2);  // skips row 1
        QCOMPARE(Rows(*model),
                 (QStringList{QStringLiteral("D"), QStringLiteral("C"), QStringLiteral("B"),
                              QStringLiteral("A"), QStringLiteral("B")}));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton);

        // The carried row removed: a later drag must not fail.
        list->setCurrentIndex(model->index(2, 0));
        list->RemoveSelectedRow();
        Press(list, 0);
        MoveTo(list, 1);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton);
    }

    void dragScrollsNearTheEdges() {
        auto window = NewWindow();
        FileListView* list = window->listView();
        FileListModel* model = window->fileList();
        QStringList rows;
        for (int i = 0; i < 60; ++i) rows << QStringLiteral("/row/%1").arg(i, 2, 10, QChar(u'0'));
        model->AppendRows(rows);
        Press(list, 0);
        // Walk down row by row: the rows below keep scrolling into view.
        for (int row = 1; row < 59; ++row) {
            const QModelIndex next = model->index(row, 0);
            if (!list->viewport()->rect().contains(list->visualRect(next).center())) break;
            MoveTo(list, row);
        }
        QTest::mouseRelease(list->viewport(), Qt::LeftButton);
        QVERIFY(list->verticalScrollBar()->value() > 0);
        QCOMPARE(model->RowCount(), 60);
        QVERIFY(model->IsInList(QStringLiteral("/row/00")));
    }
};

QTEST_MAIN(FileListTest)
#include "test_filelist.moc"
