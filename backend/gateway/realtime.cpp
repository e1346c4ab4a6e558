#include "backend/gateway/realtime.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <iostream>
#include <set>
#include <vector>

#include "backend/gateway/jwt.hpp"
#include "backend/gateway/phoenix.hpp"
#include "backend/gateway/query.hpp"
#include "backend/gateway/server.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::optional<Change> parse_change(std::string_view payload) {
  boost::system::error_code ec;
  auto v = boost::json::parse(payload, ec);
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
  Change change{
      *schema, *table, *type, *ts, record->as_object(), {}, std::make_shared<PushTexts>()};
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

void RealtimeHub::track(const std::shared_ptr<RealtimeSink>& sink) {
  std::lock_guard lock(mutex_);
  all_[sink.get()] = sink;
}

void RealtimeHub::add(const std::string& user_id, const std::shared_ptr<RealtimeSink>& sink) {
  std::lock_guard lock(mutex_);
  all_[sink.get()] = sink;
  const auto range = by_user_.equal_range(user_id);
  for (auto it = range.first; it != range.second; ++it)
    if (auto s = it->second.lock(); s.get() == sink.get())
      return;
  by_user_.emplace(user_id, sink);
}

void RealtimeHub::remove(const RealtimeSink* sink) {
  std::lock_guard lock(mutex_);
  all_.erase(sink);
  for (auto it = by_user_.begin(); it != by_user_.end();) {
    auto s = it->second.lock();
    if (!s || s.get() == sink) {
      it = by_user_.erase(it);
    } else {
      ++it;
    }
  }
}

void RealtimeHub::dispatch(const std::shared_ptr<const Change>& change) {
  const auto* uid = change->record.if_contains("user_id");
  if (!uid || !uid->is_string())
    return;
  std::vector<std::shared_ptr<RealtimeSink>> targets;
  {
    std::lock_guard lock(mutex_);
    const auto range = by_user_.equal_range(std::string(uid->as_string()));
    for (auto it = range.first; it != range.second; ++it)
      if (auto s = it->second.lock())
        targets.push_back(std::move(s));
  }
  for (auto& t : targets)
    t->deliver(change);
}

void RealtimeHub::drop_all() {
  std::vector<std::shared_ptr<RealtimeSink>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [k, w] : all_)
      if (auto s = w.lock())
        targets.push_back(std::move(s));
  }
  for (auto& t : targets)
    t->drop_connection();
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
constexpr std::size_t kMaxQueued = 1024;

class WsSession : public RealtimeSink, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Context& ctx, websocket::stream<beast::tcp_stream> ws, PhoenixVsn vsn,
            const asio::any_io_executor& ex)
      : ctx_(ctx), ws_(std::move(ws)), vsn_(vsn), ex_(ex), signal_(ex) {}

  void deliver(std::shared_ptr<const Change> change) override {
    asio::post(
        ex_, [self = shared_from_this(), change = std::move(change)] { self->on_change(*change); });
  }

  void drop_connection() override {
    asio::post(ex_, [self = shared_from_this()] {
      self->closed_ = true;
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().close(ec);
      self->signal_.cancel();
    });
  }

  asio::awaitable<void> run() {
    ctx_.hub->track(shared_from_this());
    asio::co_spawn(ex_, writer(shared_from_this()), asio::detached);
    beast::flat_buffer buffer;
    while (!closed_) {
      buffer.clear();
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec)
        break;
      if (!ws_.got_text())
        break;
      if (!handle(beast::buffers_to_string(buffer.data())))
        break;
    }
    closed_ = true;
    signal_.cancel();
    ctx_.hub->remove(this);
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  struct Channel {
    std::optional<std::string> join_ref;
    std::string user_id;
    std::int64_t expires = 0;  // 0: no user token
    std::vector<ChangeBinding> bindings;
  };

  static asio::awaitable<void> writer(std::shared_ptr<WsSession> self) {
    while (!self->closed_) {
      if (self->out_.empty()) {
        self->signal_.expires_at(asio::steady_timer::time_point::max());
        co_await self->signal_.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      const PushTexts::Text m = std::move(self->out_.front());
      self->out_.pop_front();
      auto [ec, n] =
          co_await self->ws_.async_write(asio::buffer(*m), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) {
        self->closed_ = true;
        break;
      }
    }
  }

  void send(const PhoenixMessage& m) {
    if (closed_)
      return;
    send_text(std::make_shared<const std::string>(encode_phoenix(m, vsn_)));
  }

  void send_text(PushTexts::Text text) {
    if (closed_)
      return;
    if (out_.size() >= kMaxQueued) {
      // A client that does not read: end it rather than buffer without bound.
      closed_ = true;
      beast::error_code ec;
      beast::get_lowest_layer(ws_).socket().close(ec);
      signal_.cancel();
      return;
    }
    out_.push_back(std::move(text));
    signal_.cancel();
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

  void on_change(const Change& c) {
    if (closed_)
      return;
    const auto* uid = c.record.if_contains("user_id");
    if (!uid || !uid->is_string())
      return;
    const auto now = unix_now();
    std::vector<std::string> expired;
    for (auto& [topic, ch] : channels_) {
      if (ch.user_id.empty() || ch.user_id != uid->as_string())
        continue;
      if (ch.expires <= now) {
        expired.push_back(topic);
        continue;
      }
      boost::json::array ids;
      for (const auto& b : ch.bindings)
        if (binding_matches(b, c.schema, c.table, c.type, c.record))
          ids.push_back(b.id);
      if (ids.empty())
        continue;
      std::string key = vsn_ == PhoenixVsn::v1 ? "1" : "2";
      key += ch.join_ref ? '+' + *ch.join_ref : "-";
      key += '\n' + topic + '\n' + boost::json::serialize(ids);
      send_text(c.pushes->get(
          key, [&] { return encode_change_push(ch.join_ref, topic, ids, c.data_json, vsn_); }));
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
  websocket::stream<beast::tcp_stream> ws_;
  PhoenixVsn vsn_;
  asio::any_io_executor ex_;
  asio::steady_timer signal_;
  std::deque<PushTexts::Text> out_;
  std::map<std::string, Channel> channels_;
  long long next_binding_id_ = 0;
  bool closed_ = false;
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
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  ws.read_message_max(kMaxMessage);
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(10);
  t.idle_timeout = std::chrono::seconds(60);
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "lornavi-backend"); }));
  auto [ec] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return;
  auto ex = co_await asio::this_coro::executor;
  auto session = std::make_shared<WsSession>(ctx, std::move(ws), *vsn, ex);
  co_await session->run();
}

}  // namespace lornavi::gateway
