#include "framework/navigation.hpp"

#include <gtest/gtest.h>

#include <set>

namespace lornavi::framework {
namespace {

using enum NavigationKind;
using enum NavigationVerdict;

// `main` may open maps (one private part excepted), geo: addresses, mail and the backend's sign-in
// page;
// `everything` has an opener scope that admits any address; `notification` has no opener.
ResolvedTable permissions() {
  ResolvedTable table;
  table.allowed["plugin:opener|open_url"] = {Grant{"main", {}, 1}, Grant{"everything", {}, 2}};
  auto url = [](std::string_view pattern) { return json::value(json::object{{"url", pattern}}); };
  table.scopes[1] = Scope{{url("https://maps.example/*"), url("mailto:*"), url("geo:*"),
                           url("http://127.0.0.1:54321/auth/v1/authorize*")},
                          {url("https://maps.example/private*")}};
  table.scopes[2] = Scope{{url("*")}, {}};
  return table;
}

TEST(Navigation, AddressesByWindowAndKind) {
  struct Case {
    std::string_view url;
    NavigationKind kind;
    NavigationVerdict main;
    NavigationVerdict everything;
    NavigationVerdict notification;
  };
  const Case cases[] = {
      // The app's own pages, whatever brought the window there.
      {"lornavi://localhost/index.html#/showcase", link, allow, allow, allow},
      {"lornavi://localhost/guide.html", other, allow, allow, allow},
      {"lornavi://localhost", other, allow, allow, allow},
      {"LORNAVI://LocalHost/index.html?view=alert", other, allow, allow, allow},
      {"blob:lornavi://localhost/6f0e1c2a", link, allow, allow, allow},
      {"about:srcdoc", other, allow, allow, allow},
      // ... but never in a window of their own.
      {"lornavi://localhost/index.html", new_window, refuse, refuse, refuse},
      // Look-alikes of the app's origin.
      {"lornavi://localhost:8080/index.html", other, refuse, refuse, refuse},
      {"lornavi://user@localhost/index.html", link, refuse, refuse, refuse},
      {"lornavi://localhost.evil.example/index.html", other, refuse, refuse, refuse},
      {"lornavi://evil.example/", other, refuse, refuse, refuse},
      {"lornavi:/index.html", other, refuse, refuse, refuse},
      {"lornavi-transport://auth?code=1", other, refuse, refuse, refuse},
      {"blob:https://evil.example/6f0e1c2a", link, refuse, refuse, refuse},
      {"about:blank", other, refuse, refuse, refuse},
      // Outside addresses: links and new windows go to the system's handler within the scope.
      {"https://maps.example/place/Beograd", link, open_externally, open_externally, refuse},
      {"https://maps.example/place/Beograd", new_window, open_externally, open_externally, refuse},
      {"mailto:desk@lornavi.example?subject=x", link, open_externally, open_externally, refuse},
      {"http://127.0.0.1:54321/auth/v1/authorize?provider=google", link, open_externally,
       open_externally, refuse},
      {"https://maps.example/private/x", link, refuse, open_externally, refuse},
      {"https://evil.example/", link, refuse, open_externally, refuse},
      {"https://evil.example/", new_window, refuse, open_externally, refuse},
      {"tel:+38111222", link, refuse, open_externally, refuse},
      // A geo: address (the navigation app's link) goes to the system's handler like a map.
      {"geo:0,0?q=Bulevar%20oslobo%C4%91enja%2012%2C%20Novi%20Sad", link, open_externally,
       open_externally, refuse},
      {"geo:45.2671,19.8335", new_window, open_externally, open_externally, refuse},
      {"geo:45.2671,19.8335", other, refuse, refuse, refuse},
      {"GEO:45.2671,19.8335", link, refuse, open_externally, refuse},
      // A script, a form, a redirect or a reload never leaves, even for an address in scope.
      {"https://maps.example/place/Beograd", other, refuse, refuse, refuse},
      {"http://127.0.0.1:54321/auth/v1/authorize?provider=google", other, refuse, refuse, refuse},
      // Other kinds of address never leave, whatever a scope says.
      {"javascript:alert(1)", link, refuse, refuse, refuse},
      {"file:///etc/passwd", link, refuse, refuse, refuse},
      {"data:text/html,<p>x</p>", new_window, refuse, refuse, refuse},
      {"ftp://maps.example/place", link, refuse, refuse, refuse},
      {"", link, refuse, refuse, refuse},
      {"not an address", link, refuse, refuse, refuse},
  };
  const ResolvedTable table = permissions();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " kind " + std::to_string(static_cast<int>(c.kind)));
    EXPECT_EQ(decide_navigation(table, "main", c.url, c.kind), c.main);
    EXPECT_EQ(decide_navigation(table, "everything", c.url, c.kind), c.everything);
    EXPECT_EQ(decide_navigation(table, "notification", c.url, c.kind), c.notification);
  }
}

TEST(BridgeKey, FreshHexKeysOpenOnlyTheirOwnMessages) {
  std::set<std::string> keys;
  for (int i = 0; i < 32; ++i) {
    auto key = new_bridge_key();
    ASSERT_TRUE(key) << key.error();
    ASSERT_EQ(key->size(), 32u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 32u);

  const std::string key = *keys.begin();
  const std::string other = *keys.rbegin();
  const std::string call = R"({"id":1,"cmd":"x"})";
  EXPECT_EQ(bridge_call(key + call, key), call);
  EXPECT_EQ(bridge_call(key, key), "");
  for (const std::string& message :
       {call, other + call, key.substr(0, 31) + call, std::string(), key.substr(1) + call}) {
    EXPECT_EQ(bridge_call(message, key), std::nullopt) << message;
  }
  // A window without a key accepts nothing.
  EXPECT_EQ(bridge_call(call, ""), std::nullopt);
}

}  // namespace
}  // namespace lornavi::framework
