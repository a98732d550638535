#include "ui/combobox/SortedComboModel.h"

#include <algorithm>

namespace qln {

bool SortedComboModel::Before(const Entry* a, const Entry* b) {
  const int order = QString::compare(a->text, b->text, Qt::CaseSensitive);
  return order != 0 ? order < 0 : a->arrival < b->arrival;
}

std::vector<const SortedComboModel::Entry*>::const_iterator SortedComboModel::Find(
    const Entry& entry) const {
  return std::lower_bound(rows_.begin(), rows_.end(), &entry, Before);
}

int SortedComboModel::Insert(const void* key, const QString& text, int value) {
  const auto [it, added] = entries_.try_emplace(key, Entry{text, value, arrivals_});
  if (!added) return -1;
  ++arrivals_;
  const Entry* entry = &it->second;
  // The newest arrival: after every entry of the same text.
  const auto at = Find(*entry);
  const int row = static_cast<int>(at - rows_.begin());
  beginInsertRows({}, row, row);
  rows_.insert(at, entry);
  endInsertRows();
  return row;
}

bool SortedComboModel::Remove(const void* key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  const auto at = Find(it->second);
  const int row = static_cast<int>(at - rows_.begin());
  beginRemoveRows({}, row, row);
  rows_.erase(at);
  entries_.erase(it);
  endRemoveRows();
  return true;
}

int SortedComboModel::RowOf(const void* key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? -1 : static_cast<int>(Find(it->second) - rows_.begin());
}

int SortedComboModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SortedComboModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Entry& entry = *rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return entry.text;
    case kValueRole:
      return entry.value;
    default:
      return {};
  }
}

}  // namespace qln
