#pragma once

#include <QAbstractTableModel>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTreeView>
#include <QUrl>
#include <functional>

#include "core/run/rowsource.h"
#include "ui/pointer.h"

namespace folioshear {

// The rows of the file list: one text each, duplicates allowed, addressed from 1.
class FileListModel : public QAbstractTableModel, public RowSource {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    // The list shows no column until the start-up adds its one column.
    void AddColumn(const QString& header);

    void Append(const QString& text);
    void AppendRows(const QStringList& texts);
    bool IsInList(const QString& text) const;
    void Remove(int position);
    void Clear();
    void SetText(int position, const QString& text);
    const QStringList& texts() const { return rows_; }

    // RowSource
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    QString RowText(int position) const override { return rows_.value(position - 1); }

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    QStringList rows_;
    QString header_;
    bool hasColumn_ = false;
};

// The list view: removal by double-click and Delete, the row drag that carries a text from
// row to row, and files dropped from outside.
class FileListView : public QTreeView {
    Q_OBJECT
  public:
    explicit FileListView(FileListModel* model, QWidget* parent = nullptr);

    FileListModel* fileModel() const { return model_; }
    // Removal is refused while this answers true (the window shows the busy pointer).
    void setBusyTest(std::function<bool()> busy) { busy_ = std::move(busy); }
    // The image of the list's own pointer while a row is carried.
    void setDragIconPath(const QString& path) { dragIconPath_ = path; }
    void RemoveSelectedRow();
    // Empties the list; refused while busy, as removal is.
    void ClearRows();

    // The list's own pointer: the arrow, or the custom row-drag icon while a row is carried.
    int listPointer() const { return listPointer_; }
    bool dragFlag() const { return dragFlag_; }

  signals:
    // Every mouse movement over the list (the window's pointer rule).
    void mouseMoved();
    // Local paths dropped onto the list, in order.
    void pathsDropped(const QStringList& paths);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    bool busy() const { return busy_ && busy_(); }
    void ItemClick(const QModelIndex& index);

    FileListModel* model_;
    std::function<bool()> busy_;
    QString dragIconPath_;
    bool dragFlag_ = false;
    QPersistentModelIndex draggedRow_;
    int listPointer_ = pointer::kArrow;
};

// The path of a dropped local file, every byte of a name that is not UTF-8 kept (see
// DecodeFileName).
QString LocalPathOf(const QUrl& url);

// True when the data offers local files (the only drops the list takes).
bool OffersLocalFiles(const class QMimeData* data);

}  // namespace folioshear
