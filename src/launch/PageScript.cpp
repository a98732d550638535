#include "launch/PageScript.h"

namespace qln {

const char* ScriptValue::Kind() const {
  switch (value.index()) {
    case 0: return "none";
    case 1: return "a text";
    case 2: return "a boolean";
    case 3: return "a number";
    default: return "an array";
  }
}

}  // namespace qln
