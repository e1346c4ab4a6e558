/*
 * Translates PostgREST-style query parameters into one parameterized PostgreSQL select on a public
 * lq_ relation. build_read walks the parameters in order. Select and order become quoted column
 * expressions, limit and offset become counts, and or/and groups and per-column filters become
 * conditions through Builder, which binds every client value as a numbered placeholder. A Range
 * header then shifts the offset and caps the limit. The result wraps the inner select and returns
 * the row count and the rows as JSON text. The query-string and Range parsers are the inputs'
 * front end.
 */
#include "backend/gateway/query.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>
#include <charconv>

namespace lornavi::gateway {
namespace {

std::unexpected<QueryError> fail(std::string message, std::string details = {}) {
  return std::unexpected(QueryError{std::move(message), std::move(details)});
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An empty string is not all digits, so parse_count refuses "".
bool all_digits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s)
    if (c < '0' || c > '9')
      return false;
  return true;
}

std::string quote_ident(std::string_view name) {
  // Only names that passed is_identifier get here; quoting keeps their case and keywords inert.
  std::string out = "\"";
  out += name;
  out += '"';
  return out;
}

struct Column {
  std::string sql;   // quoted, with JSON path operators
  std::string name;  // default output name
};

// ident ( ('->' | '->>') key )*
std::expected<Column, QueryError> parse_column(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] != '-')
    ++i;
  const std::string_view head = text.substr(0, i);
  if (!is_identifier(head))
    return fail("invalid column name", std::string(text));
  Column col{quote_ident(head), std::string(head)};
  while (i < text.size()) {
    std::string_view op;
    if (text.substr(i, 3) == "->>") {
      op = "->>";
    } else if (text.substr(i, 2) == "->") {
      op = "->";
    } else {
      // After a key only another arrow may follow, so "a-b" fails here.
      return fail("invalid column name", std::string(text));
    }
    i += op.size();
    std::size_t j = i;
    while (j < text.size() && is_key_char(text[j]))
      ++j;
    const std::string_view key = text.substr(i, j - i);
    if (key.empty() || key.size() > 63)
      return fail("invalid JSON path", std::string(text));
    col.sql += op;
    if (all_digits(key)) {
      col.sql += key;
    } else {
      col.sql += '\'';
      col.sql += key;
      col.sql += '\'';
    }
    col.name = std::string(key);
    i = j;
  }
  return col;
}

// Splits at top-level commas, keeping parentheses and double-quoted parts together.
std::expected<std::vector<std::string>, QueryError> split_top(std::string_view text) {
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < text.size()) {
        cur += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A ')' before its '(' fails at once, without waiting for the final balance check.
      if (--depth < 0)
        return fail("unbalanced parentheses", std::string(text));
    } else if (c == ',' && depth == 0) {
      parts.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (quoted || depth != 0)
    return fail("unbalanced quotes or parentheses", std::string(text));
  parts.push_back(std::move(cur));
  return parts;
}

// "a\"b" -> a"b ; bare text stays as it is.
std::expected<std::string, QueryError> unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"')
    return std::string(text);
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 2 < text.size())
      c = text[++i];
    out += c;
  }
  return out;
}

// Placeholders are numbered in binding order, so the nth $n in the SQL always corresponds to
// params[n-1].
class Builder {
 public:
  std::vector<std::string> params;

  std::string bind(std::string value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }

  // op.operand or not.op.operand against a column.
  std::expected<std::string, QueryError> condition(const Column& col, std::string_view expr,
                                                   bool in_group) {
    bool negate = false;
    if (expr.starts_with("not.")) {
      negate = true;
      expr.remove_prefix(4);
    }
    const auto dot = expr.find('.');
    if (dot == std::string_view::npos)
      return fail("invalid filter", std::string(expr));
    const std::string_view op = expr.substr(0, dot);
    std::string operand(expr.substr(dot + 1));
    // Inside or/and groups a value may be double-quoted to hold commas or parentheses, so it is
    // unquoted; in-lists are unquoted item by item below instead, and top-level values stay raw.
    if (in_group && op != "in") {
      auto u = unquote(operand);
      if (!u)
        return std::unexpected(u.error());
      operand = std::move(*u);
    }
    std::string sql;
    if (op == "eq" || op == "neq" || op == "gt" || op == "gte" || op == "lt" || op == "lte") {
      const char* sym = op == "eq"    ? " = "
                        : op == "neq" ? " <> "
                        : op == "gt"  ? " > "
                        : op == "gte" ? " >= "
                        : op == "lt"  ? " < "
                                      : " <= ";
      sql = col.sql + sym + bind(std::move(operand));
    } else if (op == "like" || op == "ilike") {
      // A * becomes %, e.g. ilike.*smith* binds %smith%; the column is cast to text so that JSON
      // and numeric columns can be matched too.
      for (char& c : operand)
        if (c == '*')
          c = '%';
      sql = "(" + col.sql + ")::text " + std::string(op == "like" ? "like " : "ilike ") +
            bind(std::move(operand));
    } else if (op == "is") {
      // The word is lowercased and checked against four keywords, which is why it can be written
      // into the SQL instead of bound.
      std::string v;
      for (char c : operand)
        v += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (v != "null" && v != "true" && v != "false" && v != "unknown")
        return fail("invalid value for is", operand);
      sql = col.sql + " is " + v;
    } else if (op == "in") {
      // The items are bound as one array literal, e.g. in.(1,"a,b") binds {"1","a,b"}; an empty ()
      // becomes false and binds nothing.
      if (operand.size() < 2 || operand.front() != '(' || operand.back() != ')')
        return fail("invalid list for in", operand);
      const std::string_view inner = std::string_view(operand).substr(1, operand.size() - 2);
      std::vector<std::string> items;
      if (!inner.empty()) {
        auto parts = split_top(inner);
        if (!parts)
          return std::unexpected(parts.error());
        for (auto& p : *parts) {
          auto u = unquote(p);
          if (!u)
            return std::unexpected(u.error());
          items.push_back(std::move(*u));
        }
      }
      sql = items.empty() ? std::string("false")
                          : col.sql + " = any(" + bind(array_literal(items)) + ")";
    } else if (op == "cs" || op == "cd") {
      // The operand is bound as the client wrote it, e.g. {a,b}.
      sql = col.sql + (op == "cs" ? " @> " : " <@ ") + bind(std::move(operand));
    } else {
      return fail("unknown filter operator", std::string(op));
    }
    // Every condition is parenthesized, so joining conditions with and/or keeps their meaning.
    return negate ? "not (" + sql + ")" : "(" + sql + ")";
  }

  // The inside of or=(...) / and=(...).
  std::expected<std::string, QueryError> group(std::string_view list, bool is_or, bool negate,
                                               int depth) {
    // The top-level group has depth 0 and each nested or(/and( adds one; a group at depth 9 is
    // refused.
    if (depth > 8)
      return fail("filter groups nested too deeply");
    auto parts = split_top(list);
    if (!parts)
      return std::unexpected(parts.error());
    std::string sql;
    for (const auto& part : *parts) {
      std::string_view item = part;
      auto c = item_condition(item, depth);
      // This returns the same expected, which here holds the error.
      if (!c)
        return c;
      if (!sql.empty())
        sql += is_or ? " or " : " and ";
      sql += *c;
    }
    sql = "(" + sql + ")";
    // The not applies to the whole parenthesized group.
    return negate ? "not " + sql : sql;
  }

  std::expected<std::string, QueryError> item_condition(std::string_view item, int depth) {
    bool negate = false;
    std::string_view rest = item;
    if (rest.starts_with("not.")) {
      negate = true;
      rest.remove_prefix(4);
    }
    for (std::string_view kw : {std::string_view("or("), std::string_view("and(")}) {
      if (rest.starts_with(kw)) {
        if (!rest.ends_with(")"))
          return fail("invalid filter group", std::string(item));
        return group(rest.substr(kw.size(), rest.size() - kw.size() - 1), kw == "or(", negate,
                     depth + 1);
      }
    }
    // For a plain item the column is the text before the item's first dot, so a->b.eq.1 filters on
    // a->b; a negation is written after the column, as a.not.eq.1, and is handled by condition.
    const auto dot = item.find('.');
    if (dot == std::string_view::npos)
      return fail("invalid filter", std::string(item));
    auto col = parse_column(item.substr(0, dot));
    if (!col)
      return std::unexpected(col.error());
    return condition(*col, item.substr(dot + 1), true);
  }
};

std::optional<long long> parse_count(std::string_view s) {
  // At most 12 digits keeps the value well inside long long; signs and empty text are refused, and
  // "010" gives 10.
  if (!all_digits(s) || s.size() > 12)
    return std::nullopt;
  long long v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

bool is_identifier(std::string_view name) {
  // The limit of 63 is PostgreSQL's identifier length; the first character must be a letter or an
  // underscore, and the rest letters, digits or underscores.
  if (name.empty() || name.size() > 63)
    return false;
  if (!((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_'))
    return false;
  for (char c : name)
    if (!is_key_char(c))
      return false;
  return true;
}

bool is_exposed_name(std::string_view name) {
  return name.starts_with("lq_") && is_identifier(name);
}

// Each item is double-quoted, with quotes and backslashes escaped, so commas, braces and the word
// NULL stay text: [a, b"c] gives {"a","b\"c"}, and no items give {}.
std::string array_literal(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\')
        out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// Returns nullopt for a malformed escape such as %zz or a trailing %; a '+' becomes a space only
// when plus_as_space is set.
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space) {
  // Only the escapes are checked: the grammar of a URL's query is looser in practice than on
  // paper (clients send quotes and brackets as they are).
  const auto encoded = boost::urls::make_pct_string_view(text);
  if (!encoded)
    return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_as_space;
  return encoded->decode(opts);
}

// The pairs keep their order and duplicates; empty parts from && are skipped, and a key without
// '=' gets an empty value. One bad escape refuses the whole query.
std::optional<QueryParams> parse_query_string(std::string_view query) {
  QueryParams out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty())
      continue;
    const auto eq = part.find('=');
    auto key = percent_decode(part.substr(0, eq), true);
    auto value = percent_decode(
        eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1), true);
    if (!key || !value)
      return std::nullopt;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

// The items= prefix is optional; both "first-last" and "first-" are accepted, and last < first is
// refused. items=10-19 gives first 10, last 19.
std::optional<ReadRange> parse_range_header(std::string_view value) {
  if (value.starts_with("items="))
    value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  const auto first = parse_count(value.substr(0, dash));
  if (!first)
    return std::nullopt;
  ReadRange r{*first, std::nullopt};
  const auto last_text = value.substr(dash + 1);
  if (!last_text.empty()) {
    const auto last = parse_count(last_text);
    if (!last || *last < *first)
      return std::nullopt;
    r.last = *last;
  }
  return r;
}

std::expected<SqlStatement, QueryError> build_read(std::string_view relation,
                                                   const QueryParams& params,
                                                   const std::optional<ReadRange>& range) {
  if (!is_exposed_name(relation))
    return fail("unknown relation", std::string(relation));
  Builder b;
  std::string select = "*";
  std::vector<std::string> where;
  std::string order;
  std::optional<long long> limit;
  std::optional<long long> offset;
  bool seen_select = false;
  bool seen_order = false;

  // The parameters are applied in their given order: each filter adds an and-ed condition, and a
  // later limit or offset replaces an earlier one.
  for (const auto& [key, value] : params) {
    if (key == "select") {
      if (seen_select)
        return fail("select given twice");
      seen_select = true;
      auto items = split_top(value);
      if (!items)
        return std::unexpected(items.error());
      std::string list;
      for (const auto& item : *items) {
        std::string_view it = item;
        while (!it.empty() && it.front() == ' ')
          it.remove_prefix(1);
        while (!it.empty() && it.back() == ' ')
          it.remove_suffix(1);
        if (it.empty())
          return fail("empty column in select");
        if (!list.empty())
          list += ", ";
        if (it == "*") {
          list += "*";
          continue;
        }
        std::string alias;
        // An alias comes before a colon: n:data->>name gives "data"->>'name' as "n"; without one,
        // the output name is the last JSON key or the column name.
        const auto colon = it.find(':');
        if (colon != std::string_view::npos) {
          alias = std::string(it.substr(0, colon));
          if (!is_identifier(alias))
            return fail("invalid alias", alias);
          it.remove_prefix(colon + 1);
        }
        auto col = parse_column(it);
        if (!col)
          return std::unexpected(col.error());
        list += col->sql + " as " + quote_ident(alias.empty() ? col->name : alias);
      }
      select = list;
    } else if (key == "order") {
      if (seen_order)
        return fail("order given twice");
      seen_order = true;
      auto items = split_top(value);
      if (!items)
        return std::unexpected(items.error());
      for (const auto& item : *items) {
        std::string_view it = item;
        std::string dir;
        std::string nulls;
        // The suffixes are read from the right, at most two, and nulls is accepted only as the
        // rightmost: a.desc.nullslast works, a.nullslast.desc fails. The direction defaults to
        // asc.
        for (int k = 0; k < 2; ++k) {
          const auto dot = it.rfind('.');
          if (dot == std::string_view::npos)
            break;
          const auto word = it.substr(dot + 1);
          if ((word == "nullsfirst" || word == "nullslast") && nulls.empty() && dir.empty()) {
            nulls = word == "nullsfirst" ? "nulls first" : "nulls last";
          } else if ((word == "asc" || word == "desc") && dir.empty()) {
            dir = word;
          } else {
            return fail("invalid order", std::string(item));
          }
          it = it.substr(0, dot);
        }
        auto col = parse_column(it);
        if (!col)
          return std::unexpected(col.error());
        if (!order.empty())
          order += ", ";
        order += col->sql;
        order += dir == "desc" ? " desc" : " asc";
        if (!nulls.empty())
          order += " " + nulls;
      }
    } else if (key == "limit") {
      limit = parse_count(value);
      if (!limit)
        return fail("invalid limit", value);
    } else if (key == "offset") {
      offset = parse_count(value);
      if (!offset)
        return fail("invalid offset", value);
    } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
      if (value.size() < 2 || value.front() != '(' || value.back() != ')')
        return fail("invalid filter group", value);
      // A key ending in "or" makes an or-group, and the not. prefix negates the whole group.
      auto g = b.group(std::string_view(value).substr(1, value.size() - 2), key.ends_with("or"),
                       key.starts_with("not."), 0);
      if (!g)
        return std::unexpected(g.error());
      where.push_back(*g);
    } else {
      // Any other key is a column filter; its value is used unquoted-free, as at the top level.
      auto col = parse_column(key);
      if (!col)
        return std::unexpected(col.error());
      auto c = b.condition(*col, value, false);
      if (!c)
        return std::unexpected(c.error());
      where.push_back(*c);
    }
  }

  // The Range is added on top of the offset, and its length caps the limit: offset=5 with 10-19
  // gives offset 15 and a limit of at most 10.
  if (range) {
    const long long first = range->first;
    offset = offset.value_or(0) + first;
    if (range->last) {
      const long long n = *range->last - first + 1;
      limit = limit ? std::min(*limit, n) : n;
    }
  }

  // The count is taken over the inner select after its limit and offset; coalesce turns an empty
  // result into '[]' instead of null. The limit and offset are parsed counts, so they are written
  // into the SQL as literals.
  std::string sql = "select count(*), coalesce(json_agg(t), '[]'::json)::text from (select " +
                    select + " from public." + quote_ident(relation);
  for (std::size_t i = 0; i < where.size(); ++i)
    sql += (i == 0 ? " where " : " and ") + where[i];
  if (!order.empty())
    sql += " order by " + order;
  if (limit)
    sql += " limit " + std::to_string(*limit);
  if (offset)
    sql += " offset " + std::to_string(*offset);
  sql += ") t";
  return SqlStatement{std::move(sql), std::move(b.params)};
}

}  // namespace lornavi::gateway
