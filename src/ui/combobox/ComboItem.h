#pragma once
// One entry of a combo box: the text it shows and the value it stands for (a profile, a screen
// index, a participant's id).
#include <QString>

namespace qln {

class ComboItem {
 public:
  ComboItem(QString name, int value) : name_(std::move(name)), value_(value) {}
  int Value() const { return value_; }
  // The text form is the name.
  const QString& ToString() const { return name_; }

 private:
  QString name_;
  int value_;
};

}  // namespace qln
