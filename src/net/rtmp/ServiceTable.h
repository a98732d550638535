#pragma once
// What the server may call on this client: method name -> handler. Names compare exactly, letter
// case counting; a name missing from the table cannot be called ("_error", no effect). The
// connection fills one table and hands it to its client handler before it connects.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "logger/LogText.h"
#include "net/rtmpcore/Amf0.h"

namespace qln::rtmp {

class ServiceTable {
 public:
  // Gets the call's arguments (the command object excluded) and runs on the session's I/O
  // thread. A handler that raises fails the call: the server gets "_error". Handlers return
  // nothing: a call that succeeds is answered "_result" with null.
  using Handler = std::function<void(const std::vector<AmfValue>& arguments)>;
  // How one argument of a call appears in the log. A call whose arguments carry what must not
  // be logged (the keys a remote participant types) gives its own form.
  using LogForm = std::function<std::string(const AmfValue& argument)>;

  // Adds or replaces the handler of a name; without a log form an argument is logged as its
  // text, cut (its log line escapes it).
  ServiceTable& Add(std::string name, Handler handler, LogForm logForm = {}) {
    entries_[std::move(name)] = Entry{std::move(handler), std::move(logForm)};
    return *this;
  }
  // nullptr when the name is not in the table.
  const Handler* Find(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second.handler;
  }
  size_t size() const { return entries_.size(); }

  // An argument of a call to `name` (in the table or not) as the log shows it.
  std::string ArgumentForLog(std::string_view name, const AmfValue& argument) const {
    const auto it = entries_.find(name);
    if (it != entries_.end() && it->second.logForm) return it->second.logForm(argument);
    return ForLog(argument.ToString());
  }

 private:
  struct Entry {
    Handler handler;
    LogForm logForm;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace qln::rtmp
