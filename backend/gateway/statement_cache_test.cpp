#include "backend/gateway/statement_cache.hpp"

#include <gtest/gtest.h>

#include <set>

namespace lornavi::gateway {
namespace {

using Names = std::vector<std::string>;

// The least recently used statement goes first, a statement found counts as used, and every name
// given up waits to be closed on the server until the connection says it was.
TEST(StatementCache, GivesUpTheLeastRecentlyUsedAndKeepsItsNameForClosing) {
  StatementCache cache(2);
  const std::string a = StatementCache::key_of("select 1", {});
  const std::string b = StatementCache::key_of("select 2", {});
  const std::string c = StatementCache::key_of("select 3", {});
  const std::string name_a = cache.next_name();
  const std::string name_b = cache.next_name();
  const std::string name_c = cache.next_name();
  cache.add(a, name_a);
  cache.add(b, name_b);
  ASSERT_NE(cache.find(a), nullptr);  // a is now used more recently than b
  EXPECT_EQ(*cache.find(a), name_a);
  cache.add(c, name_c);
  EXPECT_EQ(cache.size(), 2U);
  EXPECT_EQ(cache.find(b), nullptr);
  EXPECT_EQ(cache.closing(), Names{name_b});

  cache.forget(a);
  cache.forget(a);  // already given up: nothing more to close
  EXPECT_EQ(cache.find(a), nullptr);
  EXPECT_EQ(cache.closing(), (Names{name_b, name_a}));
  cache.closed(1);
  EXPECT_EQ(cache.closing(), Names{name_a});
  cache.closed(5);
  EXPECT_TRUE(cache.closing().empty());
  EXPECT_EQ(*cache.find(c), name_c);

  // A session that ended holds nothing: nothing is left to close, and no statement is known.
  cache.forget(c);
  cache.clear();
  EXPECT_TRUE(cache.closing().empty());
  EXPECT_EQ(cache.find(c), nullptr);
}

// The same text with other parameter types is another statement (the server fixes the types when
// it prepares one); names are never handed out twice, even after the statements are given up.
TEST(StatementCache, KeysTellParameterTypesApartAndNamesAreNotReused) {
  EXPECT_NE(StatementCache::key_of("select $1", {0}), StatementCache::key_of("select $1", {23}));
  EXPECT_NE(StatementCache::key_of("select $1", {2, 3}), StatementCache::key_of("select $1", {23}));
  EXPECT_EQ(StatementCache::key_of("select $1", {23}), StatementCache::key_of("select $1", {23}));

  StatementCache cache(1);
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    std::string name = cache.next_name();
    EXPECT_TRUE(names.insert(name).second) << name;
    cache.add(StatementCache::key_of("select " + std::to_string(i % 3), {}), std::move(name));
    cache.closed(cache.closing().size());
  }
  EXPECT_EQ(cache.size(), 1U);

  EXPECT_TRUE(StatementCache::cacheable(std::string(StatementCache::kMaxSql, 'x')));
  EXPECT_FALSE(StatementCache::cacheable(std::string(StatementCache::kMaxSql + 1, 'x')));
}

}  // namespace
}  // namespace lornavi::gateway
