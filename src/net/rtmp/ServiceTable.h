#pragma once
// What the server may call on this client: method name -> handler. Names compare exactly, letter
// case counting; a name missing from the table cannot be called ("_error", no effect). The
// connection fills one table and hands it to its client handler before it connects.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtmpcore/Amf0.h"

namespace qln::rtmp {

class ServiceTable {
 public:
  // Gets the call's arguments (the command object excluded) and runs on the session's I/O
  // thread. A handler that raises fails the call: the server gets "_error". Handlers return
  // nothing: a call that succeeds is answered "_result" with null.
  using Handler = std::function<void(const std::vector<AmfValue>& arguments)>;

  // Adds or replaces the handler of a name.
  ServiceTable& Add(std::string name, Handler handler) {
    handlers_[std::move(name)] = std::move(handler);
    return *this;
  }
  // nullptr when the name is not in the table.
  const Handler* Find(std::string_view name) const {
    const auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
  }
  size_t size() const { return handlers_.size(); }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace qln::rtmp
