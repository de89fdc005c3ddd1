/*
 * Holds the texts as rows of strings and serves them to Qt views as a flat table with one column
 * per heading. Edits go through SetRows, InsertRow, RemoveRow and SetText, each wrapped in the
 * model signals that views need to stay in step. A row may hold fewer texts than there are
 * headings, and the missing cells read as empty. SortBy reorders the rows in place and carries
 * persistent indexes along.
 */
#include "admin/text_rows_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

#include "app/dialog_helpers.h"

TextRowsModel::TextRowsModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)) {}

int TextRowsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent would be a cell; cells have no children, so the table stays flat.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

std::string TextRowsModel::Text(size_t row, size_t column) const {
    if (row >= rows_.size() || column >= rows_[row].size()) return {};
    return rows_[row][column];
}

QVariant TextRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto row = static_cast<size_t>(index.row());
    const auto column = static_cast<size_t>(index.column());
    if (role == Qt::DisplayRole) return QString::fromStdString(Text(row, column));
    // The first column on the lists' warm colour, the others white.
    if (role == Qt::BackgroundRole) return QBrush(column == 0 ? QColor(253, 233, 189) : QColor(Qt::white));
    if (role == Qt::ForegroundRole) return QBrush(QColor(Qt::black));
    return {};
}

QVariant TextRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < headings_.size())
        return headings_[section];
    return {};
}

void TextRowsModel::SetRows(std::vector<std::vector<std::string>> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void TextRowsModel::InsertRow(size_t at, std::vector<std::string> row) {
    // An index past the end appends: with 3 rows, InsertRow(10, r) puts r at row 3.
    at = std::min(at, rows_.size());
    beginInsertRows({}, static_cast<int>(at), static_cast<int>(at));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    endInsertRows();
}

void TextRowsModel::RemoveRow(size_t at) {
    if (at >= rows_.size()) return;
    beginRemoveRows({}, static_cast<int>(at), static_cast<int>(at));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
    endRemoveRows();
}

void TextRowsModel::SetText(size_t row, size_t column, const std::string& text) {
    if (row >= rows_.size()) return;
    // Short rows grow: a row of 2 texts written at column 4 becomes 5 long, with columns 2 and 3
    // empty.
    if (rows_[row].size() <= column) rows_[row].resize(column + 1);
    rows_[row][column] = text;
    const QModelIndex at = index(static_cast<int>(row), static_cast<int>(column));
    emit dataChanged(at, at);
}

void TextRowsModel::SortBy(int column, bool ascending) {
    // A negative column sorts by the first one.
    const auto c = static_cast<size_t>(std::max(column, 0));
    ListSortParams params;
    params.flags = kSortNatural | (ascending ? kSortAscending : 0u);
    // A new order of the same rows, not new rows: the views keep their current and selected rows
    // on the rows they were, wherever these move.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<size_t> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Row indexes are sorted, not the rows themselves, so equal texts keep their order and the
    // old-to-new map can be built below.
    std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
        const auto& a = rows_[ia];
        const auto& b = rows_[ib];
        const std::string_view ta = c < a.size() ? std::string_view(a[c]) : std::string_view();
        const std::string_view tb = c < b.size() ? std::string_view(b[c]) : std::string_view();
        return CompareTextLogical(SortItem{ta, false}, SortItem{tb, false}, params) < 0;
    });
    std::vector<std::vector<std::string>> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> new_row(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // Maps old rows to new ones: for order {2, 0, 1}, old row 2 becomes 0, old 0 becomes 1,
        // and old 1 becomes 2.
        new_row[order[i]] = static_cast<int>(i);
        sorted.push_back(std::move(rows_[order[i]]));
    }
    rows_ = std::move(sorted);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const auto row = static_cast<size_t>(index.row());
        // A persistent index whose row lies beyond the rows becomes invalid rather than pointing
        // at a wrong row.
        after.push_back(row < new_row.size() ? this->index(new_row[row], index.column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
