#pragma once

// The list a split run reads: the row count once, each row's text when its turn comes.

#include <QString>
#include <QStringList>
#include <utility>

namespace folioshear {

// Positions count from 1.
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual int RowCount() const = 0;
    virtual QString RowText(int position) const = 0;
};

// A fixed list, for the command line and the tests.
class FixedRows : public RowSource {
  public:
    explicit FixedRows(QStringList rows) : rows_(std::move(rows)) {}
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    QString RowText(int position) const override { return rows_.value(position - 1); }

  private:
    QStringList rows_;
};

}  // namespace folioshear
