#include "backend/gateway/realtime.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <iostream>
#include <set>
#include <vector>

#include "backend/gateway/json_exact.hpp"
#include "backend/gateway/jwt.hpp"
#include "backend/gateway/phoenix.hpp"
#include "backend/gateway/query.hpp"
#include "backend/gateway/realtime_frames.hpp"
#include "backend/gateway/server.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::optional<Change> parse_change(std::string_view payload) {
  boost::system::error_code ec;
  auto v = parse_json_exact(payload, ec);
  if (ec || !v.is_object())
    return std::nullopt;
  auto& o = v.as_object();
  auto text = [&](const char* k) -> std::optional<std::string> {
    const auto* x = o.if_contains(k);
    if (!x || !x->is_string())
      return std::nullopt;
    return std::string(x->as_string());
  };
  const auto schema = text("schema");
  const auto table = text("table");
  const auto type = text("type");
  const auto ts = text("commit_timestamp");
  const auto* record = o.if_contains("record");
  if (!schema || !table || !type || !ts || !record || !record->is_object())
    return std::nullopt;
  Change change{*schema, *table, *type, *ts, record->as_object(), {}};
  change.data_json =
      boost::json::serialize(boost::json::object{{"schema", change.schema},
                                                 {"table", change.table},
                                                 {"commit_timestamp", change.commit_timestamp},
                                                 {"type", change.type},
                                                 {"record", change.record},
                                                 {"columns", boost::json::array{}},
                                                 {"errors", nullptr}});
  return change;
}

namespace {
// Sockets whose writes go to the kernel in one system call: a network loop's share of a large
// fan-out in one or two calls, and little memory for a ring that idles on a loop of few sockets.
constexpr unsigned kBatchWrites = 256;
}  // namespace

RealtimeHub::RealtimeHub(std::string conninfo) : conninfo_(std::move(conninfo)) {}

RealtimeHub::~RealtimeHub() {
  stop();
}

void RealtimeHub::start() {
  thread_ = std::thread([this] { listen_loop(); });
}

void RealtimeHub::stop() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

RealtimeHub::Loop& RealtimeHub::loop_of(const RealtimeSink& sink) {
  std::lock_guard lock(mutex_);
  const auto& ex = sink.executor();
  for (const auto& loop : loops_)
    if (loop->executor == ex)
      return *loop;
  loops_.push_back(std::make_shared<Loop>());
  loops_.back()->executor = ex;
  return *loops_.back();
}

std::vector<std::shared_ptr<RealtimeHub::Loop>> RealtimeHub::loops() const {
  std::lock_guard lock(mutex_);
  return loops_;
}

void RealtimeHub::track(const std::shared_ptr<RealtimeSink>& sink) {
  loop_of(*sink).all[sink.get()] = sink;
}

void RealtimeHub::add(const std::string& user_id, const std::shared_ptr<RealtimeSink>& sink) {
  Loop& loop = loop_of(*sink);
  loop.all[sink.get()] = sink;
  loop.by_user[user_id][sink.get()] = sink;
}

void RealtimeHub::remove(const RealtimeSink* sink) {
  Loop& loop = loop_of(*sink);
  loop.all.erase(sink);
  for (auto it = loop.by_user.begin(); it != loop.by_user.end();) {
    it->second.erase(sink);
    it = it->second.empty() ? loop.by_user.erase(it) : std::next(it);
  }
}

void RealtimeHub::dispatch(const std::shared_ptr<const Change>& change) {
  const auto* uid = change->record.if_contains("user_id");
  if (!uid || !uid->is_string())
    return;
  // One step per network loop, which finds that loop's sinks of the user itself: a post per
  // socket would cost a thousand wake-ups and allocations per change before a byte is written.
  // Changes that come while a loop's step is still on its way join that step.
  for (auto& loop : loops()) {
    bool post = false;
    {
      std::lock_guard lock(loop->pending_mutex);
      loop->pending.push_back(change);
      post = !std::exchange(loop->posted, true);
    }
    if (post)
      asio::post(loop->executor, [loop] { step(*loop); });
  }
}

void RealtimeHub::step(Loop& loop) {
  {
    std::lock_guard lock(loop.pending_mutex);
    loop.taken.swap(loop.pending);
    loop.posted = false;
  }
  // Targets are taken first: a sink that ends while handling a change leaves the loop's lists.
  loop.targets.clear();
  for (std::size_t i = 0; i < loop.taken.size(); ++i) {
    const auto found =
        loop.by_user.find(std::string_view(loop.taken[i]->record.at("user_id").as_string()));
    if (found == loop.by_user.end())
      continue;
    for (const auto& [key, weak] : found->second)
      if (auto s = weak.lock())
        loop.targets.emplace_back(std::move(s), i);
  }
  // Each sink's changes side by side, in the order they came.
  if (loop.taken.size() > 1)
    std::ranges::stable_sort(loop.targets, std::ranges::less{},
                             [](const auto& target) { return target.first.get(); });
  if (loop.texts.size() < loop.taken.size())
    loop.texts.resize(loop.taken.size());
  if (!loop.batch_opened) {
    loop.batch = SendBatch::open(kBatchWrites);
    loop.batch_opened = true;
  }
  SendBatch* const batch = loop.batch.get();
  // Each sink takes all its changes of the step, which then leave it in one write; the writes go
  // to the kernel together, a batch at a time.
  for (std::size_t at = 0; at < loop.targets.size();) {
    RealtimeSink& sink = *loop.targets[at].first;
    for (; at < loop.targets.size() && loop.targets[at].first.get() == &sink; ++at) {
      const std::size_t i = loop.targets[at].second;
      sink.on_change(*loop.taken[i], loop.texts[i]);
    }
    sink.send_queued(batch);
    if (batch != nullptr && batch->full())
      batch->send();
  }
  if (batch != nullptr)
    batch->send();
  loop.targets.clear();
  for (std::size_t i = 0; i < loop.taken.size(); ++i)
    loop.texts[i].clear();
  loop.taken.clear();
}

void RealtimeHub::drop_all() {
  for (auto& loop : loops()) {
    asio::post(loop->executor, [loop] {
      std::vector<std::shared_ptr<RealtimeSink>> targets;
      for (const auto& [key, weak] : loop->all)
        if (auto s = weak.lock())
          targets.push_back(std::move(s));
      for (const auto& t : targets)
        t->drop_connection();
    });
  }
}

void RealtimeHub::listen_loop() {
  const std::string info =
      conninfo_ + " connect_timeout=3 application_name=lornavi-backend-realtime";
  while (!stop_) {
    PGconn* c = PQconnectdb(info.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      PQfinish(c);
      for (int i = 0; i < 10 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    PGresult* r = PQexec(c, "listen lornavi_realtime");
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    listening_ = ok;
    while (ok && !stop_) {
      pollfd pfd{PQsocket(c), POLLIN, 0};
      const int n = ::poll(&pfd, 1, 250);
      if (n < 0)
        continue;
      if (n > 0 && PQconsumeInput(c) == 0)
        break;
      while (PGnotify* note = PQnotifies(c)) {
        if (auto change = parse_change(note->extra))
          dispatch(std::make_shared<const Change>(std::move(*change)));
        PQfreemem(note);
      }
      if (PQstatus(c) != CONNECTION_OK)
        break;
    }
    listening_ = false;
    PQfinish(c);
    // Inserts made while the link is down are not announced: end every connection so that
    // clients rejoin (and poll) once the database is back.
    if (!stop_)
      drop_all();
  }
}

namespace {

constexpr std::size_t kMaxMessage = std::size_t{64} * 1024;
// Frames waiting on one socket; a client that lets more pile up does not read and is ended.
constexpr std::size_t kMaxQueued = 1024;
// Frames handed to the kernel in one write (as many as Asio gathers into one).
constexpr std::size_t kMaxBatch = 64;
// A client that sends nothing (no heartbeat) for this long is gone.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

// One realtime connection after its opening handshake. Everything of a session runs on its
// network loop; the frames it sends go through one queue, written in batches, so that pushes,
// replies and the answers to the client's pings and close never interleave.
class WsSession : public RealtimeSink,
                  public SendBatch::Writer,
                  public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Context& ctx, asio::ip::tcp::socket socket, PhoenixVsn vsn,
            const asio::any_io_executor& ex)
      : ctx_(ctx),
        socket_(std::move(socket)),
        ex_(ex),
        vsn_(vsn),
        idle_(ex_),
        reader_(kMaxMessage) {}

  const asio::any_io_executor& executor() const override { return ex_; }

  void drop_connection() override {
    asio::post(ex_, [self = shared_from_this()] { self->abort(); });
  }

  asio::awaitable<void> run() {
    // Writes never block the loop (see flush).
    boost::system::error_code nb;
    socket_.non_blocking(true, nb);
    if (nb)
      co_return;
    ctx_.hub->track(shared_from_this());
    last_heard_ = std::chrono::steady_clock::now();
    asio::co_spawn(ex_, watch_idle(shared_from_this()), asio::detached);
    std::array<char, 16384> bytes{};
    while (!closed_) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(bytes),
                                                      asio::as_tuple(asio::use_awaitable));
      if (ec)
        break;
      last_heard_ = std::chrono::steady_clock::now();
      reader_.feed(std::string_view(bytes.data(), n));
      if (!take_messages())
        break;
    }
    ctx_.hub->remove(this);
    // Frames already queued (a close frame) still leave; the socket ends after them.
    finish();
  }

 private:
  struct Channel {
    std::optional<std::string> join_ref;
    std::string user_id;
    std::int64_t expires = 0;  // 0: no user token
    std::vector<ChangeBinding> bindings;
  };

  // Handles every complete message received; false when the connection is to end.
  bool take_messages() {
    for (;;) {
      auto m = reader_.next();
      if (!m) {
        send_close(m.error() == WsReadError::too_large ? kWsCloseTooBig : kWsCloseProtocolError);
        return false;
      }
      if (!*m)
        return true;
      switch ((*m)->opcode) {
        case WsOpcode::text:
          if (!handle((*m)->payload)) {
            send_close(kWsClosePolicyViolation);
            return false;
          }
          break;
        case WsOpcode::binary:
          send_close(kWsCloseUnsupportedData);
          return false;
        case WsOpcode::ping:
          send_frame(
              std::make_shared<const std::string>(encode_ws_frame(WsOpcode::pong, (*m)->payload)));
          break;
        case WsOpcode::close:
          send_close(kWsCloseNormal);
          return false;
        default:  // pong
          break;
      }
      if (closed_)
        return false;
    }
  }

  static asio::awaitable<void> watch_idle(std::shared_ptr<WsSession> self) {
    while (self->socket_.is_open()) {
      self->idle_.expires_at(self->last_heard_ + kIdleTimeout);
      co_await self->idle_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (self->socket_.is_open() &&
          std::chrono::steady_clock::now() >= self->last_heard_ + kIdleTimeout)
        self->abort();
    }
  }

  // Queues a whole frame and writes what the socket takes now.
  void send_frame(PushTexts::Text frame) {
    if (queue_frame(std::move(frame)))
      flush();
  }

  // Queues a whole frame, to be written with the next flush; false when the session is ending.
  bool queue_frame(PushTexts::Text frame) {
    if (closed_)
      return false;
    if (out_.size() >= kMaxQueued) {
      // A client that does not read: end it rather than buffer without bound.
      abort();
      return false;
    }
    out_.push(std::move(frame));
    return true;
  }

  void send_queued(SendBatch* batch) override {
    if (closed_)
      return;
    if (batch == nullptr || waiting_ || in_batch_ || out_.empty()) {
      flush();
      return;
    }
    out_.gather(buffers_, kMaxBatch);
    iov_.clear();
    for (const auto& b : buffers_)
      iov_.push_back(iovec{const_cast<void*>(b.data()), b.size()});
    in_batch_ = true;
    batch->add(socket_.native_handle(), iov_, shared_from_this());
  }

  // The batch's answer for the write added by send_queued: handled as flush handles its own.
  void sent(std::ptrdiff_t result) override {
    in_batch_ = false;
    if (abort_after_batch_) {
      abort();
      return;
    }
    if (result == -ECANCELED) {
      flush();
      return;
    }
    if (result == -EAGAIN || result == -EWOULDBLOCK) {
      wait_for_room();
      return;
    }
    if (result < 0) {
      abort();
      return;
    }
    out_.consume(static_cast<std::size_t>(result));
    if (out_.started()) {
      wait_for_room();  // the kernel took less than offered: its buffer is full
      return;
    }
    flush();  // frames beyond one write, or the end of a socket that is closing
  }

  void send_close(std::uint16_t code) {
    send_frame(std::make_shared<const std::string>(encode_ws_close(code)));
    finish();
  }

  // Writes the queued frames straight away, as many as the kernel takes, in gathered writes. A
  // change reaches a thousand sockets in one step of each network loop, so each socket's write
  // is one system call and nothing more: no operation object, no completion handed back to the
  // loop, no allocation. Only a socket whose buffer is full waits, for room, and is written
  // again then (frames queued meanwhile go with it).
  void flush() {
    if (waiting_ || in_batch_)
      return;
    while (!out_.empty()) {
      out_.gather(buffers_, kMaxBatch);
      boost::system::error_code ec;
      const std::size_t written = socket_.write_some(buffers_, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again)
        break;
      if (ec) {
        abort();
        return;
      }
      out_.consume(written);
      if (out_.started())
        break;  // the kernel took less than offered: its buffer is full
    }
    if (out_.empty()) {
      if (closed_)
        end_socket();
      return;
    }
    wait_for_room();
  }

  // Writes again once the socket's send buffer has room.
  void wait_for_room() {
    waiting_ = true;
    socket_.async_wait(asio::ip::tcp::socket::wait_write,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                         self->waiting_ = false;
                         if (ec) {
                           self->abort();
                           return;
                         }
                         self->flush();
                       });
  }

  // No more frames are taken; the socket ends once those queued are written.
  void finish() {
    closed_ = true;
    flush();
  }

  // Ends the connection now, dropping what is queued. A write handed to a batch still holds the
  // socket and the frames: the end waits for the batch's answer.
  void abort() {
    closed_ = true;
    if (in_batch_) {
      abort_after_batch_ = true;
      return;
    }
    out_.clear();
    end_socket();
  }

  void end_socket() {
    boost::system::error_code ec;
    if (socket_.is_open()) {
      socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      socket_.close(ec);
    }
    idle_.cancel();
  }

  void send(const PhoenixMessage& m) {
    if (closed_)
      return;
    send_frame(std::make_shared<const std::string>(
        encode_ws_frame(WsOpcode::text, encode_phoenix(m, vsn_))));
  }

  void reply(const PhoenixMessage& to, std::string_view status, boost::json::value response) {
    send(
        PhoenixMessage{to.join_ref, to.ref, to.topic, "phx_reply",
                       boost::json::object{{"response", std::move(response)}, {"status", status}}});
  }

  void push(const std::string& topic, const std::optional<std::string>& join_ref, std::string event,
            boost::json::object payload) {
    send(PhoenixMessage{join_ref, std::nullopt, topic, std::move(event), std::move(payload)});
  }

  // Who the join (or a token update) speaks for: a user token, or the connection's key.
  std::expected<std::pair<std::string, std::int64_t>, std::string> identity(
      const boost::json::object& payload) {
    const auto* t = payload.if_contains("access_token");
    if (!t || t->is_null()) {
      return std::pair<std::string, std::int64_t>{"", 0};
    }
    if (!t->is_string())
      return std::unexpected("access_token must be a string");
    const std::string_view token = t->as_string();
    if (classify_key(ctx_, token) != KeyKind::none && classify_key(ctx_, token) != KeyKind::invalid)
      return std::pair<std::string, std::int64_t>{"", 0};
    auto claims = verify_jwt(token, ctx_.secrets.jwt_secret, unix_now());
    if (!claims)
      return std::unexpected(std::string("Invalid JWT: ") + to_string(claims.error()));
    const auto* sub = claims->if_contains("sub");
    const auto* exp = claims->if_contains("exp");
    if (claims->at("role").as_string() != "authenticated" || !sub || !sub->is_string())
      return std::pair<std::string, std::int64_t>{"", 0};
    std::int64_t e =
        exp->is_int64() ? exp->as_int64() : static_cast<std::int64_t>(exp->to_number<double>());
    return std::pair<std::string, std::int64_t>{std::string(sub->as_string()), e};
  }

  void join(const PhoenixMessage& m) {
    if (m.topic.size() > 255 || !m.topic.starts_with("realtime:")) {
      reply(m, "error", boost::json::object{{"reason", "Topic must start with realtime:"}});
      return;
    }
    const auto& payload = m.payload.as_object();
    auto who = identity(payload);
    if (!who) {
      reply(m, "error", boost::json::object{{"reason", who.error()}});
      return;
    }
    Channel ch;
    ch.join_ref = m.join_ref ? m.join_ref : m.ref;
    ch.user_id = who->first;
    ch.expires = who->second;
    boost::json::array echoed;
    if (const auto* config = payload.if_contains("config"); config && config->is_object()) {
      if (const auto* pc = config->as_object().if_contains("postgres_changes");
          pc && !pc->is_null()) {
        if (!pc->is_array() || pc->as_array().size() > 100) {
          reply(m, "error", boost::json::object{{"reason", "postgres_changes must be a list"}});
          return;
        }
        for (const auto& spec : pc->as_array()) {
          auto b = parse_change_binding(spec);
          if (!b) {
            reply(m, "error",
                  boost::json::object{{"reason", "Invalid postgres_changes: " + b.error()}});
            return;
          }
          b->id = ++next_binding_id_;
          boost::json::object e{
              {"id", b->id}, {"event", b->event}, {"schema", b->schema}, {"table", b->table}};
          if (!b->filter_text.empty())
            e["filter"] = b->filter_text;
          echoed.push_back(std::move(e));
          ch.bindings.push_back(std::move(*b));
        }
      }
    }
    const bool has_changes = !ch.bindings.empty();
    if (has_changes && !ctx_.hub->listening()) {
      reply(m, "error",
            boost::json::object{
                {"reason", "Realtime is unavailable: the database cannot be reached"}});
      return;
    }
    const std::string user = ch.user_id;
    channels_[m.topic] = std::move(ch);
    if (!user.empty())
      ctx_.hub->add(user, shared_from_this());
    reply(m, "ok", boost::json::object{{"postgres_changes", std::move(echoed)}});
    if (has_changes) {
      push(m.topic, channels_[m.topic].join_ref, "system",
           boost::json::object{{"channel", m.topic.substr(9)},
                               {"extension", "postgres_changes"},
                               {"message", "Subscribed to PostgreSQL"},
                               {"status", "ok"}});
    }
  }

  bool handle(const std::string& text) {
    if (text.size() > kMaxMessage)
      return false;
    auto m = decode_phoenix(text, vsn_);
    if (!m)
      return false;
    if (m->topic == "phoenix") {
      if (m->event == "heartbeat")
        reply(*m, "ok", boost::json::object{});
      return true;
    }
    if (m->event == "phx_join") {
      join(*m);
      return true;
    }
    auto it = channels_.find(m->topic);
    if (it == channels_.end()) {
      reply(*m, "error", boost::json::object{{"reason", "unmatched topic"}});
      return true;
    }
    if (m->event == "phx_leave") {
      const auto join_ref = it->second.join_ref;
      channels_.erase(it);
      reply(*m, "ok", boost::json::object{});
      push(m->topic, join_ref, "phx_close", boost::json::object{});
      return true;
    }
    if (m->event == "access_token") {
      auto who = identity(m->payload.as_object());
      if (!who || (!it->second.user_id.empty() && who->first != it->second.user_id)) {
        const auto join_ref = it->second.join_ref;
        channels_.erase(it);
        push(m->topic, join_ref, "system",
             boost::json::object{
                 {"extension", "system"},
                 {"message", who ? std::string("The token belongs to another user") : who.error()},
                 {"status", "error"}});
        push(m->topic, join_ref, "phx_close", boost::json::object{});
        return true;
      }
      it->second.user_id = who->first;
      it->second.expires = who->second;
      if (!who->first.empty())
        ctx_.hub->add(who->first, shared_from_this());
      return true;
    }
    // Broadcast and presence are not offered; acknowledge so that clients do not wait.
    if (m->ref)
      reply(*m, "ok", boost::json::object{});
    return true;
  }

  void on_change(const Change& c, PushTexts& pushes) override {
    if (closed_)
      return;
    const auto* uid = c.record.if_contains("user_id");
    if (!uid || !uid->is_string())
      return;
    const auto now = unix_now();
    std::vector<std::string> expired;
    for (auto& entry : channels_) {
      const std::string& topic = entry.first;
      auto& ch = entry.second;
      if (ch.user_id.empty() || ch.user_id != uid->as_string())
        continue;
      if (ch.expires <= now) {
        expired.push_back(topic);
        continue;
      }
      // The push's key is built in a buffer of the thread's own: a change handed to a thousand
      // sockets would otherwise allocate it a thousand times.
      thread_local std::vector<long long> ids;
      thread_local std::string key;
      ids.clear();
      for (const auto& b : ch.bindings)
        if (binding_matches(b, c.schema, c.table, c.type, c.record))
          ids.push_back(b.id);
      if (ids.empty())
        continue;
      // Lengths first, so that no join reference and topic can spell another pair's key.
      key.assign(vsn_ == PhoenixVsn::v1 ? "1" : "2");
      if (ch.join_ref) {
        key += std::to_string(ch.join_ref->size());
        key += '+';
        key += *ch.join_ref;
      } else {
        key += '-';
      }
      key += std::to_string(topic.size());
      key += ':';
      key += topic;
      for (const long long id : ids) {
        key += ',';
        key += std::to_string(id);
      }
      queue_frame(pushes.get(key, [&] {
        boost::json::array id_list(ids.begin(), ids.end());
        return encode_ws_frame(WsOpcode::text,
                               encode_change_push(ch.join_ref, topic, id_list, c.data_json, vsn_));
      }));
    }
    for (const auto& topic : expired) {
      const auto join_ref = channels_[topic].join_ref;
      channels_.erase(topic);
      push(topic, join_ref, "system",
           boost::json::object{
               {"extension", "system"}, {"message", "Token has expired"}, {"status", "error"}});
      push(topic, join_ref, "phx_close", boost::json::object{});
    }
  }

  Context& ctx_;
  asio::ip::tcp::socket socket_;
  asio::any_io_executor ex_;
  PhoenixVsn vsn_;
  asio::steady_timer idle_;
  std::chrono::steady_clock::time_point last_heard_;
  WsReader reader_;
  WsOutQueue out_;
  std::vector<asio::const_buffer> buffers_;  // the gathered write, kept for its room
  std::vector<iovec> iov_;                   // the same, as a batch takes it
  bool waiting_ = false;                     // for room in the socket's send buffer
  bool in_batch_ = false;                    // a write was handed to a batch, not yet answered
  bool abort_after_batch_ = false;           // the connection ends once the batch has answered
  // Set when the connection is ending: nothing more is queued, and the socket closes once the
  // queued frames are written.
  bool closed_ = false;
  std::map<std::string, Channel> channels_;
  long long next_binding_id_ = 0;
};

Response plain_error(unsigned status, std::string message) {
  return json_response(status, boost::json::object{{"message", std::move(message)}});
}

}  // namespace

asio::awaitable<void> run_realtime(Context& ctx, beast::tcp_stream stream, Request req) {
  const std::string_view target(req.target().data(), req.target().size());
  const auto qpos = target.find('?');
  const std::string_view path = target.substr(0, qpos);
  std::optional<Response> refusal;
  std::optional<PhoenixVsn> vsn;
  KeyKind key = KeyKind::none;
  if (path != "/realtime/v1/websocket") {
    refusal = plain_error(404, "not found");
  } else {
    auto q = parse_query_string(qpos == std::string_view::npos ? std::string_view{}
                                                               : target.substr(qpos + 1));
    std::string apikey, vsn_text = "1.0.0";
    if (q) {
      for (auto& [k, v] : *q) {
        if (k == "apikey")
          apikey = v;
        if (k == "vsn")
          vsn_text = v;
      }
    }
    if (apikey.empty()) {
      const auto it = req.find("apikey");
      if (it != req.end())
        apikey = std::string(it->value());
    }
    key = classify_key(ctx, apikey);
    vsn = parse_vsn(vsn_text);
    if (!q) {
      refusal = plain_error(400, "malformed query string");
    } else if (key == KeyKind::none) {
      refusal = plain_error(401, "No API key found in request");
    } else if (key == KeyKind::invalid) {
      refusal = plain_error(401, "Invalid API key");
    } else if (!vsn) {
      refusal = plain_error(400, "unsupported protocol version");
    }
  }
  if (refusal) {
    http::response<http::string_body> res{static_cast<http::status>(refusal->status),
                                          req.version()};
    res.set(http::field::content_type, refusal->content_type);
    res.body() = refusal->body;
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  // The handshake (checks and the 101 answer) is Beast's; the frames after it are the session's
  // own (see realtime_frames.hpp).
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(10);
  t.idle_timeout = kIdleTimeout;
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "lornavi-backend"); }));
  auto [ec] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return;
  auto ex = co_await asio::this_coro::executor;
  auto socket = beast::get_lowest_layer(ws).release_socket();
  auto session = std::make_shared<WsSession>(ctx, std::move(socket), *vsn, ex);
  co_await session->run();
}

}  // namespace lornavi::gateway
