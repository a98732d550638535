#include "mediaserver/MediaServer.h"

#include <asio.hpp>

#include "logger/QlnLogger.h"
#include "mediaserver/AmfLiteral.h"
#include "mediaserver/ClientSession.h"
#include "mediaserver/RtmptServer.h"

namespace qln::mediaserver {

std::string ReceivedCall::Text() const {
  std::string text = (data ? "data " : "call ") + name + " " + TypedText(arguments);
  if (stream != 0) text += " stream " + std::to_string(stream);
  if (commandObject) text += " with " + TypedText(*commandObject);
  return text;
}

struct MediaServer::Io {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  asio::ip::tcp::acceptor acceptor{context};
  // Owned by the I/O thread only.
  std::map<int, std::shared_ptr<ClientSession>> sessions;
  std::set<std::shared_ptr<asio::steady_timer>> timers;
  std::unique_ptr<RtmptServer> rtmpt;
  int lastId = 0;
  std::thread thread;
};

// The server as its sessions see it; every call comes from the I/O thread.
class SessionHostImpl final : public SessionHost {
 public:
  explicit SessionHostImpl(MediaServer& server) : server_(server) {}

  Behaviour CurrentBehaviour() const override { return server_.GetBehaviour(); }
  void Received(ReceivedCall call) override { server_.Record(std::move(call)); }
  void Video(ClientSession& session, uint32_t stream, uint32_t timestamp,
             std::span<const uint8_t> body) override {
    if (auto line = server_.recorder_.Record(session.id(), stream, timestamp, body)) {
      server_.Log(session.id(), *line);
    }
    { std::lock_guard lock(server_.mutex_); }  // a waiter between its check and its wait sees this
    server_.changed_.notify_all();
  }
  void StreamEnded(int connection, uint32_t stream) override { server_.recorder_.End(connection, stream); }
  void Log(int connection, const std::string& line) override { server_.Log(connection, line); }
  void Closed(int connection) override {
    server_.recorder_.End(connection);
    server_.io_->sessions.erase(connection);
    {
      std::lock_guard lock(server_.mutex_);
      ++server_.closed_;
      --server_.open_;
    }
    server_.changed_.notify_all();
  }

  void Happened(ClientSession& session, const Trigger& trigger) override {
    std::vector<ScriptStep> steps;
    {
      std::lock_guard lock(server_.mutex_);
      steps = server_.script_.steps;
    }
    std::vector<bool>& fired = session.firedOnce();
    fired.resize(steps.size());
    for (size_t i = 0; i < steps.size() && !session.closed(); ++i) {
      const ScriptStep& step = steps[i];
      if (step.trigger.kind != trigger.kind || step.trigger.name != trigger.name) continue;
      if (step.once && fired[i]) continue;
      fired[i] = true;
      if (step.delay.count() <= 0) {
        session.Perform(step.action);
      } else {
        Later(session, step);
      }
    }
  }

  void Accept() {
    MediaServer::Io& io = *server_.io_;
    io.acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
      MediaServer::Io& io = *server_.io_;
      if (!io.acceptor.is_open()) return;
      if (!error) {
        Classify(std::make_shared<asio::ip::tcp::socket>(std::move(socket)));
      } else {
        QlnLogger::GetLogger("MediaServer")->warn("accept failed: {}", error.message());
      }
      Accept();
    });
  }

  // An RTMP client starts with its version byte (3 or 6), an HTTP client with a method name.
  void Classify(std::shared_ptr<asio::ip::tcp::socket> socket) {
    auto first = std::make_shared<uint8_t>(0);
    socket->async_receive(asio::buffer(first.get(), 1), asio::socket_base::message_peek,
                          [this, socket, first](const asio::error_code& error, size_t n) {
                            if (error || n == 0 || !server_.io_->acceptor.is_open()) return;
                            const bool http = (*first >= 'A' && *first <= 'Z');
                            if (http) return server_.io_->rtmpt->Serve(std::move(*socket));
                            StartSession(std::make_shared<SocketServerStream>(std::move(*socket)));
                          });
  }

  void StartSession(std::shared_ptr<ServerStream> stream) {
    MediaServer::Io& io = *server_.io_;
    const int id = ++io.lastId;
    auto session = std::make_shared<ClientSession>(std::move(stream), id, *this);
    io.sessions[id] = session;
    {
      std::lock_guard lock(server_.mutex_);
      ++server_.open_;
    }
    session->Start();
  }

 private:
  void Later(ClientSession& session, const ScriptStep& step) {
    MediaServer::Io& io = *server_.io_;
    auto timer = std::make_shared<asio::steady_timer>(io.context, step.delay);
    io.timers.insert(timer);
    std::weak_ptr<ClientSession> weak = session.shared_from_this();
    timer->async_wait([this, timer, weak, action = step.action](const asio::error_code& error) {
      server_.io_->timers.erase(timer);
      if (error) return;
      if (auto alive = weak.lock()) alive->Perform(action);
    });
  }

  MediaServer& server_;
};

MediaServer::MediaServer(ServerOptions options)
    : io_(std::make_unique<Io>()),
      host_(std::make_unique<SessionHostImpl>(*this)),
      recorder_(options.recordFolder),
      script_(std::move(options.script)) {
  if (!options.logFile.empty()) {
    log_.open(options.logFile, std::ios::out | std::ios::trunc);
    if (!log_) throw std::runtime_error("cannot write " + options.logFile.string());
  }
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  io_->acceptor.open(endpoint.protocol());
  io_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  io_->acceptor.bind(endpoint);
  io_->acceptor.listen();
  port_ = io_->acceptor.local_endpoint().port();
  io_->rtmpt = std::make_unique<RtmptServer>(
      io_->context, [this](std::shared_ptr<ServerStream> stream) { host_->StartSession(std::move(stream)); },
      [this](const std::string& line) { Log(0, line); },
      [this](const std::string& line) {
        std::lock_guard lock(mutex_);
        tunnelRequests_.push_back(line);
      });
  host_->Accept();
  io_->thread = std::thread([this] {
    try {
      io_->context.run();
    } catch (const std::exception& e) {
      QlnLogger::GetLogger("MediaServer")->error("I/O thread failed: {}", e.what());
    }
  });
}

MediaServer::~MediaServer() { Stop(); }

std::string MediaServer::Url(std::string_view path, std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

void MediaServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  asio::post(io_->context, [this] {
    asio::error_code ignored;
    io_->acceptor.close(ignored);
    for (const auto& timer : io_->timers) timer->cancel();
    io_->rtmpt->Stop();
    // Close() takes the session out of the map.
    auto sessions = io_->sessions;
    for (auto& [id, session] : sessions) session->Close("server stopped");
  });
  io_->work.reset();
  if (io_->thread.joinable()) io_->thread.join();
  recorder_.EndAll();
  std::lock_guard lock(mutex_);
  if (log_.is_open()) log_.close();
}

Behaviour MediaServer::GetBehaviour() const {
  std::lock_guard lock(mutex_);
  return script_.behaviour;
}

void MediaServer::SetBehaviour(const Behaviour& behaviour) {
  std::lock_guard lock(mutex_);
  script_.behaviour = behaviour;
}

void MediaServer::AddStep(ScriptStep step) {
  std::lock_guard lock(mutex_);
  script_.steps.push_back(std::move(step));
}

void MediaServer::Perform(const Action& action) {
  asio::post(io_->context, [this, action] {
    auto sessions = io_->sessions;
    for (auto& [id, session] : sessions) session->Perform(action);
  });
}

std::vector<std::string> MediaServer::TunnelRequests() const {
  std::lock_guard lock(mutex_);
  return tunnelRequests_;
}

std::vector<ReceivedCall> MediaServer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ReceivedCall> MediaServer::Calls(std::string_view name) const {
  std::vector<ReceivedCall> named;
  std::lock_guard lock(mutex_);
  for (const ReceivedCall& call : calls_) {
    if (call.name == name) named.push_back(call);
  }
  return named;
}

template <typename Predicate>
bool MediaServer::WaitUntil(std::chrono::milliseconds timeout, Predicate done) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(); });
}

std::optional<ReceivedCall> MediaServer::WaitForCall(std::string_view name, std::chrono::milliseconds timeout,
                                                     size_t nth) const {
  std::optional<ReceivedCall> found;
  WaitUntil(timeout, [&] {
    size_t seen = 0;
    for (const ReceivedCall& call : calls_) {
      if (call.name == name && ++seen == nth) {
        found = call;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool MediaServer::WaitForVideo(size_t frames, std::chrono::milliseconds timeout) const {
  return WaitUntil(timeout, [&] { return recorder_.Frames() >= frames; });
}

bool MediaServer::WaitForClosed(size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil(timeout, [&] { return closed_ >= count; });
}

size_t MediaServer::OpenConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

size_t MediaServer::ClosedConnections() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<std::string> MediaServer::LogLines() const {
  std::lock_guard lock(mutex_);
  return logLines_;
}

void MediaServer::Log(int connection, const std::string& line) {
  const std::string full = "c" + std::to_string(connection) + " " + line;
  QlnLogger::GetLogger("MediaServer")->debug("{}", full);
  {
    std::lock_guard lock(mutex_);
    logLines_.push_back(full);
    if (log_.is_open()) log_ << full << std::endl;  // flushed: scripts read it while we run
  }
  changed_.notify_all();
}

void MediaServer::Record(ReceivedCall call) {
  Log(call.connection, call.Text());
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

}  // namespace qln::mediaserver
