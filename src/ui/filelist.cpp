/*
 * Holds the file list's texts in a flat one-column model addressed from 1, and shows them in a
 * tree view that removes rows, reorders them and accepts dropped files. Before each call into the
 * model, the view turns its 0-based row into a 1-based position (row + 1). A press starts a carry,
 * each move over another row swaps the two rows' texts through SetText, and the release ends it;
 * listPointer_ follows the carry. Drops of local URLs become paths and leave through the
 * pathsDropped signal.
 */
#include "ui/filelist.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QUrl>

#include "core/fs/paths.h"

namespace folioshear {

// ---- model ----

void FileListModel::AddColumn(const QString& header) {
    // A second call only renames the header: the column already exists, and inserting it again
    // would announce a column that columnCount never reports.
    if (hasColumn_) {
        header_ = header;
        emit headerDataChanged(Qt::Horizontal, 0, 0);
        return;
    }
    // Until this point columnCount answers 0, so an attached view shows no column; the insert
    // notifications let it add the column.
    beginInsertColumns(QModelIndex(), 0, 0);
    header_ = header;
    hasColumn_ = true;
    endInsertColumns();
}

void FileListModel::Append(const QString& text) {
    AppendRows(QStringList{text});
}

void FileListModel::AppendRows(const QStringList& texts) {
    // An empty batch returns here, before beginInsertRows would be given a last row of first - 1.
    if (texts.isEmpty()) return;
    // New rows go after the last one: with 3 rows and 2 texts, 0-based rows 3 to 4 are announced.
    const int first = RowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(texts.size()) - 1);
    rows_.append(texts);
    endInsertRows();
}

bool FileListModel::IsInList(const QString& text) const {
    return rows_.contains(text);
}

void FileListModel::Remove(int position) {
    // Positions count from 1; 0, negatives and positions past the end are ignored. Position 2
    // removes 0-based row 1.
    if (position < 1 || position > RowCount()) return;
    beginRemoveRows(QModelIndex(), position - 1, position - 1);
    rows_.removeAt(position - 1);
    endRemoveRows();
}

void FileListModel::Clear() {
    // An empty list skips the reset, so views see no change.
    if (rows_.isEmpty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void FileListModel::SetText(int position, const QString& text) {
    if (position < 1 || position > RowCount()) return;
    // The text changes in place; views repaint only that cell, and only for its display role.
    rows_[position - 1] = text;
    const QModelIndex changed = index(position - 1, 0);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : RowCount();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !hasColumn_ ? 0 : 1;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // A row past the end, and every role other than display, gives an empty value.
    if (!index.isValid() || index.row() >= RowCount()) return {};
    // A byte of a name that is not UTF-8 shows as \xHH; the row keeps the byte itself.
    return role == Qt::DisplayRole ? QVariant(ShownFileName(rows_.at(index.row()))) : QVariant();
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole && hasColumn_) {
        return header_;
    }
    return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    // Rows can be selected but are never editable and never have children.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

// ---- view ----

QString LocalPathOf(const QUrl& url) {
    // A name that is not UTF-8 stays percent-encoded in the address: its bytes come from there.
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // When the raw bytes hold nothing that is not UTF-8, Qt's own conversion is used. Otherwise
    // the decoded bytes are kept, with a network host put back in front as //host.
    const QString exact = DecodeFileName(bytes);
    if (!HoldsBytesNotUtf8(exact)) return url.toLocalFile();
    return url.host().isEmpty() ? exact : QStringLiteral("//") + url.host() + exact;
}

bool OffersLocalFiles(const QMimeData* data) {
    // Null data, or data without URLs, offers nothing; one local URL among others is enough.
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

FileListView::FileListView(FileListModel* model, QWidget* parent)
    : QTreeView(parent), model_(model) {
    setModel(model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view never starts a drag of its own and only receives drops; the widget and its viewport
    // must both accept them.
    setDragEnabled(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setMouseTracking(true);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A long path loses its middle, so the file name at its end stays readable.
    setTextElideMode(Qt::ElideMiddle);
}

void FileListView::RemoveSelectedRow() {
    // Refused while the busy test answers true, and on an empty list.
    if (busy() || model_->RowCount() == 0) return;
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return;  // rows, but none selected: nothing to remove
    // The view's 0-based row becomes the model's 1-based position.
    model_->Remove(current.row() + 1);
}

void FileListView::ClearRows() {
    if (!busy()) model_->Clear();
}

void FileListView::ItemClick(const QModelIndex& index) {
    // The custom pointer is used only when the icon file loads, but listPointer_ turns custom
    // either way.
    const QPixmap icon(dragIconPath_);
    if (!icon.isNull()) {
        viewport()->setCursor(QCursor(icon));
    }
    listPointer_ = pointer::kCustom;
    setDragEnabled(false);
    // Persistent, so the index stays with its row if rows are inserted or removed during the
    // carry.
    draggedRow_ = QPersistentModelIndex(index.siblingAtColumn(0));
}

void FileListView::mousePressEvent(QMouseEvent* event) {
    // The base handler runs first, so the pressed row is already current when the carry takes it;
    // the current row is preferred over the row under the pointer.
    QTreeView::mousePressEvent(event);
    dragFlag_ = true;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) ItemClick(currentIndex().isValid() ? currentIndex() : index);
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
    // Emitted for every move, whether or not a row is carried.
    emit mouseMoved();
    // Without a carry the base view handles the move; during a carry the base handler is never
    // called.
    if (!dragFlag_) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const QModelIndex target = indexAt(point).siblingAtColumn(0);
    if (!target.isValid() || !draggedRow_.isValid()) return;
    const int targetRow = target.row() + 1;
    const int draggedRow = draggedRow_.row() + 1;
    const QString carried = model_->RowText(draggedRow);
    const QString passed = model_->RowText(targetRow);
    // Equal texts, whether the same row or a duplicate, need no swap.
    if (passed == carried) return;

    // Swapping moves the carried text one step. With a, b, c, d, carrying b onto row 3 gives a, c,
    // b, d, and the carry continues from row 3.
    model_->SetText(draggedRow, passed);
    model_->SetText(targetRow, carried);
    setCurrentIndex(target);
    draggedRow_ = QPersistentModelIndex(target);

    // Near the top edge of the list show the row above, near the bottom edge the row below.
    const int edge = std::max(rowHeight(target), 4);
    if (point.y() < edge && target.row() > 0) {
        scrollTo(model_->index(target.row() - 1, 0));
    } else if (point.y() > viewport()->height() - edge && targetRow < model_->RowCount()) {
        scrollTo(model_->index(target.row() + 1, 0));
    }
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    // Ends the carry and restores the arrow, whether or not anything moved.
    dragFlag_ = false;
    viewport()->setCursor(Qt::ArrowCursor);
    listPointer_ = pointer::kArrow;
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base double-click handling is skipped. The press before it has already made the clicked
    // row current, so that row is the one removed.
    Q_UNUSED(event);
    RemoveSelectedRow();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    // Delete removes the current row and is not passed on; other keys keep the base navigation.
    if (event->key() == Qt::Key_Delete) {
        RemoveSelectedRow();
        return;
    }
    QTreeView::keyPressEvent(event);
}

namespace {

// Any drag of local files is welcome, as a copy; anything else shows that it cannot drop.
void AnswerDrag(QDragMoveEvent* event) {
    if (OffersLocalFiles(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace

// QDragEnterEvent derives from QDragMoveEvent, so entering and moving get the same answer.
void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    AnswerDrag(event);
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    AnswerDrag(event);
}

void FileListView::dropEvent(QDropEvent* event) {
    // The data is checked again at the drop; data that offers no local file is refused.
    if (!OffersLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QStringList paths;
    // Non-local URLs among local ones are skipped; the remaining paths keep their order.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) paths.append(LocalPathOf(url));
    }
    // The sources are only read: the drop is always a copy, never a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The list adds nothing itself; the receiver of the signal decides what is added.
    emit pathsDropped(paths);
}

}  // namespace folioshear
