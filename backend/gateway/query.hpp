// Table reads under /rest/v1: the query parameters (column list, filters, or/and groups, order,
// limit, offset) turned into one parameterised SQL statement. Outside text reaches the SQL only
// as bound parameters or as identifiers and JSON keys that passed a strict pattern and are quoted.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lornavi::gateway {

struct QueryError {
  std::string message;
  std::string details;
};

struct SqlStatement {
  std::string sql;
  std::vector<std::string> params;
};

struct ReadRange {
  long long first = 0;
  std::optional<long long> last;  // inclusive
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Whether a name may be used as a relation or function of the REST layer: `lq_` followed by
// letters, digits and underscores, at most 63 bytes.
bool is_exposed_name(std::string_view name);
bool is_identifier(std::string_view name);

// The statement answers one row with two columns: the number of rows and their JSON array.
std::expected<SqlStatement, QueryError> build_read(std::string_view relation,
                                                   const QueryParams& params,
                                                   const std::optional<ReadRange>& range);

// `Range: 0-9` or `items=0-9`, also `5-` (open end).
std::optional<ReadRange> parse_range_header(std::string_view value);

// Percent-escapes decoded (and '+' as a space when asked, as in a query); nothing when an escape
// is malformed or cut short.
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space);

// Splits `a=1&b=2` into decoded pairs ('+' is a space). Nothing on malformed escapes.
std::optional<QueryParams> parse_query_string(std::string_view query);

// A PostgreSQL array literal of the given texts, each quoted and escaped.
std::string array_literal(const std::vector<std::string>& items);

}  // namespace lornavi::gateway
