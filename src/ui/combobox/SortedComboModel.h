#pragma once
// The entries of a combo box kept in name order: each entry stands for one thing (its key), shows
// a text and carries a value. Entries sort by their texts compared in UTF-16 code units, letter
// case counting; equal texts keep their order of arrival. Adding, finding and removing an entry
// take a logarithmic number of comparisons (and one move of the row pointers behind it), so a
// list of thousands of participants stays quick to change. GUI thread only.
#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qln {

class SortedComboModel final : public QAbstractListModel {
 public:
  // The role of an entry's value (Qt::DisplayRole gives its text).
  static constexpr int kValueRole = Qt::UserRole;

  explicit SortedComboModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  // Lists the key's entry before the first entry whose text is greater and returns its row; a
  // key that is already listed is not listed again (-1).
  int Insert(const void* key, const QString& text, int value);
  // Takes the key's entry out; false when the key is not listed.
  bool Remove(const void* key);
  // The row of the key's entry, or -1.
  int RowOf(const void* key) const;
  bool Has(const void* key) const { return entries_.count(key) != 0; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  struct Entry {
    QString text;
    int value = 0;
    uint64_t arrival = 0;  // orders equal texts
  };
  static bool Before(const Entry* a, const Entry* b);
  std::vector<const Entry*>::const_iterator Find(const Entry& entry) const;

  std::unordered_map<const void*, Entry> entries_;  // by key; its nodes never move
  std::vector<const Entry*> rows_;                   // in sort order
  uint64_t arrivals_ = 0;
};

}  // namespace qln
