#pragma once
// The lists of the administration dialogs: rows of texts shown through one small table model, the
// first column on the lists' shared colour, sorted in place by the program's natural order.
#include <QAbstractTableModel>
#include <QStringList>
#include <string>
#include <vector>

class TextRowsModel : public QAbstractTableModel {
  public:
    TextRowsModel(QStringList headings, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetRows(std::vector<std::vector<std::string>> rows);
    void Clear() { SetRows({}); }
    void InsertRow(size_t at, std::vector<std::string> row);
    void RemoveRow(size_t at);
    void SetText(size_t row, size_t column, const std::string& text);
    const std::vector<std::vector<std::string>>& rows() const { return rows_; }
    std::string Text(size_t row, size_t column) const;
    // The rows by the column's texts in natural order, ascending or descending; stable.
    void SortBy(int column, bool ascending);

  private:
    QStringList headings_;
    std::vector<std::vector<std::string>> rows_;
};
