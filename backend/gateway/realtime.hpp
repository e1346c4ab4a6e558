// Realtime: table changes announced by the database (LISTEN/NOTIFY) delivered to the websocket
// sessions whose user owns the changed row and whose join asked for it. Several gateways can
// share one database: each listens for itself.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/json.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "backend/gateway/realtime_batch.hpp"

namespace lornavi::gateway {

// The frames of one change's pushes, by what differs between sockets (serializer, join
// reference, topic, binding ids). Sessions of one user usually join the same topic, so a change
// for a thousand of them is written once, framed once, and the same bytes queued on every
// socket. Each network loop keeps its own for the change at hand: loops share no lock while they
// fan a change out, and a frame made once per loop costs a few microseconds.
class PushTexts {
 public:
  using Text = std::shared_ptr<const std::string>;
  template <class Make>
  Text get(std::string_view key, Make&& make) {
    for (const auto& [k, text] : texts_)
      if (k == key)
        return text;
    Text text = std::make_shared<const std::string>(make());
    // Past a few variants (sessions with topics of their own) each text is simply not shared.
    if (texts_.size() < kMaxVariants)
      texts_.emplace_back(key, text);
    return text;
  }
  // Forgets the texts (the change is done), keeping the room for the next.
  void clear() { texts_.clear(); }

 private:
  static constexpr std::size_t kMaxVariants = 16;
  std::vector<std::pair<std::string, Text>> texts_;
};

struct Change {
  std::string schema;
  std::string table;
  std::string type;
  std::string commit_timestamp;
  boost::json::object record;
  // The push's "data" object (schema, table, commit_timestamp, type, record, columns, errors),
  // serialized once for every socket that receives the change.
  std::string data_json;
};

class RealtimeSink {
 public:
  virtual ~RealtimeSink() = default;
  // The event loop the sink lives on. A change is handed to each loop once, for all its sinks
  // together: one step per network thread instead of one per socket.
  virtual const boost::asio::any_io_executor& executor() const = 0;
  // Runs on the sink's executor: takes the change in (queues what it sends), writing nothing yet.
  // `texts` holds the change's frames made so far on this loop, for the sink to reuse or add to.
  virtual void on_change(const Change& change, PushTexts& texts) = 0;
  // Runs on the sink's executor right after the changes of one step were handed to it: sends
  // what they queued, so that changes that came together leave in one write. With a batch the
  // write may be added to it, to leave with the other sinks' writes of the step in one system
  // call; the loop sends the batch before its step ends.
  virtual void send_queued(SendBatch* batch) = 0;
  // Safe from any thread.
  virtual void drop_connection() = 0;
};

class RealtimeHub {
 public:
  explicit RealtimeHub(std::string conninfo);
  ~RealtimeHub();
  RealtimeHub(const RealtimeHub&) = delete;
  RealtimeHub& operator=(const RealtimeHub&) = delete;

  void start();
  void stop();

  // Every open session is known, so that all can be ended at once. `track`, `add` and
  // `remove` are called on the sink's own executor: each network loop's sinks are kept apart
  // and only ever touched on that loop, so that a change costs one step per loop and no lock.
  void track(const std::shared_ptr<RealtimeSink>& sink);
  // Sessions register for the users whose rows they may receive.
  void add(const std::string& user_id, const std::shared_ptr<RealtimeSink>& sink);
  void remove(const RealtimeSink* sink);

  // Hands a change to the sinks of the row's user (`record.user_id`): one step on each loop,
  // which takes every change that came meanwhile.
  void dispatch(const std::shared_ptr<const Change>& change);
  // Ends every connection (the database link was lost: clients rejoin and poll).
  void drop_all();
  // True while changes are being listened for; a join is confirmed only then, since inserts
  // made while nobody listens are never announced.
  bool listening() const { return listening_; }

 private:
  // The sinks of one network loop, read and changed only on that loop, and the changes waiting
  // for its next step.
  struct Loop {
    boost::asio::any_io_executor executor;
    std::map<const RealtimeSink*, std::weak_ptr<RealtimeSink>> all;
    std::map<std::string, std::map<const RealtimeSink*, std::weak_ptr<RealtimeSink>>, std::less<>>
        by_user;
    std::mutex pending_mutex;  // guards pending and posted
    std::vector<std::shared_ptr<const Change>> pending;
    bool posted = false;  // a step is on its way and will take what is pending
    // The step at hand: its changes, the frames made for each, and its targets (a sink and the
    // index of a change it receives), kept between steps for their room.
    std::vector<std::shared_ptr<const Change>> taken;
    std::vector<PushTexts> texts;
    std::vector<std::pair<std::shared_ptr<RealtimeSink>, std::size_t>> targets;
    // The loop's writes of a step, made on its first step (none where the kernel has no
    // io_uring: each sink then writes for itself).
    std::unique_ptr<SendBatch> batch;
    bool batch_opened = false;
  };

  static void step(Loop& loop);
  void listen_loop();
  Loop& loop_of(const RealtimeSink& sink);
  std::vector<std::shared_ptr<Loop>> loops() const;

  std::string conninfo_;
  mutable std::mutex mutex_;  // guards the list of loops (not what each loop holds)
  std::vector<std::shared_ptr<Loop>> loops_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::thread thread_;
};

// Parses a NOTIFY payload of the announce trigger.
std::optional<Change> parse_change(std::string_view payload);

}  // namespace lornavi::gateway
