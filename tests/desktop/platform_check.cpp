// The GTK platform on a real display (run by ./run under Xvfb): window operations asked for on
// the main thread and from other threads, the page bridge in both directions, windows sharing
// one web process, a first document handed over from the assets, close requests, and the end of
// the event loop.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "framework/gtk/platform.hpp"

namespace lornavi::framework {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

const std::vector<std::uint8_t>& page() {
  static const auto kBytes =
      brotli("<!doctype html><html><head><title>check</title></head><body>check</body></html>");
  return kBytes;
}

const EmbeddedAssets& assets() {
  static const AssetEntry kEntries[] = {{"/index.html", std::span<const std::uint8_t>(page())}};
  static const EmbeddedAssets kTable{std::span<const AssetEntry>(kEntries), {}, {}};
  return kTable;
}

// One platform with its loop; `body` runs on a thread of its own once the loop is ready and
// ends the loop with the code it returns.
class GtkPlatformCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.config.identifier = "dev.lornav.platform-check";
    context_.config.csp = "default-src 'self'";
    context_.assets = &assets();
    platform_ = gtk::make_platform(false);
    platform_->set_context(&context_);
    PlatformCallbacks callbacks;
    callbacks.on_page_message = [this](const WindowPtr& w, std::string_view text) {
      std::lock_guard lock(mutex_);
      messages_.push_back(w->label() + ":" + std::string(text));
    };
    callbacks.on_window_event = [this](const WindowPtr& w, WindowEvent& event) {
      std::lock_guard lock(mutex_);
      if (auto* close = std::get_if<CloseRequested>(&event)) {
        events_.push_back(w->label() + ":close");
        close->prevent_close = prevent_close_;
      } else if (std::holds_alternative<Destroyed>(event)) {
        events_.push_back(w->label() + ":destroyed");
      }
    };
    platform_->set_callbacks(callbacks);
  }

  WindowPtr create(const std::string& label, bool visible,
                   const std::function<void(WindowConfig&)>& adjust = {}) {
    WindowConfig c;
    c.label = label;
    c.url = "index.html#/check";
    c.title = "Check \u00b7 " + label;
    c.width = 400;
    c.height = 300;
    c.visible = visible;
    if (adjust)
      adjust(c);
    auto w = platform_->create_window(c);
    EXPECT_TRUE(w) << (w ? "" : w.error());
    return w ? *w : nullptr;
  }

  int run(std::function<void()> on_main, std::function<int()> body) {
    return platform_->run([this, on_main = std::move(on_main), body = std::move(body)] {
      on_main();
      std::thread([this, body] { platform_->exit(body()); }).detach();
    });
  }

  // Has the window's page, once loaded from the app's protocol, invoke `hello` once with `args`
  // (a script expression evaluated in the page), and waits until `messages_after` messages came.
  bool say_hello(const WindowPtr& window, const std::string& args, std::size_t messages_after) {
    return eventually([&] {
      (void)window->eval(
          "if (location.protocol === 'lornavi:' && document.readyState === 'complete' && "
          "!window.__posted) { window.__posted = true;"
          "window.__LORNAVI__.invoke('hello', " +
          args + "); }");
      return messages().size() >= messages_after;
    });
  }

  // Polls from the test's worker thread.
  bool eventually(const std::function<bool()>& probe) {
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (probe())
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  AppContext context_;
  std::shared_ptr<Platform> platform_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::string> events_;
  bool prevent_close_ = true;
};

TEST_F(GtkPlatformCheck, WindowOperationsFromAnotherThreadRunOnTheMainThreadInOrder) {
  WindowPtr window;
  int code = run([&] { window = create("main", false); },
                 [&] {
                   EXPECT_FALSE(platform_->on_main_thread());
                   EXPECT_EQ(window->is_visible(), false);
                   EXPECT_TRUE(window->show());
                   EXPECT_EQ(window->is_visible(), true);  // the query queues behind the show
                   EXPECT_EQ(window->title(), "Check \u00b7 main");
                   EXPECT_EQ(window->inner_size(), (PhysicalSize{400, 300}));
                   EXPECT_EQ(window->scale_factor(), 1.0);
                   EXPECT_TRUE(window->set_position({321, 123}));
                   EXPECT_TRUE(eventually([&] {
                     return window->outer_position() == PhysicalPosition{321, 123};
                   }));
                   auto monitor = window->current_monitor();
                   EXPECT_TRUE(monitor && *monitor);
                   if (monitor && *monitor) {
                     EXPECT_EQ((*monitor)->work_area, (PhysicalRect{{0, 0}, {1920, 1080}}));
                     EXPECT_EQ((*monitor)->scale_factor, 1.0);
                   }
                   auto primary = window->primary_monitor();
                   EXPECT_TRUE(primary && *primary &&
                               (*primary)->bounds == (PhysicalRect{{0, 0}, {1920, 1080}}));
                   EXPECT_TRUE(window->hide());
                   EXPECT_EQ(window->is_visible(), false);
                   EXPECT_EQ(window->is_minimized(), false);
                   return 7;
                 });
  EXPECT_EQ(code, 7);  // the code given to exit() is the loop's result
}

// GTK 3 sizes a window that cannot be resized by its content's wish, and a web view wishes for
// more height than a small pop-up has.
TEST_F(GtkPlatformCheck, AWindowThatCannotBeResizedKeepsItsConfiguredSize) {
  WindowPtr window;
  int code = run(
      [&] {
        window = create("notification", false, [](WindowConfig& c) {
          c.width = 370;
          c.height = 155;
          c.resizable = false;
          c.decorations = false;
        });
      },
      [&] {
        EXPECT_TRUE(window->show());
        EXPECT_TRUE(eventually([&] {
          auto visible = window->is_visible();
          return visible && *visible;
        }));
        EXPECT_EQ(window->inner_size(), (PhysicalSize{370, 155}));
        return 0;
      });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkPlatformCheck, PageMessagesAndScriptsTravelBothWays) {
  WindowPtr window;
  int code =
      run([&] { window = create("main", true); },
          [&] {
            // Only the page's bridge is heard: posts of its own, without the window's key or
            // not even text, are dropped. They go first, so they would arrive first.
            const std::string script =
                "window.webkit.messageHandlers.lornavi.postMessage('{\"id\":9,\"cmd\":\"x\"}');"
                "window.webkit.messageHandlers.lornavi.postMessage([1, 'x', null]);"
                "window.__LORNAVI__.invoke('hello', {hash: location.hash});";
            EXPECT_TRUE(eventually([&] {
              if (!messages().empty())
                return true;
              (void)window->eval(
                  "if (location.protocol === 'lornavi:' && document.readyState === 'complete' && "
                  "!window.__posted) { window.__posted = true;" +
                  script + "}");
              std::this_thread::sleep_for(200ms);
              return !messages().empty();
            }));
            EXPECT_EQ(messages(), std::vector<std::string>{
                                      R"(main:{"id":1,"cmd":"hello","args":{"hash":"#/check"}})"});
            return 0;
          });
  EXPECT_EQ(code, 0);
}

// The web processes this program started (WebKit names them; the kernel keeps 15 characters).
std::size_t web_processes() {
  std::size_t count = 0;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == "WebKitWebProces")
      ++count;
  }
  return count;
}

// A second window's page runs in the first window's web process, and still each page's bridge
// speaks for its own window only.
TEST_F(GtkPlatformCheck, WindowsShareOneWebProcessAndEachBridgeSpeaksForItsOwnWindow) {
  WindowPtr main;
  WindowPtr popup;
  int code = run(
      [&] {
        main = create("main", true);
        popup = create("notification", false);
      },
      [&] {
        EXPECT_TRUE(say_hello(popup, "{hash: location.hash}", 1));
        EXPECT_TRUE(say_hello(main, "{hash: location.hash}", 2));
        EXPECT_EQ(messages(),
                  (std::vector<std::string>{
                      R"(notification:{"id":1,"cmd":"hello","args":{"hash":"#/check"}})",
                      R"(main:{"id":1,"cmd":"hello","args":{"hash":"#/check"}})"}));
        EXPECT_EQ(web_processes(), 1u);
        return 0;
      });
  EXPECT_EQ(code, 0);
}

// A window whose first document is handed over from the assets shows it under its own address:
// the page is on the app's origin, under the policy a response would have carried in its
// header, with the window's bridge, in the shared web process.
TEST_F(GtkPlatformCheck, AFirstDocumentFromTheAssetsKeepsTheOriginPolicyAndBridge) {
  WindowPtr main;
  WindowPtr popup;
  int code = run(
      [&] {
        main = create("main", true);
        popup =
            create("notification", false, [](WindowConfig& c) { c.document_from_assets = true; });
      },
      [&] {
        EXPECT_TRUE(popup->show());
        EXPECT_TRUE(say_hello(popup,
                              "{hash: location.hash, origin: location.origin, evaluated: (() => {"
                              " try { eval('1'); return true; } catch (e) { return false; } })()}",
                              1));
        EXPECT_EQ(messages(), std::vector<std::string>{
                                  R"(notification:{"id":1,"cmd":"hello","args":{"hash":"#/check",)"
                                  R"("origin":"lornavi://localhost","evaluated":false}})"});
        EXPECT_EQ(web_processes(), 1u);
        return 0;
      });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkPlatformCheck, CloseRequestsAskTheHookAndOnlyAnUnpreventedOneDestroys) {
  WindowPtr kept;
  WindowPtr closed;
  int code = run(
      [&] {
        kept = create("kept", true);
        closed = create("closed", true);
      },
      [&] {
        // The page's window.close() is a close request like the title bar's. It is asked for
        // once the window's own page has loaded: a script evaluated while the first page is
        // still on its way runs in the blank document that the page then replaces.
        auto close_from_page = [&](const WindowPtr& window, std::size_t events_after) {
          return eventually([&] {
            (void)window->eval(
                "if (location.protocol === 'lornavi:' && document.readyState === 'complete' && "
                "!window.__closing) { window.__closing = true; window.close(); }");
            std::this_thread::sleep_for(200ms);
            return events().size() >= events_after;
          });
        };
        EXPECT_TRUE(close_from_page(kept, 1));
        EXPECT_EQ(events(), std::vector<std::string>{"kept:close"});
        EXPECT_EQ(kept->is_visible(), true);
        prevent_close_ = false;
        EXPECT_TRUE(close_from_page(closed, 3));
        EXPECT_EQ(events(),
                  (std::vector<std::string>{"kept:close", "closed:close", "closed:destroyed"}));
        // A destroyed window answers with an error, never a hang.
        auto visible = closed->is_visible();
        EXPECT_FALSE(visible);
        EXPECT_EQ(kept->is_visible(), true);
        return 0;
      });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkPlatformCheck, NothingIsQueuedOnceTheLoopHasEnded) {
  WindowPtr window;
  int code = run([&] { window = create("main", false); }, [] { return 0; });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(platform_->post([] {}));
  std::atomic<bool> done{false};
  auto answer = std::async(std::launch::async, [&] {
    auto r = window->is_visible();
    done = true;
    return r;
  });
  EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace lornavi::framework
