// Runs the page side of the bridge in Node with a stand-in for the web view's message channel
// and the few DOM pieces the link interceptor touches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/app.hpp"

namespace lornavi::framework {
namespace {

// Harness run by node: argv[2] is the bridge script's path and argv[3] the channel key, and the
// posting stub strips that key and keeps each message as parsed JSON. Indirect eval runs the
// script in global scope, like a page script. Ids rise by one per invoke, so the copy of bytes 2,3
// becomes call 4 ('AgM='), and listen is call 5. Clicks are intercepted only for a real anchor
// with an href to a permitted scheme, opened with target _blank or with ctrl or shift held. The
// process exits 0 on success, or prints the error and exits 1.
constexpr std::string_view kHarness = R"JS(
const assert = require('assert');
const script = require('fs').readFileSync(process.argv[2], 'utf8');
const posted = [];
globalThis.window = globalThis;
// Every message is led by the window's channel key.
const key = process.argv[3];
window.webkit = { messageHandlers: { lornavi: { postMessage: (t) => {
  assert.strictEqual(t.slice(0, key.length), key);
  posted.push(JSON.parse(t.slice(key.length)));
} } } };
const listeners = {};
window.addEventListener = (type, fn) => { listeners[type] = fn; };
class HTMLAnchorElement {
  constructor(href, target) { this.rawHref = href; this.target = target; }
  hasAttribute(name) { return name === 'href' && this.rawHref !== null; }
  get href() { return this.rawHref || ''; }
}
globalThis.HTMLAnchorElement = HTMLAnchorElement;
(0, eval)(script);
(0, eval)(script);  // a second run leaves the first bridge in place
const bridge = window.__LORNAVI__;
const last = () => posted[posted.length - 1];

function click(link, extra) {
  const e = Object.assign({ defaultPrevented: false, button: 0, metaKey: false, altKey: false,
    ctrlKey: false, shiftKey: false, composedPath: () => [{}, link, {}],
    preventDefault() { this.prevented = true; } }, extra);
  const before = posted.length;
  listeners.click(e);
  return { prevented: !!e.prevented, sent: posted.slice(before) };
}

(async () => {
  const echo = bridge.invoke('echo', { a: 1 });
  assert.deepStrictEqual(last(), { id: 1, cmd: 'echo', args: { a: 1 } });
  bridge.__reply(1, true, { b: [2] });
  assert.deepStrictEqual(await echo, { b: [2] });

  const refused = bridge.invoke('nope');
  assert.deepStrictEqual(last(), { id: 2, cmd: 'nope' });
  bridge.__reply(2, false, 'Command nope not found');
  await assert.rejects(refused, (e) => e === 'Command nope not found');
  bridge.__reply(2, true, 'late');  // an id answered before is ignored
  bridge.__reply(99, true, 'unknown');

  const bytes = bridge.invoke('raw', new Uint8Array([0, 255, 7]));
  assert.deepStrictEqual(last(), { id: 3, cmd: 'raw', bytes: 'AP8H' });
  bridge.__reply(3, true, null);
  assert.strictEqual(await bytes, null);
  bridge.invoke('raw', new Uint8Array([1, 2, 3, 4]).subarray(1, 3).buffer.slice(1, 3));
  assert.strictEqual(last().bytes, 'AgM=');

  const seen = [];
  const subscribed = bridge.listen('lornav-alert', (e) => seen.push(e));
  assert.deepStrictEqual(last(), { id: 5, cmd: 'plugin:event|listen', args: { event: 'lornav-alert' } });
  bridge.__reply(5, true, 17);
  const unlisten = await subscribed;
  bridge.__event('lornav-alert', { title: 'T' });
  bridge.__event('other', 1);
  assert.deepStrictEqual(seen, [{ event: 'lornav-alert', id: 17, payload: { title: 'T' } }]);
  unlisten();
  assert.deepStrictEqual(last(), { id: 6, cmd: 'plugin:event|unlisten',
                                   args: { event: 'lornav-alert', eventId: 17 } });
  bridge.__event('lornav-alert', 2);
  assert.strictEqual(seen.length, 1);

  // The link interceptor.
  const open = (url) => [{ id: posted.length + 1, cmd: 'plugin:opener|open_url', args: { url } }];
  let r = click(new HTMLAnchorElement('https://maps.apple.com/?q=1', '_blank'));
  assert.ok(r.prevented);
  assert.deepStrictEqual(r.sent, [{ id: 7, cmd: 'plugin:opener|open_url',
                                    args: { url: 'https://maps.apple.com/?q=1' } }]);
  r = click(new HTMLAnchorElement('tel:+381111', ''), { ctrlKey: true });
  assert.ok(r.prevented && r.sent[0].args.url === 'tel:+381111');
  r = click(new HTMLAnchorElement('mailto:a@b.c', ''), { shiftKey: true });
  assert.ok(r.prevented);
  for (const [link, extra] of [
    [new HTMLAnchorElement('https://a.example/', ''), {}],
    [new HTMLAnchorElement('https://a.example/', '_self'), {}],
    [new HTMLAnchorElement('https://a.example/', '_blank'), { defaultPrevented: true }],
    [new HTMLAnchorElement('https://a.example/', '_blank'), { button: 1 }],
    [new HTMLAnchorElement('https://a.example/', '_blank'), { metaKey: true }],
    [new HTMLAnchorElement('https://a.example/', '_blank'), { altKey: true }],
    [new HTMLAnchorElement('javascript:alert(1)', '_blank'), {}],
    [new HTMLAnchorElement('file:///etc/passwd', '_blank'), {}],
    [new HTMLAnchorElement(null, '_blank'), {}],
    [{ href: 'https://a.example/', target: '_blank' }, {}],
  ]) {
    r = click(link, extra);
    assert.ok(!r.prevented && r.sent.length === 0, JSON.stringify([link, extra]));
  }
  void open;
})().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
)JS";

// Writes the generated page script and the harness to a temporary directory, runs them under node
// and expects a zero exit status.
TEST(BridgeScript, PageSideInNode) {
  // A machine without node skips the test instead of failing it.
  if (std::system("command -v node >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node is not installed";
  // The process id in the name keeps parallel runs of the test binary from sharing files.
  auto dir =
      std::filesystem::temp_directory_path() / ("lornavi-bridge-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The same key goes to the generator and to the harness, whose message stub asserts that every
  // posted text starts with it.
  const std::string key = "4f1e0c9ab2d3e4f5a6b7c8d9e0f1a2b3";
  // Passing true asks for the link interceptor, which the harness's click checks need.
  std::ofstream(dir / "bridge.js") << page_bridge_script(true, key);
  std::ofstream(dir / "harness.js") << kHarness;
  // Argument order matters: the harness reads the script path as argv[2] and the key as argv[3];
  // stderr is folded into stdout so a failed assertion shows in the test log.
  const std::string command = "node " + (dir / "harness.js").string() + " " +
                              (dir / "bridge.js").string() + " " + key + " 2>&1";
  // Any harness failure, including a rejected promise, ends in process.exit(1) and so a nonzero
  // status.
  int status = std::system(command.c_str());
  // Removed before the check so a failing run leaves no files behind.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace lornavi::framework
