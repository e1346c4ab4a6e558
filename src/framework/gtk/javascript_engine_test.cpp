// WebKit's JavaScript engine runs inside the program and frees its own objects with its own code:
// the program must not lend it any of its copies of the C++ library's inline functions (in a
// sanitizer build those check the dynamic type of objects that carry no type information and end
// the program; in the shell the engine frees a context some time after the page's messages).
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>

namespace {

TEST(JavaScriptEngine, FreesItsVirtualMachineWithinTheProgram) {
  // The program's own copy of the reference counting: a last owner going while a weak reference
  // is left, the path the engine's objects take when its virtual machine goes.
  auto owner = std::make_shared<int>(1);
  std::weak_ptr<int> watcher = owner;
  owner.reset();
  EXPECT_TRUE(watcher.expired());

  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((x) => x * 2).join()", -1);
  gchar* text = jsc_value_to_string(value);
  EXPECT_STREQ(text, "2,4,6");
  g_free(text);
  g_object_unref(value);
  // The last reference to the context: the engine frees the virtual machine here.
  g_object_unref(context);
}

}  // namespace
