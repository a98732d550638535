#pragma once
// What the bridge sees of the web page that embeds the program: the page's window object in its
// script engine, in which the bridge evaluates script texts and reads what they return. A page
// host (none ships with this build) implements these two interfaces.
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qln {

// An answer of the page's script: none, a text, a boolean, a number, or an array of answers.
struct ScriptValue {
  using Array = std::vector<ScriptValue>;
  std::variant<std::monostate, std::string, bool, double, Array> value;

  bool IsNone() const { return std::holds_alternative<std::monostate>(value); }
  const std::string* Text() const { return std::get_if<std::string>(&value); }
  const bool* Boolean() const { return std::get_if<bool>(&value); }
  const Array* Elements() const { return std::get_if<Array>(&value); }
  // "none", "a text", "a boolean", "a number" or "an array", for log lines.
  const char* Kind() const;
};

class IPageWindow {
 public:
  virtual ~IPageWindow() = default;
  // Evaluates a script text in the page; a script failure is thrown as a std::exception.
  virtual ScriptValue Eval(const std::string& script) = 0;
};

class IPageHost {
 public:
  virtual ~IPageHost() = default;
  // The page's window object; none (or a throw) when the page does not give one.
  virtual std::shared_ptr<IPageWindow> GetWindow() = 0;
};

}  // namespace qln
